// Single pages of a team space given to single people who are not members:
// a page invitation behind a link or code ("createPageInvite"), a share
// with a known user ("sharePage") and its withdrawal wherever in the
// page's ancestry it was given, with new keys for what that person could
// read ("unsharePage"), and a one-use page invitation delivered to a known
// user's inbox ("invitePageUser").
#include <algorithm>
#include <set>

#include "crdt/units/ids.h"
#include "engine/crypto/primitives.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/store/page_index.h"
#include "engine/store/shares.h"
#include "engine/store/sync_rows.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/team_commands/invites.h"
#include "engine/sync/team_commands/ops.h"
#include "engine/sync/team_commands/page_space.h"
#include "engine/sync/team_commands/prepare.h"
#include "engine/sync/team_commands/prepare_pages.h"
#include "engine/sync/keys/grants.h"
#include "engine/sync/keys/roles.h"
#include "engine/sync/teams/rotation.h"
#include "engine/sync/teams/share_docs.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::team_ops {

namespace {

using boost::asio::awaitable;

// Bounds the climb through parent pages in ancestor_chain, on top of the check for loops.
constexpr std::size_t kMaxChain = 10'000;

// The space of the page with the caller's right to share it; with a
// `kind`, also the right to give that page-share kind (a grant of any other
// text would never verify on the grantee's side).
awaitable<SyncResult<std::pair<std::string, team::Roster>>> managed_page_space(
    const Account& account, const std::string& page, std::optional<std::string> kind = std::nullopt) {
  auto find = page_team_space(account, page);
  auto space = co_await std::move(find);
  if (!space) co_return fail(std::move(space).error());
  auto load = load_space_roster(account, *space);
  auto loaded = co_await std::move(load);
  if (!loaded) co_return fail(std::move(loaded).error());
  // The right is judged on the roster just loaded, not on a role remembered from earlier.
  auto mine = require_role(account, loaded->roster, "manage");
  if (!mine) co_return fail(std::move(mine).error());
  if (kind && !role::can_assign(*mine, *kind, true)) co_return fail(from_code("role_forbidden"));
  // The roster goes back with the space so that a caller can check membership without loading it a
  // second time.
  co_return std::pair{std::move(*space), std::move(loaded->roster)};
}

// The page, its parent, and so on up to the top of the tree; a loop ends
// at the page met twice.
std::vector<std::string> ancestor_chain(repo::Repo& repo, const std::string& page) {
  // The chain begins with the page itself, so it is never empty, even when the page index cannot
  // be had.
  std::vector<std::string> chain{page};
  if (!repo.ensure_page_index()) return chain;
  std::set<std::string> seen{page};
  // The size is tested before a parent is added, so the chain can reach 10,001 pages: the page and
  // 10,000 ancestors.
  while (chain.size() <= kMaxChain) {
    std::optional<std::string> parent = store::parent_page(repo.page_index(), chain.back());
    // The insert fails for a page already in the chain. If A's parent is B and B's parent is A,
    // the chain from A is A, B and the climb ends there.
    if (!parent || !seen.insert(*parent).second) break;
    chain.push_back(std::move(*parent));
  }
  return chain;
}

bool shared_with(repo::Repo& repo, const std::string& doc, const std::string& user) {
  for (const store::DocShareRow& r : repo::rows::query_doc_shares(repo, store::ShareScope::document, doc))
    if (r.user_id == user) return true;
  return false;
}

}  // namespace

