// User names as people claim and type them: the normal form ("@" and the
// surrounding white space gone, ASCII letters in lower case) and the rule
// of acceptable names (3 to 20 bytes of a-z, 0-9, "_" and ".", starting and
// ending with a letter or digit, no ".."; a list of reserved words and the
// product's and maker's names refused).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plumwick::sync::team_ops::username {

std::string normalize(std::string_view typed);
// None for an acceptable name, else "username_invalid" or "username_reserved".
std::optional<std::string> validate(std::string_view normalised);

}  // namespace plumwick::sync::team_ops::username
