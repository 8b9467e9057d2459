/*
 * Answers two lookups that end in a value or a SyncError. The page lookup starts from local rows:
 * it reads the page's row, runs at most one sync pass, reads the row again, then judges the
 * space's kind and role. The key lookup works the other way round: it checks the local trust
 * state, asks for the published key, and turns to local storage only when that fails.
 */
#include "engine/sync/team_commands/page_space.h"

#include "engine/crypto/primitives.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/store/kv.h"
#include "engine/store/sync_rows.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/pass/scheduler.h"
#include "engine/sync/teams/public_keys.h"
#include "engine/sync/keys/sync_kv.h"
#include "engine/sync/keys/tofu.h"

namespace plumwick::sync::team_ops {

namespace {

struct PageRow {
  std::optional<store::SyncDoc> doc;
  bool moved = false;
};

// A repo error comes back as an empty row, so callers report it as "doc_not_found".
PageRow read_page_row(const Account& account, const std::string& page) {
  return store_of(account)
      .with_repo([&](repo::Repo& repo) {
        PageRow out;
        out.doc = repo::rows::stored_sync_doc(repo, page);
        // The prefix "moved:" is six characters, so substr(6) leaves the page id: "moved:p1" marks
        // page p1.
        for (const store::KvEntry& e : repo::rows::kv_range(repo, "moved:"))
          if (std::string_view(e.first).substr(6) == page) out.moved = true;
        return out;
      })
      .value_or(PageRow{});
}

}  // namespace

boost::asio::awaitable<SyncResult<std::string>> page_team_space(Account account, std::string page) {
  PageRow row = read_page_row(account, page);
  if (!row.doc) co_return fail(from_code("doc_not_found"));
  if (row.doc->key_ver == 0 || row.moved) {
    auto pass = sync_once(context_of(account));
    if (auto done = co_await std::move(pass); !done) co_return fail(std::move(done).error());
    // The first row predates the pass, which may have changed the page's space or removed its
    // document, so both are taken afresh.
    row = read_page_row(account, page);
    if (!row.doc) co_return fail(from_code("doc_not_found"));
  }
  // A failed read and an absent space both end up as nullopt, hence "space_not_found".
  std::optional<store::SpaceSyncRow> space =
      store_of(account)
          .with_repo([&](repo::Repo& repo) { return repo::rows::space_by_id(repo, row.doc->space_id); })
          .value_or(std::nullopt);
  if (!space) co_return fail(from_code("space_not_found"));
  if (space->kind != "team" || space->role == "guest")
    co_return fail(SyncError::server("role_forbidden", "only pages of team spaces can be shared"));
  co_return space->id;
}

boost::asio::awaitable<SyncResult<crypto::Bytes>> recipient_box_key(Account account, std::string user) {
  account::AccountStore& store = store_of(account);
  if (tofu::state_of(store, user) == proto::TrustState::changed)
    co_return fail(SyncError::server("tampered", "the identity of " + user + " changed: verify it first"));
  auto lookup = team::box_key_of(context_of(account), user);
  // Whatever the reason for a failed lookup, its error is dropped here and the kept key is tried
  // instead.
  if (auto key = co_await std::move(lookup)) co_return std::move(*key);
  const std::optional<std::string> kept = kv::get(store, kv::sync_key("h2.box.", user));
  if (!kept || !tofu::pin_get(store, user))
    co_return fail(SyncError::server("not_found", "keys of " + user + " not available"));
  auto decoded = crypto::decode_b64_std(*kept);
  if (!decoded) co_return fail(from_crypto(decoded.error()));
  co_return std::move(*decoded);
}

}  // namespace plumwick::sync::team_ops