// Checks the limits and the caller's right, prepares the docs, refreshes stale keys, then packs
// the keys and issues the invitation. The parameters are taken by value because the coroutine uses
// them after its suspensions, when a caller's temporaries could be gone.
awaitable<SyncResult<proto::InviteScreen>> create_page_invite(Account account, std::string page, std::string role,
                                                              bool subpages, std::optional<std::string> label,
                                                              std::int64_t ttl, std::int64_t max_uses) {
  // Limits need no roster, so bad ones are refused before any loading or preparing is done.
  if (auto limits = check_invite_limits(ttl, max_uses); !limits) co_return fail(std::move(limits).error());
  auto managed = managed_page_space(account, page, role);
  auto space = co_await std::move(managed);
  if (!space) co_return fail(std::move(space).error());
  const std::string& space_id = space->first;
  auto prepare = prepare_pages_for_sharing(account, space_id, page, subpages);
  auto docs = co_await std::move(prepare);
  if (!docs) co_return fail(std::move(docs).error());

  std::optional<store::SpaceSyncRow> row =
      store_of(account)
          .with_repo([&](repo::Repo& repo) { return repo::rows::space_by_id(repo, space_id); })
          .value_or(std::nullopt);
  if (row) {
    // This loop has to come before the keys are gathered: the cache is read once below, and a
    // version made after that would not be in the package.
    for (const std::string& doc : *docs) {
      auto refresh = team::rotate_doc_key_if_stale(context_of(account), *row, doc);
      if (auto done = co_await std::move(refresh); !done) co_return fail(std::move(done).error());
    }
  }
  std::vector<crypto::InviteDocKey> keys;
  const KeyCache& cache = account_keys(context_of(account)).cache();
  // Every cached version is packed, not just the latest: a doc with versions 1, 2 and 3 adds three
  // entries, and a doc with no cached key adds none.
  for (const std::string& doc : *docs)
    for (const crypto::DocKeys& k : cache.all_doc_keys(doc))
      keys.push_back(crypto::InviteDocKey{doc, k.kv(), crypto::b64_std(k.dk().bytes())});

  IssueRequest request;
  request.space = space_id;
  request.role = std::move(role);
  request.page = std::move(page);
  request.ttl = ttl;
  request.max_uses = max_uses;
  request.label = std::move(label);
  request.package.space = space_id;
  request.package.docs = std::move(keys);
  auto issue = issue_invite(account, std::move(request));
  co_return co_await std::move(issue);
}

OpResult create_page_invite_op(OpEnv env, OpArgs args) {
  auto create = create_page_invite(env.account, args.text("page"), args.text("role"), args.flag_on("subpages"),
                                   args.opt_text("label"), args.ttl(), args.max_uses());
  auto screen = co_await std::move(create);
  if (!screen) co_return fail(std::move(screen).error());
  co_return proto::to_value(*screen);
}

OpResult share_page_op(OpEnv env, OpArgs args) {
  const Account account = env.account;
  const std::string page = args.text("page");
  const std::string user = args.text("user");
  const std::string role = args.text("role");
  const bool subpages = args.flag_on("subpages");
  auto managed = managed_page_space(account, page, role);
  auto space = co_await std::move(managed);
  if (!space) co_return fail(std::move(space).error());
  // Members are refused before any doc is prepared, by the roster that came with the right to
  // share.
  if (space->second.members.contains(user))
    co_return fail(SyncError::server("bad_request", user + " is already a member of the space"));
  auto prepare = prepare_pages_for_sharing(account, space->first, page, subpages);
  auto docs = co_await std::move(prepare);
  if (!docs) co_return fail(std::move(docs).error());
  auto share = team::share_docs_with(context_of(account), space->first, std::move(*docs), user, role);
  if (auto done = co_await std::move(share); !done) co_return fail(std::move(done).error());
  raise_team_notice(account);
  co_return json::Value();
}

