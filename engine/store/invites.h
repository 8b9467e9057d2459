// Invitations of team spaces (`team_invite`) and the sealed secrets of
// invitations made on this device (key store rows of kind "invite").
//
// The caller seals and opens the secret under the local key with the label
// `invite_label(id)`; the store keeps the rows. Writers raise no change
// notices: the repository raises `team` after a successful write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/store/sqlite.h"

namespace plumwick::store {

struct InviteRow {
  std::string id;
  std::string space_id;
  std::optional<std::string> page_id;
  std::string role;
  std::string created_by;
  std::int64_t created_at = 0;
  std::int64_t expires_at = 0;
  std::int64_t max_uses = 0;
  std::int64_t uses = 0;
  std::optional<std::int64_t> revoked_at;
  std::optional<std::string> label;
  bool operator==(const InviteRow&) const = default;
};

// "invite|" + id + "|0".
std::string invite_label(std::string_view id);

// Stores the invitation and, when given, its sealed secret, in one savepoint:
// an invitation is never left without the secret it was stored with.
Result<void> store_invite(Db& db, const InviteRow& row, const std::optional<Bytes>& sealed_secret);
// The sealed secret of an invitation; none when missing or unreadable.
std::optional<Bytes> invite_secret_row(Db& db, std::string_view id);
std::vector<InviteRow> list_invites(Db& db, std::string_view space_id);
// The space's invitations become `rows`; a row without a label keeps the
// label stored before under its id. One savepoint.
Result<void> replace_invites(Db& db, std::string_view space_id, const std::vector<InviteRow>& rows);

}  // namespace plumwick::store
