// The pull of a team space verifies the whole roster against the test
// server: a roster that grows moves the pin; a forged entry (a broken
// `prev`, a wrong signature) or a roster that does not continue the pinned
// head is refused with its reason, and the pin stays.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <thread>

#include "common/testing/temp_dir.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/space_keys.h"
#include "engine/crypto/team_signatures.h"
#include "engine/proto/json_body.h"
#include "engine/repo/repo.h"
#include "engine/repo/syncstore.h"
#include "engine/sync/spaces/pull_space.h"
#include "engine/sync/spaces/memberships.h"
#include "engine/sync/account/account_store.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/pass_record.h"
#include "engine/sync/base/steps.h"
#include "engine/sync/testing/server_accounts.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/keys/key_epochs.h"
#include "engine/store/key_store.h"
#include "engine/sync/keys/roster_entry.h"
#include "engine/sync/keys/grants.h"
#include "engine/sync/teams/envelopes.h"
#include "engine/sync/teams/rotation.h"
#include "engine/store/spaces.h"
#include "engine/crypto/doc_keys.h"
#include "engine/sync/keys/sync_kv.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync {
namespace roster_pull_test {

namespace asio = boost::asio;

class RosterPull : public sync_test::ServerAccounts {
 protected:
  void SetUp() override {
    ServerAccounts::SetUp();
    ASSERT_EQ(add_account(), 0u);
    store = stores[0];
    acct = accounts[0];
    me = &acct->context()->account->user_keys();
    auto made = create_team_space(0, team);
    team_keys.emplace(made.keys);
    genesis = made.genesis;
  }
  std::string token() { return acct->context()->account->token(); }

  // The pull part of a pass, for the team space.
  SyncResult<void> pull() {
    SyncContext& ctx = *acct->context();
    PassRecord record;
    return run([&]() -> asio::awaitable<SyncResult<void>> {
      auto start_call = pass_start(ctx, record);
      auto start = co_await std::move(start_call);
      if (!start) co_return transport::fail(start.error());
      auto list_call = update_memberships(ctx, record, *start);
      auto list = co_await std::move(list_call);
      if (!list) co_return transport::fail(list.error());
      for (const SpaceRow& row : *list) {
        if (row.id != team) continue;
        auto pull_call = pull_space(ctx, record, row);
        auto pulled = co_await std::move(pull_call);
        if (!pulled) co_return transport::fail(pulled.error());
      }
      co_return SyncResult<void>{};
    });
  }
  std::string refusal() {
    auto r = pull();
    return r ? "" : r.error().code() + " " + r.error().message();
  }
  std::string pin() { return kv::get(*store, team::roster_pin_key(team)).value_or(""); }
  // The owner's next entry after `head`.
  crypto::RosterEntryDto profile_after(const crypto::RosterEntryDto& head, std::int64_t t) {
    return crypto::build_roster_entry(*me, head.n, team::roster_entry_hash(head), team, "profile", me->user_id,
                                      std::nullopt, t, 0);
  }
  // The roster route answers `entries` until the faults are cleared.
  void serve_roster(const std::vector<crypto::RosterEntryDto>& entries) {
    fault("GET /v2/spaces/{space}/roster", 200,
          transport::json_body(proto::RosterResponse{entries, {}, entries.back().n}));
  }
  void post(const crypto::RosterEntryDto& e) {
    ASSERT_TRUE(run([&]() { return transport::post_roster(*acct->context()->account->transport(), token(), team, e); }));
  }

