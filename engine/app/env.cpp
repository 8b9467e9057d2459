/*
 * Copies a variable out of the process environment, so later changes to the environment leave the
 * result untouched.
 */
#include "engine/app/env.h"

#include <cstdlib>

#include "crdt/units/text_units.h"

namespace plumwick::app {

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  std::string s(v);
  if (!utf::is_valid(s)) return std::nullopt;
  return s;
}

}  // namespace plumwick::app
