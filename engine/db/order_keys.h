// Order keys of a database's properties and views: one new key that places
// an item after a named sibling, at the end or at the start, without
// renumbering the siblings. Never fails: when no proper key exists the key
// still sorts after the lower neighbour.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plumwick::db {

// (id, order key) of one sibling. An empty key counts as no key.
using Placement = std::pair<std::string, std::string>;

// After `target` (before its successor) when it is among the pairs, at the
// end when it is not; without a target at the end (`at_end`) or the start.
// The first key of the key space when there are no pairs.
std::string order_key_after(std::vector<Placement> pairs, const std::optional<std::string>& target, bool at_end);
// A key strictly between the bounds; when there is none (an invalid bound,
// bounds out of order) the lower key and "V", or "aV" without one.
std::string key_between_or_fallback(std::optional<std::string_view> lower, std::optional<std::string_view> upper);

}  // namespace plumwick::db