  std::shared_ptr<account::LockedRepo> store;
  std::shared_ptr<SyncRunner> acct;
  const crypto::UserKeys* me = nullptr;
  const std::string team = "team-space-1";
  std::optional<crypto::SpaceKeys> team_keys;
  crypto::RosterEntryDto genesis;
};

TEST_F(RosterPull, ForgedEntriesAreRefusedAndThePinStays) {
  ASSERT_EQ(refusal(), "");
  EXPECT_EQ(pin(), "0:" + team::roster_entry_hash(genesis));
  const auto first = profile_after(genesis, 10);
  post(first);
  ASSERT_EQ(refusal(), "");
  const std::string grown = "1:" + team::roster_entry_hash(first);
  EXPECT_EQ(pin(), grown);

  const std::string why = "tampered integrity: roster of space " + team + " does not verify: ";
  // A later entry whose prev names no entry of the chain.
  auto broken = crypto::build_roster_entry(*me, 1, std::string(64, 'a'), team, "profile", me->user_id, std::nullopt,
                                           20, 0);
  serve_roster({genesis, first, broken});
  EXPECT_EQ(refusal(), why + "entry 2 does not chain");
  clear_faults();
  // Entry 1 replaced by another well-signed one: not the head pinned before.
  serve_roster({genesis, profile_after(genesis, 11)});
  EXPECT_EQ(refusal(), why + "the roster does not continue the one verified before (entry 1)");
  clear_faults();
  EXPECT_EQ(pin(), grown);

  // An entry the server took whose signature is not its author's.
  auto forged = profile_after(first, 30);
  forged.sig = genesis.sig;
  post(forged);
  EXPECT_EQ(refusal(), why + "bad signature at 2");
  EXPECT_EQ(pin(), grown);
}

// A space key that cannot be stored is not kept in memory either: the pull
// fails as a local failure (not as keys that do not verify), the space's
// roster cursor stays, and the next pull fetches the key and stores it.
TEST_F(RosterPull, ASpaceKeyThatCannotBeStoredIsFetchedAgain) {
  const auto refuse_keys = [&](bool on) {
    return store->with_repo([&](repo::Repo& repo) {
      return repo.db().exec(on ? "CREATE TRIGGER refuse_keys BEFORE INSERT ON key_store "
                                 "BEGIN SELECT RAISE(ABORT, 'disk full'); END"
                               : "DROP TRIGGER refuse_keys");
    });
  };
  const auto roster_n = [&]() {
    return store->with_repo([&](repo::Repo& repo) { return store::space_by_id(repo.db(), team); })
        .value_or(std::nullopt)
        .value_or(SpaceRow{})
        .roster_n;
  };
  KeyCache& cache = account_keys(*acct->context()).cache();
  ASSERT_TRUE(refuse_keys(true));
  EXPECT_EQ(refusal(), "internal disk full");
  EXPECT_FALSE(cache.latest_epoch(team));
  EXPECT_EQ(roster_n(), 0);
  EXPECT_EQ(pin(), "");

  ASSERT_TRUE(refuse_keys(false));
  ASSERT_EQ(refusal(), "");
  EXPECT_EQ(cache.latest_epoch(team), 0);
  EXPECT_EQ(roster_n(), 1);
  KeyCache restarted;
  ASSERT_TRUE(store->with_repo([&](repo::Repo& repo) -> Result<void> {
    restarted.load(PW_TRY(repo::load_local_keys(repo)));
    return {};
  }));
  ASSERT_TRUE(restarted.space_key(team, 0));
  EXPECT_TRUE(restarted.space_key(team, 0)->sk() == team_keys->sk());
}

TEST_F(RosterPull, ADocumentKeyIsReplacedOnceTheServerTookIt) {
  ASSERT_EQ(refusal(), "");
  SyncContext& ctx = *acct->context();
  KeyCache& cache = account_keys(ctx).cache();
  const std::string doc = "doc-r";
  const auto dk = crypto::random_secret<32>();
  proto::CreateDocsRequest body{{proto::NewDocDto{doc, "page", crypto::seal_doc_key(*team_keys, doc, 1, dk.bytes())}}};
  ASSERT_TRUE(run([&]() { return transport::create_docs(*ctx.account->transport(), token(), team, body); }));
  cache.put_doc(*crypto::derive_doc_keys(doc, 1, dk.bytes()));
  auto rotate = [&](std::int64_t v) {
    auto r = run([&]() { return team::rotate_doc_key(ctx, team, doc, v, std::nullopt); });
    EXPECT_TRUE(r) << r.error().message();
    return r.value_or(false);
  };
  auto server_versions = [&]() {
    auto listed = run([&]() { return transport::list_docs(*ctx.account->transport(), token(), team, 0); });
    std::vector<std::int64_t> out;
    for (const auto& d : listed->docs)
      if (d.id == doc)
        for (const auto& k : d.wrapped_keys) out.push_back(k.v);
    return out;
  };

  EXPECT_TRUE(rotate(2));
  EXPECT_EQ(cache.latest_doc_version(doc), 2);
  EXPECT_EQ(server_versions(), (std::vector<std::int64_t>{1, 2}));

  // Refused as stale while the server already holds the version: done.
  const std::string stale = R"({"code":"key_epoch_stale","message":"stale"})";
  const std::string route = "POST /v2/spaces/{space}/docs/{doc}/keys";
  fault(route, 409, stale, 1);
  EXPECT_TRUE(rotate(2));
  // Refused with nothing newer on the server and no signed grants: the key
  // stays as it was and nothing is kept of the new one.
  fault(route, 409, stale, 1);
  EXPECT_FALSE(rotate(3));
  EXPECT_EQ(cache.latest_doc_version(doc), 2);
  EXPECT_EQ(server_versions(), (std::vector<std::int64_t>{1, 2}));

  // The space's key has not moved since (epoch 0 throughout): nothing to rotate.
  auto row = [&]() {
    std::optional<SpaceRow> out =
        store->with_repo([&](repo::Repo& repo) { return store::space_by_id(repo.db(), team); }).value_or(std::nullopt);
    return *out;
  }();
  auto stale_check = run([&]() { return team::rotate_doc_key_if_stale(ctx, row, doc); });
  ASSERT_TRUE(stale_check);
  EXPECT_TRUE(*stale_check);
  EXPECT_EQ(cache.latest_doc_version(doc), 2);
}

// A refused rotation reads the document's keys from the server's list again.
// When one record there does not open, the versions opened before it are
// kept with their epochs: after a restart, the version that a rotation of
// the space's key retired is still known as retired.
TEST_F(RosterPull, KeysOpenedBeforeARecordThatDoesNotOpenKeepTheirEpochs) {
  ASSERT_EQ(refusal(), "");
  SyncContext& ctx = *acct->context();
  KeyCache& cache = account_keys(ctx).cache();
  const crypto::SpaceKeys epoch1 = *crypto::team::derive_space_keys(team, 1, crypto::random_secret<32>().bytes());
  const crypto::SpaceKeys forged = *crypto::team::derive_space_keys(team, 1, crypto::random_secret<32>().bytes());
  cache.put_space(epoch1);
  const std::string doc = "doc-e";
  auto record = [&](const crypto::SpaceKeys& sk, std::int64_t v) {
    return crypto::seal_doc_key(sk, doc, v, crypto::random_secret<32>().bytes());
  };
  proto::DocInfo listed;
  listed.id = doc;
  listed.kind = "page";
  listed.key_version = 3;
  listed.wrapped_keys = {record(*team_keys, 1), record(epoch1, 2), record(forged, 3)};
  fault("GET /v2/spaces/{space}/docs", 200, transport::json_body(proto::DocsResponse{{listed}, 1}));
  fault("POST /v2/spaces/{space}/docs/{doc}/keys", 409, R"({"code":"key_epoch_stale","message":"stale"})", 1);
  auto rotated = run([&]() { return team::rotate_doc_key(ctx, team, doc, 4, std::nullopt); });
  ASSERT_FALSE(rotated);
  EXPECT_EQ(rotated.error().code(), "key_epoch_stale");
  clear_faults();
  EXPECT_EQ(cache.latest_doc_version(doc), 2);

  KeyCache restarted;
  ASSERT_TRUE(store->with_repo([&](repo::Repo& repo) -> Result<void> {
    restarted.load(PW_TRY(repo::load_local_keys(repo)));
    load_key_epochs(repo, restarted);
    return {};
  }));
  EXPECT_TRUE(restarted.doc_key(doc, 1) && restarted.doc_key(doc, 2));
  EXPECT_EQ(restarted.doc_epoch(team, doc, 1), 0);
  EXPECT_EQ(restarted.doc_epoch(team, doc, 2), 1);
  EXPECT_EQ(restarted.retired_in(team, doc, 1), 1);
  EXPECT_FALSE(restarted.doc_key(doc, 3));
}

TEST_F(RosterPull, OtherUsersWriteByTheirRoleOrASignedGrant) {
  // Members by the owner's entries (their own keys are not needed for that).
  crypto::RosterEntryDto head = genesis;
  for (auto [user, role] : {std::pair{"u-reader", "reader"}, {"u-commenter", "commenter"}, {"u-editor", "editor"}}) {
    head = crypto::build_roster_entry(*me, head.n, team::roster_entry_hash(head), team, "add", user, role, 10 + head.n, 0);
    post(head);
  }
  ASSERT_EQ(refusal(), "");
  SyncContext& ctx = *acct->context();
  AccountKeys& keys = account_keys(ctx);
  const std::string doc = "doc-w";
  const std::string comments = "doc-c";
  keys.cache().put_doc(*crypto::derive_doc_keys(doc, 1, crypto::random_secret<32>().bytes()));
  auto may = [&](const std::string& d, const std::string& kind, const std::string& author) {
    return keys.may_write(team, d, kind, author);
  };
  EXPECT_TRUE(may(doc, "page", me->user_id));
  EXPECT_TRUE(may(doc, "page", "u-editor"));
  EXPECT_FALSE(may(doc, "page", "u-commenter"));
  EXPECT_TRUE(may(comments, "comments", "u-commenter"));
  EXPECT_FALSE(may(comments, "comments", "u-reader"));
  EXPECT_FALSE(may(doc, "page", "u-guest"));
  EXPECT_FALSE(may(doc, "page", "u-reader"));

  // A grant this account signed for the current key version counts for its
  // kind; one for an older version does not.
  auto grant = [&](const std::string& user, const std::string& kind, std::int64_t v) {
    return proto::DocShareDto{doc, user, kind, me->user_id, 1, team::sign_share_proof(ctx, doc, user, kind, v)};
  };
  team::store_doc_shares(*store, doc, {grant("u-guest", "edit", 1), grant("u-look", "read", 1), grant("u-old", "edit", 0)});
  EXPECT_TRUE(may(doc, "page", "u-guest"));
  EXPECT_FALSE(may(doc, "page", "u-look"));
  EXPECT_FALSE(may(doc, "page", "u-old"));
  // A space whose roster was not verified in this run: nobody else writes.
  EXPECT_FALSE(keys.may_write("another-space", doc, "page", "u-editor"));

  // A promotion: the member rows follow with one event; the reader writes now.
  auto events = acct->context()->account->team_events().subscribe();
  post(crypto::build_roster_entry(*me, head.n, team::roster_entry_hash(head), team, "role", "u-reader", "editor", 50, 0));
  ASSERT_EQ(refusal(), "");
  std::vector<std::string> seen;
  while (true) {
    auto [status, value] = events.recv(std::chrono::milliseconds(0));
    if (status != RecvStatus::value) break;
    seen.push_back(json::to_text(*value));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      R"({"t":"roleChanged","space":")" + team + R"(","user":"u-reader","role":"editor"})"}));
  EXPECT_TRUE(may(doc, "page", "u-reader"));
  EXPECT_TRUE(store->with_repo([&](repo::Repo& repo) -> Result<void> {
    auto rows = store::list_members(repo.db(), team);
    EXPECT_EQ(rows.size(), 4u);
    for (const auto& r : rows)
      if (r.user_id == me->user_id) {
        EXPECT_EQ(r.sign_pub, me->sign.public_b64());
      }
    return {};
  }));
}

