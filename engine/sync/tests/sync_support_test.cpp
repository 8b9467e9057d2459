/*
 * Checks how server addresses are filtered and how the notices and the account's own record are
 * read from JSON text in a repo's key-value store. The directory tests plant raw text through the
 * fixture and read it back through the directory functions, which pins the accepted forms apart
 * from the code that writes them. Each test gets its own fixture object, and so a fresh repo in
 * its own folder.
 */
#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"
#include "engine/repo/repo.h"
#include "engine/store/kv.h"
#include "engine/sync/directory.h"
#include "engine/sync/server_urls.h"

namespace plumwick {
namespace sync_support_test {

TEST(ServerUrls, KeepsNewHttpsAddressesWithoutTrailingSlashes) {
  const std::vector<std::string> known = {"https://a.example", "https://known.example"};
  EXPECT_EQ(transport::new_server_urls({"https://b.example//", "http://plain.example", "", "///",
                                        "https://known.example/", "HTTPS://upper.example", "https://b.example"},
                                       known),
            (std::vector<std::string>{"https://b.example"}));
  EXPECT_TRUE(transport::new_server_urls({}, known).empty());
}

class DirectoryTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests may use `repo` without
  // checking it.
  void SetUp() override {
    auto r = repo::Repo::open(dir.path() / "acct", std::nullopt, std::string("Personal"));
    ASSERT_TRUE(r) << r.error().message;
    repo = std::move(*r);
  }
  // Writes the raw key, prefix included, past the directory functions, so that a test can store
  // malformed text.
  void store(std::string_view name, std::string_view value) {
    EXPECT_TRUE(repo->kv_set("sync2." + std::string(name), std::string(value)));
  }

  // Declared before `repo` so that it is destroyed after it: the folder outlasts the open store.
  testing::TempDir dir;
  std::unique_ptr<repo::Repo> repo;
};

TEST_F(DirectoryTest, NoticesReadInBothFormsAndWriteBackInOrder) {
  EXPECT_TRUE(directory::inbox_items(*repo).empty());
  // The first notice is an object with its fields out of order, an unknown field and no read flag;
  // the second is an array in the order id, from, at, payload, read.
  store("inbox.items",
        R"([{"payload":{"t":"x"},"at":5,"from":"u1","id":2,"extra":1},[3,"u2",6,{"t":"y"},true]] )");
  auto items = directory::inbox_items(*repo);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, 2);
  EXPECT_EQ(items[0].from, "u1");
  EXPECT_FALSE(items[0].read);
  EXPECT_TRUE(items[1].read);
  EXPECT_EQ(items[1].payload, json::Value(json::Object{{"t", "y"}}));

  items[0].read = true;
  ASSERT_TRUE(directory::inbox_items_put(*repo, items));
  // Both notices come back as objects with one fixed field order, and the unknown `extra` is gone.
  EXPECT_EQ(store::sync_kv_get(repo->db(), "inbox.items"),
            R"([{"id":2,"from":"u1","at":5,"payload":{"t":"x"},"read":true},)"
            R"({"id":3,"from":"u2","at":6,"payload":{"t":"y"},"read":true}])");
  EXPECT_EQ(directory::inbox_items(*repo), items);
}

TEST_F(DirectoryTest, UnreadableNoticesCountAsNone) {
  // One bad notice empties the whole list. The cases are broken JSON, an object in place of the
  // list, a missing payload, a fractional id, a short array and a null payload.
  for (std::string_view bad : {R"(not json)", R"({"id":1})", R"([{"id":1,"from":"u","at":2}])",
                               R"([{"id":1.5,"from":"u","at":2,"payload":{}}])", R"([[1,"u",2]])",
                               R"([{"id":1,"from":"u","at":2,"payload":null}])"}) {
    store("inbox.items", bad);
    EXPECT_TRUE(directory::inbox_items(*repo).empty()) << bad;
  }
}

TEST_F(DirectoryTest, StoresAtMostThreeHundredNotices) {
  std::vector<directory::Notice> many(320);
  // Ids run from 0 to 319; the last one kept is 299, so the limit cuts from the end of the list.
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = {static_cast<std::int64_t>(i), "u", 1, json::Object{}, false};
  ASSERT_TRUE(directory::inbox_items_put(*repo, many));
  auto back = directory::inbox_items(*repo);
  ASSERT_EQ(back.size(), directory::kStoredNotices);
  EXPECT_EQ(back.back().id, 299);
}

TEST_F(DirectoryTest, OwnRecord) {
  EXPECT_FALSE(directory::me_state(*repo));
  struct Case {
    std::string_view stored;
    bool readable;
    std::optional<std::string> username;
  };
  // Both an object and an array, with the name first, are readable, and a missing or null name
  // still counts as a record. A name of the wrong type makes the record unreadable, as broken JSON
  // does.
  for (const Case& c : std::vector<Case>{{"{}", true, std::nullopt},
                                         {"[]", true, std::nullopt},
                                         {R"({"username":null})", true, std::nullopt},
                                         {R"({"username":"ana","nextChangeAt":9,"supported":true})", true, "ana"},
                                         {R"(["bo",null])", true, "bo"},
                                         {R"({"username":3})", false, std::nullopt},
                                         {"nope", false, std::nullopt}}) {
    store("h2.me", c.stored);
    auto m = directory::me_state(*repo);
    // Stops at the first mismatch and prints the stored text, so the failing row can be told.
    ASSERT_EQ(m.has_value(), c.readable) << c.stored;
    if (m) {
      EXPECT_EQ(m->username, c.username) << c.stored;
    }
  }
}

}  // namespace sync_support_test
}  // namespace plumwick
