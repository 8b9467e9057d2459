// Queued changes of a document that no server holds any part of yet.
//
// Such a document exists on this device alone: every change of it waits in
// the outbox, none was ever sealed for sending, refused or acknowledged, and
// nothing of it was pulled, snapshotted or checkpointed. Its author may then
// rewrite a queued change in place (a value it wrote, at the same stamp)
// instead of queueing one more change over it: no peer can have seen the
// old form. This is the one case where an outbox row's data changes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/store/sqlite.h"

namespace plumwick::store {

struct UnsentChange {
  std::int64_t outbox_id = 0;
  std::int64_t ctr = 0;
  std::int64_t n = 1;  // counters the change uses
  Bytes data;          // the change JSON
};

// The document's queued changes, oldest first, when the document is unsent
// as above and every row is written by `actor`; none otherwise, and none
// when a row does not read.
std::optional<std::vector<UnsentChange>> unsent_own_changes(Db& db, std::string_view doc_id, std::string_view actor);

// The row `outbox_id` of the document holds `data` from now on. Fails when
// the row is gone or was sealed, refused or tried since. The document's
// state and page row may be deflated against the row (change_dictionary.h):
// the caller's transaction writes both again (`write_doc_state`,
// `write_page_row`, which deflate against the data the row then holds),
// as the state the new data gives.
Result<void> rewrite_unsent_change(Db& db, std::string_view doc_id, std::int64_t outbox_id,
                                   std::span<const std::uint8_t> data);

}  // namespace plumwick::store
