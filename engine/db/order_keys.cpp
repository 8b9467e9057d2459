#include "engine/db/order_keys.h"

#include <algorithm>

#include "crdt/units/fractional.h"

namespace plumwick::db {

namespace {

// UTF-16 code-unit order; the same as byte order for the ASCII text that
// keys and ids are. Non-ASCII text is compared by code points, which agrees
// with UTF-16 except above U+FFFF, where no key or id of ours goes.
bool sibling_less(const Placement& a, const Placement& b) {
  if (a.second != b.second) return a.second < b.second;
  return a.first < b.first;
}

std::optional<std::string_view> bound(const std::string& key) {
  if (key.empty()) return std::nullopt;
  return std::string_view(key);
}

}  // namespace

std::string key_between_or_fallback(std::optional<std::string_view> lower, std::optional<std::string_view> upper) {
  if (auto key = fractional::key_between(lower, upper)) return std::move(*key);
  return lower ? std::string(*lower) + "V" : std::string("aV");
}

std::string order_key_after(std::vector<Placement> pairs, const std::optional<std::string>& target, bool at_end) {
  if (pairs.empty()) return key_between_or_fallback(std::nullopt, std::nullopt);
  std::stable_sort(pairs.begin(), pairs.end(), sibling_less);
  std::optional<std::string_view> lower;
  std::optional<std::string_view> upper;
  const auto found = target ? std::find_if(pairs.begin(), pairs.end(), [&](const Placement& p) { return p.first == *target; })
                            : pairs.end();
  if (found != pairs.end()) {
    lower = bound(found->second);
    if (found + 1 != pairs.end()) upper = bound((found + 1)->second);
    if (lower && upper && !(*lower < *upper)) upper.reset();
  } else if (target || at_end) {
    lower = bound(pairs.back().second);
  } else {
    upper = bound(pairs.front().second);
  }
  return key_between_or_fallback(lower, upper);
}

}  // namespace plumwick::db
