// The `doc` table: one row per document with its space, kind, key version,
// stored state and the sync side's sequence counters.
//
// Reads report a missing row and a failed read alike, as absence; writes
// return their error.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/store/change_dictionary.h"
#include "engine/store/sqlite.h"

namespace plumwick::store {

// The row header of a document.
struct DocMeta {
  std::string space_id;
  std::string kind;
  std::int64_t key_ver = 0;
  std::int64_t deleted = 0;
  std::int64_t applied_seq = 0;
};
std::optional<DocMeta> doc_meta(Db& db, std::string_view id);
// The row headers of those of `ids` that have a row, by id, in one
// statement however many ids; a failed read is an error.
Result<std::map<std::string, DocMeta, std::less<>>> doc_metas_of(Db& db, const std::vector<std::string>& ids);

// A new row (key version 0).
Result<void> insert_doc(Db& db, std::string_view id, std::string_view space_id, std::string_view kind);
// A new row with key version `key_ver` (0 when it is below 0), as
// `insert_doc` followed by `raise_key_ver` writes it.
Result<void> insert_doc_at(Db& db, std::string_view id, std::string_view space_id, std::string_view kind,
                           std::int64_t key_ver);
// Such rows for many documents, written in few statements.
struct NewDocRow {
  std::string id;
  std::string space_id;
  std::string kind;
  std::int64_t key_ver = 0;
};
Result<void> insert_docs_at(Db& db, const std::vector<NewDocRow>& rows);

// The stored state (none while the document has none), the deleted flag and,
// for a state deflated against a queued change (change_dictionary.h), that
// change's data, the dictionary to inflate it with (empty for a state
// deflated by itself, and for one whose change no longer reads).
struct StoredDoc {
  std::optional<Bytes> state;
  bool deleted = false;
  bool based = false;
  Bytes base;
};
std::optional<StoredDoc> stored_doc(Db& db, std::string_view id);
// The row header and, with `with_state`, the stored state as `stored_doc`
// reads it, in one read (without it, `stored` holds the deleted flag alone).
struct DocWithState {
  DocMeta meta;
  StoredDoc stored;
};
std::optional<DocWithState> doc_with_state(Db& db, std::string_view id, bool with_state);
// `doc_with_state` for each of `ids` in one statement, by id (those without
// a row absent), the state read for the ids also in `with_state`; a failed
// read is an error.
Result<std::map<std::string, DocWithState, std::less<>>> docs_with_state(Db& db, const std::vector<std::string_view>& ids,
                                                                          const std::vector<std::string_view>& with_state);
// The stored state alone, deflated by itself; none also when the row has no
// state, or one deflated against a change that does not read.
std::optional<Bytes> doc_state(Db& db, std::string_view id);

// The saved state (its snapshot text, deflated here, against the document's
// first queued change when there is a long one) with its version vector (JSON
// text), Lamport clock and the device's next change counter. Written after
// the change rows of the same save, so that the first change serves at once.
struct DocStateWrite {
  std::string_view text;
  std::string_view vv;
  std::int64_t lamport = 0;
  std::int64_t next_ctr = 0;
  // The text already deflated by itself (made off the lock), taken as it is
  // when no queued change serves as the dictionary.
  const Bytes* deflated_alone = nullptr;
  // The open document's dictionary as its last save found it; none: read.
  DictionaryCache* dictionary = nullptr;
  // The text already deflated against a change (made off the lock), taken
  // as it is when that change is the one the store would pick.
  DeflatedAgainst deflated_against{};
  // Changes applied with this state: the applied sequence raised to
  // `applied_seq` and `since_snap` of them counted, in the same statement.
  std::optional<std::int64_t> applied_seq = std::nullopt;
  std::int64_t since_snap = 0;
};
Result<void> write_doc_state(Db& db, std::string_view id, const DocStateWrite& write);
// A document that has no row yet, inserted with its first state (as
// `insert_doc` and then `write_doc_state` would leave it).
Result<void> insert_doc_with_state(Db& db, std::string_view id, std::string_view space_id, std::string_view kind,
                                   const DocStateWrite& write);

// A tombstone: the row stays (the server knows it) without its state.
Result<void> tombstone_doc(Db& db, std::string_view id);
Result<void> delete_doc(Db& db, std::string_view id);

// The applied sequence raised to `seq` (never lowered).
Result<void> raise_applied_seq(Db& db, std::string_view id, std::int64_t seq);
// The applied sequence back to 0, so the document is pulled afresh.
Result<void> reset_applied_seq(Db& db, std::string_view id);
// `count` more changes received since the last snapshot.
Result<void> add_since_snap(Db& db, std::string_view id, std::int64_t count);
// The key version raised to `key_ver` (never lowered).
Result<void> raise_key_ver(Db& db, std::string_view id, std::int64_t key_ver);

// How a document's row changes when it moves into another space.
enum class KeyVersion : std::uint8_t { keep, reset };
Result<void> set_doc_space(Db& db, std::string_view id, std::string_view space_id, KeyVersion key_ver);

}  // namespace plumwick::store