// A change is judged by its author's role at the roster position the server
// took it at: not by a role the author held before or after it.
TEST_F(RosterPull, AChangeIsWrittenByTheRoleAtItsRosterPosition) {
  crypto::RosterEntryDto head = genesis;
  auto append = [&](const char* type, const char* user, const char* role) {
    head = crypto::build_roster_entry(*me, head.n, team::roster_entry_hash(head), team, type, user, role, 10 + head.n, 0);
    post(head);
    return head.n;
  };
  const std::int64_t writer_added = append("add", "u-writer", "editor");
  const std::int64_t writer_demoted = append("role", "u-writer", "reader");
  const std::int64_t late_added = append("add", "u-late", "reader");
  const std::int64_t late_promoted = append("role", "u-late", "editor");
  ASSERT_EQ(refusal(), "");
  AccountKeys& keys = account_keys(*acct->context());
  const std::string doc = "doc-w";
  keys.cache().put_doc(*crypto::derive_doc_keys(doc, 1, crypto::random_secret<32>().bytes()));
  struct Case {
    const char* author;
    std::optional<std::int64_t> position;
    bool may;
  };
  for (const Case& c : std::vector<Case>{
           {"u-writer", writer_added, true},
           {"u-writer", writer_demoted - 1, true},
           {"u-writer", writer_demoted, false},
           {"u-writer", late_promoted, false},
           {"u-writer", std::nullopt, false},      // no position: the current role
           {"u-writer", writer_added - 1, false},  // before it joined
           {"u-late", late_added, false},
           {"u-late", late_promoted, true},
           {"u-late", std::nullopt, true},
           {"u-late", late_promoted + 1, false},  // past the roster verified here
       }) {
    SCOPED_TRACE(std::string(c.author) + " at " + (c.position ? std::to_string(*c.position) : "none"));
    EXPECT_EQ(keys.may_write(team, doc, "page", c.author, c.position), c.may);
  }
}

