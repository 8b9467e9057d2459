// Sending the account's local documents to the server: new documents with
// their wrapped keys, the outbox's changes, compaction snapshots and
// checkpoints, and the removal of deleted documents; and the server's
// saved versions of a page for its history.
//
// Every function takes the repository lock for single reads and writes and
// never across a request. Nothing done before a failure is undone:
// registered documents, acknowledged changes and uploaded snapshots stay
// recorded, and what failed is tried again by the next pass.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "engine/proto/docs.h"
#include "engine/store/sync_rows.h"
#include "engine/sync/docs/docs_account.h"
#include "engine/sync/base/sync_error.h"

namespace plumwick::sync::docs {

template <class T>
using Step = boost::asio::awaitable<transport::SyncResult<T>>;

// Rows handed out per outbox read, and changes per request.
inline constexpr std::int64_t kOutboxBatch = 5000;
inline constexpr std::size_t kChangesPerRequest = 500;
// Changes since the last compaction snapshot after which a new one is made.
inline constexpr std::int64_t kCompactAfter = 200;

// Registers the space's documents that the server does not know yet (key
// version 0, not deleted): each gets a document key, stored locally first,
// sent sealed under the space's newest key; registered ones take key
// version 1, ones the server already held take its version and keys.
// Nothing for a role below "commenter". Gives how many were registered.
Step<std::int64_t> register_new_docs(const DocsAccount& account, const store::SpaceSyncRow& space);

struct OutboxCounts {
  std::int64_t pushed = 0;    // acknowledged rows
  std::int64_t rejected = 0;  // rows marked refused
};
// Pushes the outbox, space by space in outbox order, leaving the rows of
// `held_back` documents. The caller holds the push lock. A row leaves the
// outbox only once the server acknowledged its change. One request is under
// way at a time; while it is, the answer before it is stored and the next
// request's changes are read and sealed. The outbox is read a batch at a
// time, each after the last row of the one before; rows written meanwhile
// go with a later batch, or with the next push once a batch came back short.
Step<OutboxCounts> push_outbox_rows(const DocsAccount& account, const std::set<std::string>& held_back);

// Uploads a compaction snapshot of each document with `kCompactAfter` or
// more changes since its last one, and a checkpoint of each document whose
// local checkpoint asks for one, in the spaces where the role is at least
// "editor". Gives how many were uploaded.
Step<std::int64_t> upload_snapshots(const DocsAccount& account);

// Removes documents deleted locally: on the server (unless never
// registered there or in a guest space; "not_found" and "doc_not_found"
// count as done), then their local row.
Step<std::int64_t> remove_deleted_docs(const DocsAccount& account);

// One saved version of a page on the server.
struct HistoryVersion {
  std::int64_t covers_seq = 0;
  std::optional<std::int64_t> at;
  std::string kind;
  std::string device;
  std::string user;  // from the version's signed content
};
// The page's "checkpoint" and "legacy" snapshots on the server, in the
// server's order, each checked (signer, signature, body) first: one that
// fails is left out.
Step<std::vector<HistoryVersion>> server_history(const DocsAccount& account, std::string page_id);

// Opens the listed key records of documents of the space with the space's
// keys, stores those that differ from what this device holds (the server's
// win), and raises each document's key version to the listed one (only
// the ids in `only`). Gives how many documents were updated.
Result<std::int64_t> adopt_listed_keys(const DocsAccount& account, const std::string& space_id,
                                       const std::vector<proto::DocInfo>& listed, const std::set<std::string>& only);

}  // namespace plumwick::sync::docs
