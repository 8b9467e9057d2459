// Identity keys pinned on first use: a different key waits as a pending
// change until accepted, earlier pins are kept in order, and the verified
// mark counts only while it equals the pin.
#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"
#include "engine/crypto/primitives.h"
#include "engine/repo/repo.h"
#include "engine/sync/account/account_store.h"
#include "engine/sync/keys/sync_kv.h"
#include "engine/sync/keys/tofu.h"

namespace plumwick::sync::tofu {
namespace trust_test {

using proto::TrustState;

// Each test starts with an empty repo, so no pin, pending key or mark carries over between tests.
class Trust : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = repo::Repo::open(dir.path() / "w", crypto::random_secret<32>(), std::string("Personal"));
    ASSERT_TRUE(r) << r.error().message;
    store = std::make_shared<account::LockedRepo>(std::move(*r));
  }
  std::vector<Seen> observe_all(const std::vector<std::string>& keys) {
    std::vector<Seen> out;
    for (const std::string& k : keys) out.push_back(observe(*store, "u", k));
    return out;
  }
  // Reads the stored mark itself, since state_of gives "trusted" both for a missing mark and for
  // one that differs from the pin.
  std::optional<std::string> mark() { return kv::get(*store, kv::sync_key("tofu?", "u")); }

  plumwick::testing::TempDir dir;
  std::shared_ptr<account::LockedRepo> store;
};

TEST_F(Trust, AChangedKeyWaitsUntilAccepted) {
  EXPECT_EQ(state_of(*store, "u"), TrustState::trusted);
  EXPECT_EQ(observe_all({"A", "A"}), (std::vector<Seen>{Seen::first, Seen::known}));
  EXPECT_EQ(pending_get(*store, "u"), std::nullopt);
  set_verified(*store, "u", true);
  EXPECT_EQ(state_of(*store, "u"), TrustState::verified);

  // Seeing B a second time does not make it trusted; only accept_change does.
  EXPECT_EQ(observe_all({"B", "B"}), (std::vector<Seen>{Seen::changed, Seen::changed}));
  EXPECT_EQ(pending_get(*store, "u"), "B");
  EXPECT_EQ(pin_get(*store, "u"), "A");
  // The mark still equals the pin A, but a pending change outranks it.
  EXPECT_EQ(state_of(*store, "u"), TrustState::changed);
  // The pinned key seen again: the change is forgotten, the mark counts again.
  EXPECT_EQ(observe(*store, "u", "A"), Seen::known);
  EXPECT_EQ(pending_get(*store, "u"), std::nullopt);
  EXPECT_EQ(state_of(*store, "u"), TrustState::verified);

  // With nothing pending the call returns nothing and A stays the pin.
  EXPECT_EQ(accept_change(*store, "u"), std::nullopt);
  EXPECT_EQ(pin_get(*store, "u"), "A");
  (void)observe(*store, "u", "B");
  EXPECT_EQ(accept_change(*store, "u"), "B");
  EXPECT_EQ(pin_get(*store, "u"), "B");
  EXPECT_EQ(pending_get(*store, "u"), std::nullopt);
  // The mark was given to A, so it must not pass to B.
  EXPECT_EQ(mark(), std::nullopt);
  EXPECT_EQ(state_of(*store, "u"), TrustState::trusted);
  EXPECT_EQ(known_keys(*store, "u"), (std::vector<std::string>{"B", "A"}));

  (void)observe(*store, "u", "C");
  (void)accept_change(*store, "u");
  // B was the pin when C was accepted, so it joins behind A, oldest first.
  EXPECT_EQ(history_get(*store, "u"), (std::vector<std::string>{"A", "B"}));
  // Back to A: only a repeat of the last earlier pin is dropped.
  (void)observe(*store, "u", "A");
  (void)accept_change(*store, "u");
  EXPECT_EQ(history_get(*store, "u"), (std::vector<std::string>{"A", "B", "C"}));
  (void)observe(*store, "u", "C");
  (void)accept_change(*store, "u");
  // A now stands twice, because B and C lie between its two entries.
  EXPECT_EQ(history_get(*store, "u"), (std::vector<std::string>{"A", "B", "C", "A"}));
  // Sets up a history that already ends with the current pin, as if an accept had written the
  // history but not yet the pin. Accepting D appends B again, and A,B,B shrinks to A,B.
  ASSERT_TRUE(kv::set(*store, kv::sync_key("tofu~", "u"), std::string("A,B")));
  ASSERT_TRUE(kv::set(*store, kv::sync_key("tofu.", "u"), std::string("B")));
  (void)observe(*store, "u", "D");
  (void)accept_change(*store, "u");
  EXPECT_EQ(history_get(*store, "u"), (std::vector<std::string>{"A", "B"}));
}

TEST_F(Trust, TheVerifiedMarkNeedsAPin) {
  set_verified(*store, "u", true);
  // Without a pin there is nothing to copy, so no mark is written.
  EXPECT_EQ(mark(), std::nullopt);
  (void)observe(*store, "u", "A");
  set_verified(*store, "u", true);
  EXPECT_EQ(mark(), "A");
  set_verified(*store, "u", false);
  EXPECT_EQ(mark(), std::nullopt);
  EXPECT_FALSE(observe_user(*store, "me", "OWN", "me", "OTHER"));
  EXPECT_TRUE(observe_user(*store, "me", "OWN", "me", "OWN"));
  // Neither the wrong nor the right own key was pinned; both were only compared.
  EXPECT_EQ(pin_get(*store, "me"), std::nullopt);
  // B is refused and left pending; seeing A next matches the pin and clears it.
  EXPECT_FALSE(observe_user(*store, "me", "OWN", "u", "B"));
  EXPECT_TRUE(observe_user(*store, "me", "OWN", "u", "A"));
}

}  // namespace trust_test
}  // namespace plumwick::sync::tofu
