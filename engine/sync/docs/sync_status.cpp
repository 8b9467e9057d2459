#include "engine/sync/docs/sync_status.h"

#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/store/outbox.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/docs/unsynced_pages.h"

namespace plumwick::sync {

namespace {
// The pages not brought up to date, each with its title as this device
// shows it.
std::vector<proto::UnsyncedPage> unsynced_for_status(repo::Repo& repo) {
  std::vector<proto::UnsyncedPage> out = unsynced_pages(repo);
  if (!repo.ensure_page_index()) return out;
  for (proto::UnsyncedPage& p : out)
    if (const store::PageRow* row = repo.page_index().row(p.doc)) p.title = row->title;
  return out;
}
}  // namespace

std::int64_t count_outbox(ServerAccount& account) {
  return account.store().with_repo([](repo::Repo& repo) { return repo::rows::outbox_count(repo); }).value_or(0);
}

std::vector<proto::RefusedPage> refused_pages(ServerAccount& account) {
  // A closed account lists none.
  return account.store().with_repo([](repo::Repo& repo) {
    std::vector<proto::RefusedPage> out;
    const bool indexed = repo.ensure_page_index().has_value();
    for (store::RefusedDoc& d : repo::rows::refused_docs(repo)) {
      std::string code = d.reason.substr(0, d.reason.find(": "));
      proto::RefusedPage p{std::move(d.doc_id), std::move(d.space_id), {}, std::move(d.reason), std::move(code), d.rows};
      if (indexed)
        if (const store::PageRow* row = repo.page_index().row(p.page)) p.title = row->title;
      out.push_back(std::move(p));
    }
    return out;
  }).value_or(std::vector<proto::RefusedPage>{});
}

void set_status(SyncContext& ctx, std::string state, std::optional<std::string> code,
                std::optional<std::string> text) {
  const std::int64_t pending = count_outbox(*ctx.account);
  std::vector<proto::UnsyncedPage> unsynced =
      ctx.account->store()
          .with_repo([&](repo::Repo& repo) { return unsynced_for_status(repo); })
          .value_or(std::vector<proto::UnsyncedPage>{});
  std::vector<proto::RefusedPage> refused = refused_pages(*ctx.account);
  const bool live = ctx.live_connected.load();
  ctx.status.update([&](SyncStatus& s) {
    // A revoked device stays shown as revoked: a pass that was under way
    // when the revocation came does not put "idle" or its own error over it.
    if (!(ctx.stop.load() && s.error_code == std::optional<std::string>("device_revoked"))) {
      s.state = std::move(state);
      s.error_code = std::move(code);
      s.error = std::move(text);
    }
    s.pending = pending;
    s.unsynced = std::move(unsynced);
    s.refused = std::move(refused);
    s.live = live;
  });
}

}  // namespace plumwick::sync
