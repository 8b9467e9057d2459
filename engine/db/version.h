// The order of two version texts such as "1.10.2" or "2.0.0-beta.1".
#pragma once

#include <compare>
#include <string_view>

namespace plumwick::version {

// `a` against `b`: a "-" and what follows are ignored, the rest is split at
// every "."; each part is a decimal number with an optional leading "+"
// (anything else, or a number beyond 64 bits, counts 0) and a missing part
// counts 0. Never fails.
std::strong_ordering compare(std::string_view a, std::string_view b);

}  // namespace plumwick::version
