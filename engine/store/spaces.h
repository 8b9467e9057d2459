// Space rows, document moves between spaces and member rows.
//
// Writers here raise no change notices: the repository raises `tree` after a
// successful space conversion or document move and `team` after a member
// replacement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/store/page_index.h"
#include "engine/store/sqlite.h"

namespace plumwick::store {

// A new space row unless one exists.
Result<void> insert_space(Db& db, std::string_view id, std::string_view kind, std::string_view role,
                          std::int64_t epoch);
// Whether the space has a row; false when the read fails.
bool has_space(Db& db, std::string_view id);
Result<void> delete_space(Db& db, std::string_view id);
Result<void> set_space_name(Db& db, std::string_view id, std::string_view name);
// The name and icon the space document gives (none for either when it has
// none).
Result<void> set_space_title(Db& db, std::string_view id, const std::optional<std::string>& name,
                             const std::optional<Icon>& icon);

// Creates the space row (epoch 0) or updates its kind and role when they
// differ. A name (with the icon, or NULL) is written only to a new row or one
// whose name is NULL; a stored name is never overwritten.
Result<void> convert_space(Db& db, std::string_view id, std::string_view kind, std::string_view role,
                           const std::optional<std::string>& name, const std::optional<Icon>& icon);

struct SpaceInfo {
  std::optional<std::string> name;
  std::optional<Icon> icon;
};
// Never fails: a missing row or a failed read gives neither.
SpaceInfo space_info(Db& db, std::string_view id);

// The user's role in the space; none when there is no row or the read fails,
// so that callers can fail closed.
std::optional<std::string> space_role(Db& db, std::string_view id);

// Moves a document into another space: its `doc` row (applied_seq back to 0),
// its queued outbox changes and its page row, in one savepoint, so no queued
// change is pushed under the old space. The caller has loaded the index; the
// page's index row follows after the savepoint is released.
Result<void> move_doc_to_space(Db& db, RepoIndex& index, std::string_view doc_id, std::string_view space_id);

// The role a shared page was given to this account ("edit" or "view"); none
// without a share row or when the read fails.
std::optional<std::string> shared_doc_role(Db& db, std::string_view doc_id);

// One space the account belongs to as a member (not as a guest).
struct MemberSpace {
  std::string id;
  std::string kind;
  std::optional<std::string> name;
  std::optional<Icon> icon;
  std::string role;
};
// Rows that do not read are left out; a failed read ends the list.
std::vector<MemberSpace> member_spaces(Db& db);
// How many member rows the space has; 0 when the read fails.
std::int64_t member_count(Db& db, std::string_view space_id);

struct MovedDoc {
  std::string doc_id;
  std::string from_space;
  std::string to_space;
  bool operator==(const MovedDoc&) const = default;
};
// Documents with a "moved:" mark and a "movedfrom:" mark, in key order.
std::vector<MovedDoc> moved_docs(Db& db);

struct MemberRow {
  std::string space_id;
  std::string user_id;
  std::string role;
  std::optional<std::string> name;
  std::optional<std::string> color;
  std::string sign_pub;
  std::int64_t joined_at = 0;
  std::optional<std::string> added_by;
  std::optional<std::string> invite_id;
  bool operator==(const MemberRow&) const = default;
};

std::vector<MemberRow> list_members(Db& db, std::string_view space_id);
std::vector<MemberRow> member_rows_of_user(Db& db, std::string_view user_id);
// The space's member rows become exactly `rows` (each stored with its own
// space id), in one savepoint.
Result<void> replace_members(Db& db, std::string_view space_id, const std::vector<MemberRow>& rows);

}  // namespace plumwick::store
