/*
 * Turns one page, or its subtree, into the list of document ids a share covers. Attachments are
 * rekeyed first and comment documents created next, both adding to one counter that decides
 * whether a sync pass runs. The list is built only after that pass, because it admits just the
 * documents whose stored key version is above zero. An error on the way ends the call, but changes
 * already made are not undone.
 */
#include "engine/sync/team_commands/prepare_pages.h"

#include "crdt/units/ids.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/store/shares.h"
#include "engine/store/sync_rows.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/pass/scheduler.h"
#include "engine/sync/teams/carry_attachments.h"

namespace plumwick::sync::team_ops {

boost::asio::awaitable<SyncResult<std::vector<std::string>>> prepare_pages_for_sharing(Account account,
                                                                                       std::string space,
                                                                                       std::string page,
                                                                                       bool subpages) {
  SyncContext& ctx = context_of(account);
  std::vector<std::string> pages{page};
  if (subpages) {
    // If the page index cannot be built or read, the list falls back to the single page asked for.
    pages = store_of(account)
                .with_repo([&](repo::Repo& repo) -> Result<std::vector<std::string>> {
                  PW_TRY(repo.ensure_page_index());
                  return repo.page_index().subtree(page);
                })
                .value_or(pages);
  }

  int changed = 0;
  for (const std::string& p : pages) {
    for (const store::AttachmentSyncRow& row : team::attachments_of_page(ctx, p)) {
      // Rows without a blob id, or whose blob_key is anything but "legacy", need no rekeying.
      if (!row.blob_id || row.blob_key != std::optional<std::string>("legacy")) continue;
      auto source = team::attachment_source_file(ctx, space, row);
      auto file = co_await std::move(source);
      if (!file) co_return fail(std::move(file).error());
      // The lookup can succeed and still yield no file; that attachment is passed over and the
      // rest go on.
      if (!*file) continue;
      auto rekey = team::rekey_legacy_attachment(ctx, space, row, **file);
      if (auto done = co_await std::move(rekey); !done) co_return fail(std::move(done).error());
      ++changed;
    }
  }
  auto threads = store_of(account).with_repo([&](repo::Repo& repo) -> Result<void> {
    PW_TRY(repo.ensure_page_index());
    for (const std::string& p : pages)
      if (PW_TRY(repo::rows::ensure_comments_doc(repo, p))) ++changed;
    return {};
  });
  if (!threads) co_return fail(from_store(threads.error()));
  // With nothing rekeyed and no comment document created, the pass is skipped and the rows are
  // used as they stand.
  if (changed > 0) {
    auto pass = sync_once(ctx);
    if (auto done = co_await std::move(pass); !done) co_return fail(std::move(done).error());
  }

  auto docs = store_of(account).with_repo([&](repo::Repo& repo) {
    auto registered = [&](const std::string& id) {
      const auto row = repo::rows::stored_sync_doc(repo, id);
      return row && row->key_ver > 0;
    };
    std::vector<std::string> found;
    for (const std::string& p : pages)
      if (registered(p)) found.push_back(p);
    // A second loop keeps all pages ahead of all threads: for pages A and B, where only B's thread
    // is registered, the result is A, B, thread of B.
    for (const std::string& p : pages)
      if (const std::string c = ids::comments_doc_id(p); registered(c)) found.push_back(c);
    return found;
  });
  if (!docs) co_return fail(from_store(docs.error()));
  co_return std::move(*docs);
}

}  // namespace plumwick::sync::team_ops
