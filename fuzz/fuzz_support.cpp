/*
 * Holds the name-to-entry table that static initialisers fill and the replay searches, and ends
 * the process when a check fails.
 */
#include "fuzz/fuzz_target.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace plumwick::fuzz {
namespace {

std::map<std::string, Entry, std::less<>>& targets() {
  // Built on first use, so registrations from any file find it whatever order static initialisers
  // run in.
  static std::map<std::string, Entry, std::less<>> all;
  return all;
}

}  // namespace

bool register_target(const char* name, Entry entry) {
  targets().emplace(name, entry);
  return true;
}

Entry find_target(std::string_view name) {
  auto it = targets().find(name);
  return it == targets().end() ? nullptr : it->second;
}

void fail(const char* condition, const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: %s does not hold: %s\n", file, line, what, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace plumwick::fuzz
