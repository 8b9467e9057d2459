// Which roles a user held in a space's verified roster, read from its role
// history: per user, the (entry number, role) items appended while the
// roster's entries are folded in chain order (no role where the user was
// removed). The write check of incoming changes asks these.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plumwick::sync {

struct RoleItem {
  std::int64_t n = 0;               // the entry's sequence number
  std::optional<std::string> role;  // none: removed at that entry
  bool operator==(const RoleItem&) const = default;
};
using RoleHistory = std::map<std::string, std::vector<RoleItem>, std::less<>>;

namespace roster_view {

// Every distinct role the user held at any entry, sorted by bytes.
std::vector<std::string> roles_of(const RoleHistory& history, std::string_view user_id);
// The role of the last item at or before entry `n`; none when there is no
// such item or the user was removed there.
std::optional<std::string> role_at(const RoleHistory& history, std::string_view user_id, std::int64_t n);

}  // namespace roster_view
}  // namespace plumwick::sync
