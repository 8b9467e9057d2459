/*
 * Asks the server for a page's stored snapshots and returns those that verify as history versions.
 * The document's row is read first under the repository lock, for its space and for a key version
 * that shows it was registered; the request is sent after that hold has ended. Each snapshot is
 * then checked with its device's certificate and the account's document keys. One that fails is
 * noted in the log and left out, whereas a failed read or request ends the call with an error.
 */
#include "crdt/doc/snapshot.h"
#include "engine/repo/repo.h"
#include "engine/repo/syncstore.h"
#include "engine/sync/account/account_store.h"
#include "engine/sync/docs/push.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::docs {

// The caller keeps `a` alive until the coroutine ends, since it is used again after the wait;
// page_id is the coroutine's own copy.
Step<std::vector<HistoryVersion>> server_history(const DocsAccount& a, std::string page_id) {
  auto read = a.store->with_repo([&](repo::Repo& r) { return repo::sync_doc(r, page_id); });
  if (!read) co_return transport::fail(transport::SyncError::internal(read.error().message));
  const std::optional<repo::DocSyncRow> doc = std::move(*read);
  std::vector<HistoryVersion> out;
  if (!doc || doc->key_ver < 1) co_return out;  // the server has never heard of it

  const std::string token = a.token();
  const std::vector<std::string> kinds{"checkpoint", "legacy"};
  auto asking = transport::doc_snapshots(*a.transport, token, doc->space_id, page_id, kinds);
  auto listed = co_await std::move(asking);
  if (!listed) co_return transport::fail(std::move(listed).error());

  const crypto::DocKeyLookup keys = a.doc_key_lookup();
  for (const crypto::SnapshotDto& s : listed->snapshots) {
    // Without this an entry for another document would be listed as a version of this page.
    if (s.doc != page_id) continue;
    std::optional<crypto::DeviceCertDto> cert = a.cert ? a.cert(s.device) : std::nullopt;
    if (!cert) {
      a.note("version of " + page_id + " by unknown device " + s.device + ": left out");
      continue;
    }
    // Starts out as success, so the branches below only write to it on failure.
    crypto::CryptoResult<void> checked;
    if (s.kind == "legacy") {
      auto body = crypto::check_legacy_snapshot(a.signer, keys, s, *cert);
      if (!body) checked = std::unexpected(std::move(body).error());
    } else {
      auto state = crypto::check_snapshot_as<Snapshot>(
          a.signer, keys, s, *cert, [](std::string_view text) { return Snapshot::from_text(text); },
          [](const Snapshot& snap) -> const std::string& { return snap.doc; });
      if (!state) checked = std::unexpected(std::move(state).error());
    }
    if (!checked) {
      a.note("version of " + page_id + " does not verify (" + checked.error().display() + "): left out");
      continue;
    }
    // The signer's certificate names the user; the body's own author list
    // is not trusted over it.
    out.push_back({s.covers_seq, s.at, s.kind, s.device, cert->u});
  }
  co_return out;
}

}  // namespace plumwick::sync::docs
