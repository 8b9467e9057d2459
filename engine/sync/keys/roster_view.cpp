/*
 * Answers questions about a user's roles by scanning that user's items in the history; an unknown
 * user gives an empty result.
 */
#include "engine/sync/keys/roster_view.h"

#include <algorithm>

namespace plumwick::sync::roster_view {

std::vector<std::string> roles_of(const RoleHistory& history, std::string_view user_id) {
  std::vector<std::string> out;
  auto it = history.find(user_id);
  if (it == history.end()) return out;
  for (const RoleItem& item : it->second)
    if (item.role) out.push_back(*item.role);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<std::string> role_at(const RoleHistory& history, std::string_view user_id, std::int64_t n) {
  auto it = history.find(user_id);
  if (it == history.end()) return std::nullopt;
  const RoleItem* last = nullptr;
  // Items stand in rising n, so the last match is the newest: after {2, admin} and {5, none},
  // entry 4 gives admin and entry 5 none.
  for (const RoleItem& item : it->second)
    if (item.n <= n) last = &item;
  if (!last) return std::nullopt;
  return last->role;
}

}  // namespace plumwick::sync::roster_view
