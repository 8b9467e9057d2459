/*
 * Checks how invitation rows and their sealed secrets are written, replaced and read back on a
 * real database. store_invite writes one row and, when it gets one, a secret, while
 * replace_invites swaps the whole list of one space. Secrets sit in key_store, apart from the
 * rows, so each test looks at both sides.
 */
#include "engine/store/invites.h"

#include "engine/store/tests/fixture.h"

namespace plumwick::store {
namespace invites_test {

InviteRow invite(std::string id, std::string space, std::optional<std::string> label = std::nullopt) {
  InviteRow r;
  r.id = std::move(id);
  r.space_id = std::move(space);
  r.role = "editor";
  r.created_by = "u";
  r.created_at = 1;
  r.expires_at = 2;
  r.max_uses = 3;
  r.label = std::move(label);
  return r;
}

class InvitesTest : public testing::StoreTest {
 protected:
  // Keyed by id, so comparisons do not depend on the order in which list_invites returns the rows.
  std::map<std::string, std::optional<std::string>> labels(const std::string& space) {
    std::map<std::string, std::optional<std::string>> out;
    for (const auto& i : list_invites(db(), space)) out[i.id] = i.label;
    return out;
  }
};

TEST_F(InvitesTest, StoresTheRowWithItsSealedSecret) {
  InviteRow r = invite("i1", "s1", "mi etiqueta");
  r.page_id = "p";
  r.revoked_at = 9;
  ASSERT_TRUE(store_invite(db(), r, Bytes{1, 2}));
  EXPECT_EQ(list_invites(db(), "s1"), std::vector<InviteRow>{r});
  EXPECT_EQ(invite_secret_row(db(), "i1"), (Bytes{1, 2}));
  EXPECT_EQ(invite_label("i1"), "invite|i1|0");

  // Again under the same id: both replaced. Without a secret: only the row.
  ASSERT_TRUE(store_invite(db(), invite("i1", "s1"), Bytes{3}));
  EXPECT_EQ(invite_secret_row(db(), "i1"), Bytes{3});
  ASSERT_TRUE(store_invite(db(), invite("i2", "s1"), std::nullopt));
  EXPECT_EQ(invite_secret_row(db(), "i2"), std::nullopt);

  // A secret that cannot be stored takes its invitation with it.
  sql("CREATE TRIGGER no_secret BEFORE INSERT ON key_store BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_FALSE(store_invite(db(), invite("i3", "s1"), Bytes{4}));
  EXPECT_EQ(labels("s1").count("i3"), 0u);
}

TEST_F(InvitesTest, ReplacementKeepsLocalLabels) {
  ASSERT_TRUE(store_invite(db(), invite("keep", "s1", "local"), std::nullopt));
  ASSERT_TRUE(store_invite(db(), invite("blank", "s1", "local"), std::nullopt));
  ASSERT_TRUE(store_invite(db(), invite("dropped", "s1"), Bytes{5}));
  ASSERT_TRUE(store_invite(db(), invite("other", "s2", "x"), std::nullopt));
  InviteRow used = invite("keep", "s1");
  used.uses = 2;
  // "keep" arrives without a label and holds on to "local"; "blank" arrives with an empty label,
  // which counts as one and overwrites it; "dropped" is not in the new list, so its row goes.
  ASSERT_TRUE(replace_invites(db(), "s1", {used, invite("blank", "s1", ""), invite("new", "s1")}));
  auto l = labels("s1");
  EXPECT_EQ(l, (std::map<std::string, std::optional<std::string>>{
                   {"keep", "local"}, {"blank", ""}, {"new", std::nullopt}}));
  // The map would merge rows that share an id, so the rows themselves are counted too.
  EXPECT_EQ(list_invites(db(), "s1").size(), 3u);
  EXPECT_EQ(invite_secret_row(db(), "dropped"), Bytes{5});  // secrets are not deleted

  ASSERT_TRUE(replace_invites(db(), "s1", {}));
  EXPECT_TRUE(list_invites(db(), "s1").empty());
  // Replacing the list of s1, even with nothing, leaves the rows of s2 in place.
  EXPECT_EQ(list_invites(db(), "s2").size(), 1u);
}

}  // namespace invites_test
}  // namespace plumwick::store
