/*
 * Checks which server addresses are taken over as new, and how the directory records in the
 * repository's key-value store are read and written. The record tests plant raw text through the
 * fixture's store, read it with the directory functions, then write with those functions and
 * compare the exact text kept. Unreadable text is expected to read as nothing instead of raising
 * an error, and long lists come back cut to a fixed length.
 */
#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"
#include "engine/repo/repo.h"
#include "engine/store/kv.h"
#include "engine/sync/teams/directory_records.h"
#include "engine/sync/base/server_urls.h"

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
  void SetUp() override {
    auto r = repo::Repo::open(dir.path() / "acct", std::nullopt, std::string("Personal"));
    ASSERT_TRUE(r) << r.error().message;
    repo = std::move(*r);
  }
  // Takes the name without its "sync2." prefix, the same short form that sync_kv_get is given when
  // a test reads the raw text back.
  void store(std::string_view name, std::string_view value) {
    EXPECT_TRUE(repo->kv_set("sync2." + std::string(name), std::string(value)));
  }

  testing::TempDir dir;
  std::unique_ptr<repo::Repo> repo;
};

// A notice may be an object or an array in the order id, from, at, payload, read. Unknown fields
// are ignored, a missing "read" means unread, and white space after the list is harmless. Writing
// turns both forms into objects with a fixed field order, so the exact text can be compared.
TEST_F(DirectoryTest, NoticesReadInBothFormsAndWriteBackInOrder) {
  EXPECT_TRUE(directory::inbox_items(*repo).empty());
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
  EXPECT_EQ(store::sync_kv_get(repo->db(), "inbox.items"),
            R"([{"id":2,"from":"u1","at":5,"payload":{"t":"x"},"read":true,"verified":false},)"
            R"({"id":3,"from":"u2","at":6,"payload":{"t":"y"},"read":true,"verified":false}])");
  EXPECT_EQ(directory::inbox_items(*repo), items);
}

// The payload is required in both forms and may not be null, and an id must be a whole number, so
// 1.5 is refused.
TEST_F(DirectoryTest, UnreadableNoticesCountAsNone) {
  for (std::string_view bad : {R"(not json)", R"({"id":1})", R"([{"id":1,"from":"u","at":2}])",
                               R"([{"id":1.5,"from":"u","at":2,"payload":{}}])", R"([[1,"u",2]])",
                               R"([{"id":1,"from":"u","at":2,"payload":null}])"}) {
    store("inbox.items", bad);
    EXPECT_TRUE(directory::inbox_items(*repo).empty()) << bad;
  }
}

// The front of the list is what survives: of ids 0 to 319, those from 0 to 299 come back.
TEST_F(DirectoryTest, StoresAtMostThreeHundredNotices) {
  std::vector<directory::Notice> many(320);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = {static_cast<std::int64_t>(i), "u", 1, json::Object{}, false};
  ASSERT_TRUE(directory::inbox_items_put(*repo, many));
  auto back = directory::inbox_items(*repo);
  ASSERT_EQ(back.size(), directory::kStoredNotices);
  EXPECT_EQ(back.back().id, 299);
}

// A record without a name is still a record, so "{}" and "[]" are readable, while a name of the
// wrong type makes the whole record unreadable. In the array form the name comes first.
TEST_F(DirectoryTest, OwnRecord) {
  EXPECT_FALSE(directory::me_state(*repo));
  struct Case {
    std::string_view stored;
    bool readable;
    std::optional<std::string> username;
  };
  for (const Case& c : std::vector<Case>{{"{}", true, std::nullopt},
                                         {"[]", true, std::nullopt},
                                         {R"({"username":null})", true, std::nullopt},
                                         {R"({"username":"ana","nextChangeAt":9,"supported":true})", true, "ana"},
                                         {R"(["bo",null])", true, "bo"},
                                         {R"({"username":3})", false, std::nullopt},
                                         {"nope", false, std::nullopt}}) {
    store("h2.me", c.stored);
    auto m = directory::me_state(*repo);
    ASSERT_EQ(m.has_value(), c.readable) << c.stored;
    if (m) {
      EXPECT_EQ(m->username, c.username) << c.stored;
    }
  }
}

