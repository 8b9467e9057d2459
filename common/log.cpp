/*
 * Keeps the process-wide backend in one atomic shared pointer; each call loads its own copy, so a
 * backend replaced during a write lives until that write returns.
 */
#include "common/log.h"

#include <atomic>

namespace plumwick::log {
namespace {
std::atomic<std::shared_ptr<Backend>>& slot() {
  static std::atomic<std::shared_ptr<Backend>> backend;
  return backend;
}
}  // namespace

void set_backend(std::shared_ptr<Backend> backend) { slot().store(std::move(backend)); }

// With no backend set, this is false at every level.
bool enabled(std::string_view target, Level level) {
  auto b = slot().load();
  return b && level != Level::off && b->enabled(target, level);
}

void write(std::string_view target, Level level, std::string_view message) {
  if (auto b = slot().load()) b->write(target, level, message);
}

}  // namespace plumwick::log