// A document key version replaced by one of a newer space epoch seals no
// change the server took once that epoch began: a member removed with the
// rotation may keep the old key, but not the right to use it. Changes
// taken before the rotation still verify, and so does the same epoch's
// next version (a page unshared within it).
TEST_F(RosterPull, AChangeSealedWithAKeyRetiredBeforeItsRosterPositionIsRefused) {
  auto entry_after = [&](const crypto::RosterEntryDto& head, const char* type, std::optional<std::string> target,
                  std::optional<std::string> role, std::int64_t epoch) {
    return crypto::build_roster_entry(*me, head.n, team::roster_entry_hash(head), team, type,
                                      target.value_or(me->user_id), role, 10 + head.n, epoch);
  };
  const auto added = entry_after(genesis, "add", "u-writer", "editor", 0);
  const auto rotated = entry_after(added, "rotate", std::nullopt, std::nullopt, 1);
  const auto later = entry_after(rotated, "profile", std::nullopt, std::nullopt, 1);
  serve_roster({genesis, added, rotated, later});
  ASSERT_EQ(refusal(), "");
  clear_faults();

  AccountKeys& keys = account_keys(*acct->context());
  const crypto::SpaceKeys epoch1 = *crypto::team::derive_space_keys(team, 1, crypto::random_secret<32>().bytes());
  const crypto::SpaceKeys epoch2 = *crypto::team::derive_space_keys(team, 2, crypto::random_secret<32>().bytes());
  keys.cache().put_space(*team_keys);
  keys.cache().put_space(epoch1);
  keys.cache().put_space(epoch2);
  const std::string doc = "doc-k";
  auto record = [&](const crypto::SpaceKeys& sk, std::int64_t v) {
    return crypto::seal_doc_key(sk, doc, v, crypto::random_secret<32>().bytes());
  };
  // v1 under epoch 0, v2 after the rotation, v3 within the same epoch, v4
  // under an epoch the roster verified here has not reached.
  const std::vector<proto::KeyRecord> records{record(*team_keys, 1), record(epoch1, 2), record(epoch1, 3),
                                              record(epoch2, 4)};
  ASSERT_TRUE(store->with_repo([&](repo::Repo& repo) -> Result<void> {
    store::WorkspaceKeyStore table(repo.db(), &*repo.local_key());
    PW_TRY(install_doc_keys(keys.cache(), table, team, doc, records, false));
    return save_key_epochs(repo, keys.cache(), doc);
  }));

  struct Case {
    std::string doc;
    std::int64_t kv;
    std::optional<std::int64_t> position;
    bool refused;
  };
  const std::vector<Case> cases{
      {doc, 1, added.n, false},   // taken just before the rotation
      {doc, 1, rotated.n, true},  // taken at the rotation
      {doc, 1, later.n, true},
      {doc, 1, std::nullopt, false},  // no position named
      {doc, 2, rotated.n, false},
      {doc, 2, later.n, false},  // its successor is of the same epoch
      {doc, 3, later.n, false},  // retired only past the verified roster
      {doc, 4, later.n, false},
      {"doc-other", 1, later.n, false},
  };
  auto verdicts = [&](const ChangeChecks& checks) {
    std::vector<bool> out;
    for (const Case& c : cases) {
      proto::ChangeDto dto;
      dto.doc = c.doc;
      dto.kv = c.kv;
      dto.roster_seq = c.position;
      out.push_back(sealed_with_retired_key(checks, team, dto));
    }
    return out;
  };
  std::vector<bool> expected;
  for (const Case& c : cases) expected.push_back(c.refused);
  EXPECT_EQ(verdicts(keys.checks()), expected);

  // Kept across a restart: the epochs come back from the workspace.
  KeyCache reloaded;
  EXPECT_TRUE(store->with_repo([&](repo::Repo& repo) -> Result<void> {
    load_key_epochs(repo, reloaded);
    return {};
  }));
  EXPECT_EQ(reloaded.doc_epochs(doc), keys.cache().doc_epochs(doc));
  EXPECT_EQ(reloaded.retired_in(team, doc, 1), 1);
  EXPECT_EQ(reloaded.retired_in(team, doc, 2), 2);
  EXPECT_EQ(reloaded.retired_in(team, doc, 4), std::nullopt);

  // The document moved to another space: its versions there share the
  // target's epoch, and the old space's retirements no longer apply.
  keys.cache().note_doc_epoch("team-space-2", doc, 4, 7);
  EXPECT_EQ(keys.cache().retired_in(team, doc, 1), std::nullopt);
  EXPECT_EQ(keys.cache().retired_in("team-space-2", doc, 4), std::nullopt);
}

}  // namespace roster_pull_test
}  // namespace plumwick::sync
