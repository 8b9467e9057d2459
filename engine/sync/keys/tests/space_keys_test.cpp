// Installing a space's key material: envelopes for this user, the chain to
// the keys already held, what a failed check or a failed store leaves
// (nothing), and the ids from the server that are allowed to become keys.
#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"
#include "engine/crypto/account.h"
#include "engine/crypto/primitives.h"
#include "engine/repo/repo.h"
#include "engine/repo/syncstore.h"
#include "engine/sync/account/account_store.h"
#include "engine/sync/keys/key_cache.h"
#include "engine/sync/base/server_ids.h"

namespace plumwick::sync {
namespace space_keys_test {

using crypto::SpaceKeys;

// Checks valid_server_id at its edges: 64 characters pass and 65 fail, and an empty id fails too.
// The refused ids hold a slash, a backslash, a dot, a space, a NUL or bytes outside ASCII. The NUL
// case passes its length of 3, since a plain literal would end at "a" and be accepted.
TEST(ServerIds, OnlyPlainIdsPass) {
  struct Case {
    std::string id;
    bool ok;
  };
  const Case cases[] = {{"3f1c2a9e-0b7d-4c55-9a61-2f4b8e0d7c13", true}, {"a_b-C9", true},
                        {std::string(64, 'a'), true},                  {std::string(65, 'a'), false},
                        {"", false},                                   {"..", false},
                        {"a/b", false},                                {"a\\b", false},
                        {"a b", false},                                {"x.y", false},
                        {std::string("a\0b", 3), false},               {"caf\xc3\xa9", false}};
  for (const Case& c : cases) EXPECT_EQ(valid_server_id(c.id), c.ok) << c.id;
}

// Each test gets its own repo, two users and three epochs of one space. The helpers build single
// parts of a server answer, so a test can leave out, swap or relabel one of them.
class SpaceKeyInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = repo::Repo::open(dir.path() / "acct", crypto::random_secret<32>(), std::string("Personal"));
    ASSERT_TRUE(r) << r.error().message;
    store = std::make_shared<account::LockedRepo>(std::move(*r));
    // The index in epochs is the epoch number, which envelope() and link() rely on. Each epoch has
    // its own random secret, so only a chain link leads from one to another.
    for (int e = 0; e < 3; ++e) epochs.push_back(*crypto::team::derive_space_keys(kSpace, e, crypto::random_secret<32>().bytes()));
  }
  crypto::EnvelopeDto envelope(int epoch, const crypto::UserKeys& to) {
    return *crypto::wrap_space_key(epochs[epoch], to.user_id, to.box.public_key);
  }
  // Seals the key of epoch - 1 under that of epoch, so holding epoch 2 and link(2) gives epoch 1.
  // Needs an epoch of 1 or 2; 0 would index before the start.
  crypto::ChainLinkDto link(int epoch) { return crypto::seal_chain_link(epochs[epoch], epochs[epoch - 1]); }
  // The outcome of the check of an installation whose store works.
  SpaceKeysChecked checked(KeyCache& into, const proto::SpaceKeysResponse& answer) {
    // Two results are nested: the outer one fails when storing fails, the inner one when the
    // answer is refused. An outer failure fails the test here and is turned into an inner error,
    // so callers need to look at one level only.
    auto r = install_space_keys(into, *store, me, kSpace, answer);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : SpaceKeysChecked(std::unexpected("not stored: " + r.error().message));
  }
  std::vector<std::int64_t> stored_epochs() {
    std::vector<std::int64_t> out;
    // A failed read fails the test, so an empty list can't pass for "nothing stored" by mistake.
    EXPECT_TRUE(store->with_repo([&](repo::Repo& repo) -> Result<void> {
      auto rows = repo::load_local_keys(repo);
      if (!rows) return std::unexpected(rows.error());
      for (const auto& row : *rows)
        if (row.kind == "space" && row.ref == kSpace) out.push_back(row.ver);
      return {};
    }));
    return out;
  }

  static constexpr std::string_view kSpace = "space-1";
  // Declared before store, so that the repo is destroyed before the directory it lives in.
  plumwick::testing::TempDir dir;
  std::shared_ptr<account::LockedRepo> store;
  crypto::UserKeys me = crypto::account::new_account_root();
  crypto::UserKeys other = crypto::account::new_account_root();
  std::vector<SpaceKeys> epochs;
  KeyCache cache;
};

TEST_F(SpaceKeyInstall, LearnsEpochsThatChainAndNothingElse) {
  struct Case {
    std::string name;
    std::vector<int> held;      // epochs in the cache before
    std::vector<int> envelopes;  // for this user
    std::vector<int> links;      // honest chain links
    std::vector<std::int64_t> learnt;
    std::string error;  // empty: success
  };
  const std::string s(kSpace);
  // In the third case the envelope gives epoch 2, link 2 opens epoch 1 and link 1 opens epoch 0.
  // The learnt list is ascending although the links come as 2, 1. An epoch already held is not
  // reported again.
  const Case cases[] = {
      {"first key", {}, {0}, {}, {0}, ""},
      {"next epoch through its link", {0}, {1}, {1}, {1}, ""},
      {"older epochs through the chain", {}, {2}, {2, 1}, {0, 1, 2}, ""},
      {"known epoch again", {0}, {0}, {}, {}, ""},
      {"nothing for this user", {}, {}, {}, {}, ""},
      {"next epoch without its link", {0}, {1}, {}, {}, "space " + s + ": no chain link for epoch 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cache is new for each case, but the store is shared, so rows of earlier cases stay in
    // it. That is why this test looks only at the cache.
    KeyCache fresh;
    for (int e : c.held) fresh.put_space(epochs[e]);
    proto::SpaceKeysResponse answer;
    for (int e : c.envelopes) answer.envelopes.push_back(envelope(e, me));
    answer.envelopes.push_back(envelope(2, other));  // another member's envelope is never opened
    for (int e : c.links) answer.chain.push_back(link(e));
    auto r = checked(fresh, answer);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      // The exact list also shows that the other member's envelope gave nothing: epoch 2 is learnt
      // only in the case that has an envelope for it.
      EXPECT_EQ(*r, c.learnt);
      for (std::int64_t e : c.learnt) EXPECT_TRUE(fresh.space_key(kSpace, e));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      // A refused answer leaves the newest held epoch as it was. The held lists are ascending, so
      // back() is the newest, and back() must not be called on an empty list.
      EXPECT_EQ(fresh.latest_epoch(kSpace), c.held.empty() ? std::nullopt : std::optional<std::int64_t>(c.held.back()));
    }
  }
}