TEST_F(DirectoryTest, StoredRecordsReadWholeOrNotAtAll) {
  const std::string req =
      R"({"requestId":"i","spaceId":"s","userId":"u","username":null,"at":1,"role":"editor","state":"pending","verified":true})";
  const std::string mine = R"({"requestId":"i","spaceId":"s","title":"T","at":1,"state":"pending"})";
  struct Case {
    std::string name, value;
    std::size_t requests, own;
  };
  // The last case cuts the five characters "true}" off the record and closes it with a text value,
  // so only the type of "verified" is wrong.
  for (const Case& c : std::vector<Case>{{"whole", "[" + req + "]", 1, 0},
                                         {"text after the list", "[" + req + "] x", 0, 0},
                                         {"a record of another kind", "[" + mine + "]", 0, 0},
                                         {"not a list", req, 0, 0},
                                         {"verified as text", "[" + req.substr(0, req.size() - 5) + R"("yes"}])", 0, 0}}) {
    store("h2.req.s", c.value);
    EXPECT_EQ(directory::join_requests_get(*repo, "s").size(), c.requests) << c.name;
  }
  for (const std::string& bad : {"[" + mine + "],", "[" + req + "]", std::string("{}")}) {
    store("h2.myreq", bad);
    EXPECT_TRUE(directory::my_requests_get(*repo).empty()) << bad;
  }

  // Of the 60 requests the first 50 are kept, "i0" to "i49".
  std::vector<proto::MyReq> many;
  for (int i = 0; i < 60; ++i) many.push_back({"i" + std::to_string(i), "s", "T", i, "pending"});
  ASSERT_TRUE(directory::my_request_put(*repo, many));
  auto kept = directory::my_requests_get(*repo);
  ASSERT_EQ(kept.size(), directory::kStoredOwnRequests);
  EXPECT_EQ(kept.back().request_id, "i49");
  // Writing an empty list removes the entry instead of storing "[]"; the join requests of a space
  // below behave the same way.
  ASSERT_TRUE(directory::my_request_put(*repo, {}));
  EXPECT_FALSE(store::sync_kv_get(repo->db(), "h2.myreq"));
  ASSERT_TRUE(directory::requests_put(*repo, "s", {}));
  EXPECT_FALSE(store::sync_kv_get(repo->db(), "h2.req.s"));

  // A stored name is checked against the name rule again on reading, so an entry with a capital, a
  // reserved word or two dots in a row reads as no name.
  for (const auto& [stored, read] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"ana.b", "ana.b"}, {"Ana", std::nullopt}, {"admin", std::nullopt}, {"a..b", std::nullopt}}) {
    store("h2.uname.u", stored);
    EXPECT_EQ(directory::uname_get(*repo, "u"), read) << stored;
  }

  ASSERT_TRUE(directory::code_put(*repo, "inv", proto::Code{"ABCD2345", 9, "https://s"}));
  EXPECT_EQ(store::sync_kv_get(repo->db(), "h2.code.inv"), R"({"code":"ABCD2345","expiresAt":9,"server":"https://s"})");
  ASSERT_TRUE(directory::code_put(*repo, "inv", std::nullopt));
  EXPECT_FALSE(store::sync_kv_get(repo->db(), "h2.code.inv"));

  // A missing name is written out as null, not left out of the record.
  ASSERT_TRUE(directory::me_put(*repo, directory::Mine{std::nullopt, 5, true}));
  EXPECT_EQ(store::sync_kv_get(repo->db(), "h2.me"), R"({"username":null,"nextChangeAt":5,"supported":true})");
}

}  // namespace sync_support_test
}  // namespace plumwick