// Works in three stages: list the docs that carry a share for this user, withdraw each share on
// the server and in the local list, then give those docs new keys. All withdrawals come before the
// first rotation, so no key is replaced while a listed share still stands.
OpResult unshare_page_op(OpEnv env, OpArgs args) {
  const Account account = env.account;
  const std::string page = args.text("page");
  const std::string user = args.text("user");
  auto managed = managed_page_space(account, page);
  auto found = co_await std::move(managed);
  if (!found) co_return fail(std::move(found).error());
  const std::string space = std::move(found->first);

  std::vector<std::string> docs;
  bool shared = false;
  auto listed = store_of(account).with_repo([&](repo::Repo& repo) {
    const std::vector<std::string> chain = ancestor_chain(repo, page);
    // A share on any ancestor counts, since access to this page may have been given further up the
    // tree.
    shared = std::any_of(chain.begin(), chain.end(), [&](const std::string& p) { return shared_with(repo, p, user); });
    if (!shared) return;
    // The withdrawal starts from the shared page picked out of the chain, which can lie above the
    // page asked for; its whole subtree is then searched, siblings of that page included.
    const std::string root = team::last_doc_shared_with(repo, chain, user).value_or(page);
    std::vector<std::string> pages{root};
    if (repo.ensure_page_index()) pages = repo.page_index().subtree(root);
    // The comment docs are added to a copy, so the list of pages being read does not grow during
    // the call.
    std::vector<std::string> all = pages;
    ids::append_comments_doc_ids(pages, all);
    // Only docs with a share of their own for this user are kept. If five docs are found and two
    // have such a share, two are withdrawn and get new keys.
    for (const std::string& d : all)
      if (shared_with(repo, d, user)) docs.push_back(d);
  });
  if (!listed) co_return fail(from_store(listed.error()));
  // The early return in the lambda leaves the store call successful, so "no share" is told apart
  // from a failed read, which was answered above.
  if (!shared) co_return fail(from_code("not_found"));

  auto& server = server_of(account);
  for (const std::string& doc : docs) {
    auto call = transport::delete_share(*server.transport(), server.token(), space, doc, user);
    auto deleted = co_await std::move(call);
    // A share the server does not know is already gone, so its local entry is still removed below.
    // Other errors stop here, before the local list of this doc is touched.
    if (!deleted && !(deleted.error().kind() == SyncError::Kind::server && deleted.error().code() == "not_found"))
      co_return fail(std::move(deleted).error());
    std::vector<proto::DocShareDto> rest = kv::grants_get(store_of(account), doc);
    // Only this user's grants are dropped; those of other people on the same doc are written back.
    std::erase_if(rest, [&](const proto::DocShareDto& g) { return g.user_id == user; });
    team::store_doc_shares(store_of(account), doc, rest);
  }
  const KeyCache& cache = account_keys(context_of(account)).cache();
  for (const std::string& doc : docs) {
    const std::optional<std::int64_t> v = cache.latest_doc_version(doc);
    // A doc with no cached key version has no number to count on from and is passed over.
    if (!v) continue;
    // The new version follows the latest one held here: with 4 in the cache, 5 is asked for.
    auto rotate = team::rotate_doc_key(context_of(account), space, doc, *v + 1, user);
    auto rotated = co_await std::move(rotate);
    if (!rotated) co_return fail(std::move(rotated).error());
    // False is not a failure: another client made the new version first, so the loop goes on to
    // the next doc.
    if (!*rotated) sync_log("doc " + doc + ": someone else rotated its key first");
  }
  raise_team_notice(account);
  co_return json::Value();
}

OpResult invite_page_user_op(OpEnv env, OpArgs args) {
  const Account account = env.account;
  const std::string page = args.text("page");
  const std::string user = args.text("user");
  const std::string role = args.text("role");
  const bool subpages = args.flag_on("subpages");
  if (user == own_user(account)) co_return fail(SyncError::server("bad_request", "that is you"));
  // The recipient's key is fetched before the invitation is made, so a failed lookup leaves no
  // unused invitation behind.
  auto lookup = recipient_box_key(account, user);
  auto key = co_await std::move(lookup);
  if (!key) co_return fail(std::move(key).error());
  // Lifetime and uses are fixed here, not read from the arguments: 604,800,000 ms is 7 x 24 x
  // 3,600 x 1,000, seven days, for one use. The label is the name found for the user.
  auto create = create_page_invite(account, page, role, subpages, member_name(account, user), kDefaultInviteTtl, 1);
  auto screen = co_await std::move(create);
  if (!screen) co_return fail(std::move(screen).error());

  // The title is optional: with no index, no row for the page or a failed read it stays absent,
  // and the invitation is delivered all the same.
  std::optional<std::string> title = store_of(account)
                                         .with_repo([&](repo::Repo& repo) -> std::optional<std::string> {
                                           if (!repo.ensure_page_index()) return std::nullopt;
                                           if (const auto* row = repo.page_index().row(page)) return row->title;
                                           return std::nullopt;
                                         })
                                         .value_or(std::nullopt);
  auto deliver = deliver_invite(account, user, std::move(*key), std::move(*screen), page, std::move(title));
  co_return co_await std::move(deliver);
}

}  // namespace plumwick::sync::team_ops
