// The rule of acceptable user names, over a name already in normal form:
// 3 to 20 bytes of a-z, 0-9, "_" and ".", starting and ending with a letter
// or digit, no ".."; a list of reserved words and the product's and
// maker's names refused. Claims, look-ups and the cached names of other
// users all apply it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plumwick::proto {

// None for an acceptable name, else "username_invalid" or "username_reserved".
std::optional<std::string> username_fault(std::string_view normalised);

}  // namespace plumwick::proto
