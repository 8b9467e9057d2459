// Long stored texts deflated against their document's first queued change.
//
// While a document has a long change queued in the outbox (a page imported or
// pasted and not sent yet), its stored state and its page row's snippet are
// deflated with that change's data as the dictionary: they hold the same
// texts, so they take a fraction of their room. Each names the outbox row it
// was deflated against (`doc.state_base`, `page.snippet_base`). Outbox rows
// are not rewritten, but for a document no server holds any of, which is not
// open (unsent_changes.h): its state and snippet are then written anew
// against the new data in the same transaction. Before a row is deleted, the
// texts deflated against it are deflated by themselves again
// (`release_change_dictionary`), in the same transaction.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/store/sqlite.h"

namespace plumwick::store {

struct ChangeDictionary {
  std::int64_t outbox_id = 0;
  Bytes data;
};
// A document's first queued change as a save last found it, kept by the
// holder of an open document from save to save. A row's data does not
// change while its document is open: a save that finds the same row first
// again (its id, author and counter; an id that a rolled back insert gives
// back comes with another change) takes the data from here instead of
// reading and inflating the row.
struct DictionaryCache {
  std::int64_t outbox_id = 0;  // 0: nothing found yet
  std::string actor;
  std::int64_t ctr = 0;
  std::shared_ptr<const ChangeDictionary> dictionary;  // none: the row is too short, or does not read
};
// The document's oldest queued change, when it is long enough to be worth
// deflating against; none also when its row does not read. With a `cache`,
// the row's data is read only when another row has come first.
std::shared_ptr<const ChangeDictionary> change_dictionary(Db& db, std::string_view doc_id,
                                                          DictionaryCache* cache = nullptr);
// Whether a change of `size` bytes is long enough to serve as the dictionary.
bool serves_as_dictionary(std::size_t size);
// A text deflated ahead of its writing (away from the database) against the
// data of the change that outbox row `outbox_id` holds: taken as it is when
// that row is still the document's oldest queued change, what
// `change_dictionary` would pick.
struct DeflatedAgainst {
  std::int64_t outbox_id = 0;
  const Bytes* bytes = nullptr;
};
// Whether `against` is deflated against the document's oldest queued change.
bool against_oldest_change(Db& db, std::string_view doc_id, const DeflatedAgainst& against);
// The data of the outbox row `outbox_id`; empty when the row is gone or its
// data does not inflate (a text deflated against it then does not inflate).
Bytes dictionary_data(Db& db, std::int64_t outbox_id);
// Before outbox rows of the document are deleted (the row `outbox_id`, or
// all of them when none is given): its state and snippet deflated against
// one of them are deflated by themselves again. A state that does not
// inflate is left as it is; such a snippet is dropped (the next save of the
// page writes it again).
Result<void> release_change_dictionary(Db& db, std::string_view doc_id, std::optional<std::int64_t> outbox_id);

}  // namespace plumwick::store