TEST_F(SpaceKeyInstall, ForgedLinksAndEnvelopesAreRefused) {
  const std::string s(kSpace);
  cache.put_space(epochs[0]);
  // Same space and epoch number as epochs[0] but another secret, so only the key itself can give
  // the forgery away.
  auto unrelated = *crypto::team::derive_space_keys(kSpace, 0, crypto::random_secret<32>().bytes());

  proto::SpaceKeysResponse wrong_key;  // the link opens, but to another key than the one held
  wrong_key.envelopes = {envelope(1, me)};
  wrong_key.chain = {crypto::seal_chain_link(epochs[1], unrelated)};
  proto::SpaceKeysResponse garbage;
  garbage.envelopes = {envelope(1, me)};
  // Labelled as the link of epoch 1 but sealed under epoch 2, so the key from the envelope can't
  // open it.
  garbage.chain = {{1, crypto::seal_chain_link(epochs[2], epochs[1]).wrapped_prev}};
  proto::SpaceKeysResponse not_mine;  // sealed to another user but labelled as this user's
  not_mine.envelopes = {envelope(1, other)};
  // The new label gets the envelope picked for this user, yet it stays sealed to the other user's
  // public key.
  not_mine.envelopes[0].user_id = me.user_id;

  auto a = checked(cache, wrong_key);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "space " + s + ": epoch 1 does not chain to epoch 0");
  auto b = checked(cache, garbage);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "space " + s + ": the chain link of epoch 1 does not open");
  EXPECT_FALSE(checked(cache, not_mine));
  // All three answers went into the same cache, so one accepted epoch 1 would show here.
  EXPECT_EQ(cache.latest_epoch(kSpace), 0);
  // Even epoch 0 is missing from the store: put_space fills the cache alone.
  EXPECT_TRUE(stored_epochs().empty());
}

TEST_F(SpaceKeyInstall, LearntKeysAreStoredAndLoadBack) {
  proto::SpaceKeysResponse answer;
  answer.envelopes = {envelope(1, me)};
  answer.chain = {link(1)};
  ASSERT_TRUE(checked(cache, answer));
  // The cache began empty: epoch 1 came from the envelope, epoch 0 through link(1), and both must
  // be stored.
  EXPECT_EQ(stored_epochs(), (std::vector<std::int64_t>{0, 1}));
  KeyCache reloaded;
  EXPECT_TRUE(store->with_repo([&](repo::Repo& repo) -> Result<void> {
    auto rows = repo::load_local_keys(repo);
    if (rows) reloaded.load(*rows);
    return {};
  }));
  ASSERT_TRUE(reloaded.space_key(kSpace, 1));
  // Compares the secret itself, so a key unwrapped from the chain must survive storing and loading
  // unchanged.
  EXPECT_TRUE(reloaded.space_key(kSpace, 0)->sk() == epochs[0].sk());
}

// A key that cannot be stored is not cached either, learnt from the server
// or made here: held only in memory, it would be gone after a restart. Once
// the store works, the same answer is taken and stored.
TEST_F(SpaceKeyInstall, KeysThatCannotBeStoredAreNotCached) {
  proto::SpaceKeysResponse answer;
  answer.envelopes = {envelope(1, me)};
  answer.chain = {link(1)};
  // While the trigger exists each insert into key_store aborts with "disk full", but reads still
  // work, so stored_epochs() can be used in between.
  const auto refuse_keys = [&](bool on) {
    return store->with_repo([&](repo::Repo& repo) {
      return repo.db().exec(on ? "CREATE TRIGGER refuse_keys BEFORE INSERT ON key_store "
                                 "BEGIN SELECT RAISE(ABORT, 'disk full'); END"
                               : "DROP TRIGGER refuse_keys");
    });
  };
  ASSERT_TRUE(refuse_keys(true));
  // Called directly, because checked() would count the expected store failure as a failed test.
  auto failed = install_space_keys(cache, *store, me, kSpace, answer);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "disk full");
  // The second way in, for a key that comes from no server answer, must follow the same rule.
  EXPECT_FALSE(cache.keep_space_key(*store, epochs[2]));
  EXPECT_EQ(cache.latest_epoch(kSpace), std::nullopt);
  EXPECT_TRUE(stored_epochs().empty());

  ASSERT_TRUE(refuse_keys(false));
  auto again = checked(cache, answer);
  ASSERT_TRUE(again) << again.error();
  // Both epochs are reported as new, which they would not be if the failed attempt had left one in
  // the cache.
  EXPECT_EQ(*again, (std::vector<std::int64_t>{0, 1}));
  ASSERT_TRUE(cache.keep_space_key(*store, epochs[2]));
  EXPECT_EQ(cache.latest_epoch(kSpace), 2);
  EXPECT_EQ(stored_epochs(), (std::vector<std::int64_t>{0, 1, 2}));
}

}  // namespace space_keys_test
}  // namespace plumwick::sync
