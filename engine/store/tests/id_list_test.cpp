// Rows of many ids read in one statement (id_list.h): the same rows the
// one-by-one reads give, whatever characters the ids hold.
#include "engine/store/id_list.h"

#include <gtest/gtest.h>

#include <set>

#include "engine/store/docs.h"
#include "engine/store/kv.h"
#include "engine/store/shares.h"
#include "engine/store/tests/fixture.h"

namespace plumwick::store {
namespace id_list_test {

using testing::StoreTest;

// Ids that a JSON array must carry exactly: quotes, backslashes, control
// characters, characters beyond ASCII and beyond U+FFFF, an empty id.
const std::vector<std::string> kIds = {"plain", "with \"quotes\"", "back\\slash", "tab\tand\nline",
                                       "ñandú", "astral \xF0\x9F\x98\x80", ""};

TEST_F(StoreTest, RowsOfManyIdsReadInOneStatementAreTheOneByOneRows) {
  std::vector<std::string> asked = kIds;
  asked.push_back("absent");
  for (std::size_t i = 0; i < kIds.size(); ++i) {
    const std::string& id = kIds[i];
    ASSERT_TRUE(kv_set(db(), "fam." + id, "v" + std::to_string(i)));
    ASSERT_TRUE(insert_doc_at(db(), id, "space-" + std::to_string(i % 2), "page", static_cast<std::int64_t>(i)));
    ASSERT_TRUE(replace_doc_shares(db(), id, {{id, "u1", "edit", "me", 5}, {id, "u2", "read", "me", 6}}));
  }
  // Entries of another family, and an id that is only a prefix of another.
  ASSERT_TRUE(kv_set(db(), "other.plain", "x"));
  ASSERT_TRUE(kv_set(db(), "fam.plainer", "x"));
  ASSERT_TRUE(insert_doc(db(), "plainer", "space-0", "page"));

  // Asked for more ids than the family holds, and for fewer.
  for (const std::vector<std::string>& few : {asked, std::vector<std::string>{"plain", "", "absent"}}) {
    auto entries = kv_of_ids(db(), "fam.", few);
    ASSERT_TRUE(entries) << entries.error().message;
    std::set<std::string> found;
    for (const auto& [id, value] : *entries) {
      EXPECT_EQ(kv_get(db(), "fam." + id), value) << id;
      EXPECT_TRUE(found.insert(id).second) << id;
    }
    std::set<std::string> present;
    for (const std::string& id : few)
      if (kv_get(db(), "fam." + id)) present.insert(id);
    EXPECT_EQ(found, present);
  }
  auto entries = kv_of_ids(db(), "fam.", asked);
  ASSERT_TRUE(entries) << entries.error().message;
  auto metas = doc_metas_of(db(), asked);
  ASSERT_TRUE(metas) << metas.error().message;
  auto shares = doc_shares_of(db(), asked);
  ASSERT_TRUE(shares) << shares.error().message;
  EXPECT_EQ(entries->size(), kIds.size());
  EXPECT_EQ(metas->size(), kIds.size());
  EXPECT_EQ(shares->size(), kIds.size());
  for (const auto& [id, value] : *entries) EXPECT_EQ(kv_get(db(), "fam." + id), value) << id;
  for (const std::string& id : asked) {
    SCOPED_TRACE(id);
    const auto one = doc_meta(db(), id);
    const auto many = metas->find(id);
    ASSERT_EQ(one.has_value(), many != metas->end());
    if (one) {
      EXPECT_EQ(many->second.space_id, one->space_id);
      EXPECT_EQ(many->second.key_ver, one->key_ver);
      EXPECT_EQ(many->second.kind, one->kind);
    }
    const auto rows = query_doc_shares(db(), ShareScope::document, id);
    const auto held = shares->find(id);
    EXPECT_EQ(held == shares->end() ? std::vector<DocShareRow>{} : held->second, rows);
  }
  EXPECT_TRUE(kv_of_ids(db(), "fam.", {})->empty());
}

TEST_F(StoreTest, ARowInsertedAtAKeyVersionIsTheRowRaisedToIt) {
  for (const std::int64_t v : {std::int64_t{-3}, std::int64_t{0}, std::int64_t{7}}) {
    SCOPED_TRACE(v);
    const std::string a = "a" + std::to_string(v), b = "b" + std::to_string(v);
    ASSERT_TRUE(insert_doc_at(db(), a, "s", "page", v));
    ASSERT_TRUE(insert_doc(db(), b, "s", "page"));
    ASSERT_TRUE(raise_key_ver(db(), b, v));
    EXPECT_EQ(doc_meta(db(), a)->key_ver, doc_meta(db(), b)->key_ver);
  }
  EXPECT_FALSE(insert_doc_at(db(), "a7", "s", "page", 9));  // a row that exists stays
  EXPECT_EQ(doc_meta(db(), "a7")->key_ver, 7);
}

}  // namespace id_list_test
}  // namespace plumwick::store
