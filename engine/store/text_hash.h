// A hash for maps keyed by std::string that are searched with a string_view.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace plumwick::store {

// Hashes text of any string type alike, so maps keyed by std::string can be
// searched with a string_view without building a string. Not noexcept on
// purpose: the standard library then keeps each key's hash in its node, and a
// lookup walking a bucket compares those instead of hashing every key again.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

}  // namespace plumwick::store
