/*
 * Works through the spaces one after another and finishes each document before starting the next:
 * the request to the server where one is due, then the local row. The row is deleted last because
 * the listing is built from the local store, so a document whose request failed is still there to
 * be found by a later call.
 */
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"
#include "engine/store/docs.h"
#include "engine/sync/account/account_store.h"
#include "engine/sync/docs/push.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::docs {

Step<std::int64_t> remove_deleted_docs(const DocsAccount& a) {
  std::vector<store::SpaceSyncRow> spaces;
  auto read = a.store->with_repo([&](repo::Repo& r) -> Result<void> {
    spaces = repo::rows::space_sync_rows(r);
    return {};
  });
  if (!read) co_return transport::fail(transport::SyncError::internal(read.error().message));

  std::int64_t removed = 0;
  for (const store::SpaceSyncRow& space : spaces) {
    std::vector<repo::DocSyncRow> docs;
    auto listed = a.store->with_repo([&](repo::Repo& r) -> Result<void> {
      docs = repo::sync_docs(r, space.id, store::SyncDocsFor::removing);
      return {};
    });
    if (!listed) co_return transport::fail(transport::SyncError::internal(listed.error().message));
    for (const repo::DocSyncRow& d : docs) {
      if (!d.deleted) continue;
      if (d.key_ver >= 1 && space.role != "guest") {
        const std::string token = a.token();
        auto sending = transport::delete_doc(*a.transport, token, space.id, d.id);
        auto answer = co_await std::move(sending);
        // If the server removed the document but the answer was lost, the next call is told it
        // does not exist; taking that as done lets the local row go instead of failing on it
        // again.
        if (!answer && answer.error().code() != "not_found" && answer.error().code() != "doc_not_found")
          co_return transport::fail(std::move(answer).error());
      }
      auto gone = a.store->with_repo([&](repo::Repo& r) { return repo::rows::delete_doc(r, d.id); });
      // The count is lost with the error, though documents removed earlier in the loop stay
      // removed.
      if (!gone) co_return transport::fail(transport::SyncError::internal(gone.error().message));
      ++removed;
    }
  }
  co_return removed;
}

}  // namespace plumwick::sync::docs
