// Reading the process environment the way the application environment needs it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plumwick::app {

// The variable's value, or none when it is unset or not valid UTF-8 (such a
// value counts as unset everywhere in the application environment).
std::optional<std::string> env_text(const char* name);

}  // namespace plumwick::app
