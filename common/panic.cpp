/*
 * Turns a caught exception into a message and passes it to one process-wide hook, guarded by a
 * mutex.
 */
#include "common/panic.h"

#include <mutex>

namespace plumwick {
namespace {
std::mutex hook_mutex;
PanicHook& hook_slot() {
  static PanicHook hook;
  return hook;
}
}  // namespace

void panic(std::string_view message) { throw Panic(std::string(message)); }

void set_panic_hook(PanicHook hook) {
  std::lock_guard lock(hook_mutex);
  hook_slot() = std::move(hook);
}

std::string record_panic(std::exception_ptr error) {
  // Stays as it is for a null pointer or an exception not derived from std::exception.
  std::string message = "unknown panic";
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
  // Called from a copy, outside the lock, so a hook may itself call `set_panic_hook` without
  // deadlock.
  PanicHook hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = hook_slot();
  }
  if (hook) hook(message);
  return message;
}

}  // namespace plumwick
