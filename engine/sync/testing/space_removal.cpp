// Deleting a space deletes everything the server keeps of it, in every
// route group's tables (its blob chunks are not in them: blob_store.h).
#include <array>
#include <utility>

#include "engine/sync/testing/route_groups.h"

namespace plumwick::sync_test {

Result<void> remove_space_records(StateDb& db, const std::string& space) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kTables = {{
      {"join_requests", "space_id"}, {"invite_codes", "space_id"}, {"invites", "space_id"},
      {"shares", "space_id"},        {"blob_refs", "space_id"},
      {"snapshots", "space_id"},     {"changes", "space_id"},      {"doc_keys", "space_id"},
      {"docs", "space_id"},          {"space_chain", "space"},     {"space_envelopes", "space"},
      {"roster", "space"},           {"space_members", "space_id"}, {"space_seq", "space_id"},
      {"spaces", "id"},
  }};
  for (const auto& [table, column] : kTables)
    PW_TRY(db.exec("DELETE FROM " + std::string(table) + " WHERE " + std::string(column) + " = ?", {space}));
  return {};
}

}  // namespace plumwick::sync_test
