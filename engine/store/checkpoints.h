// The `checkpoint` table: stored versions of a document, local ones (made on
// this device) and the server's, each with its time, authors and body (the
// compressed snapshot).
//
// Reads report a missing row and a failed read alike, as absence; writes
// return their error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/store/sqlite.h"

namespace plumwick::store {

// How many versions the document has.
Result<std::int64_t> checkpoint_count(Db& db, std::string_view doc_id);
// A local version of the document; `authors` is the JSON text of its authors.
Result<void> insert_local_checkpoint(Db& db, std::string_view doc_id, std::int64_t at, std::string_view authors,
                                     Blob body);
// The time of the document's last local version (the `doc` row's mark).
std::optional<std::int64_t> last_checkpoint_at(Db& db, std::string_view doc_id);
Result<void> set_last_checkpoint_at(Db& db, std::string_view doc_id, std::int64_t at);
// Keeps the newest `kept` local versions of the document.
Result<void> prune_local_checkpoints(Db& db, std::string_view doc_id, std::int64_t kept);
Result<void> delete_checkpoints_of(Db& db, std::string_view doc_id);

// The body of version `id` when it belongs to `doc_id`.
std::optional<Bytes> checkpoint_body(Db& db, std::int64_t id, std::string_view doc_id);
// The document a version belongs to.
std::optional<std::string> checkpoint_doc(Db& db, std::int64_t id);

struct CheckpointEntry {
  std::int64_t id = 0;
  std::int64_t at = 0;
  std::string kind;  // "local" or "checkpoint"
};
// The document's newest `limit` versions, newest first. A row that does not
// read is left out; a failed step ends the list.
Result<std::vector<CheckpointEntry>> checkpoint_list(Db& db, std::string_view doc_id, std::int64_t limit);

}  // namespace plumwick::store
