/*
 * Checks the commands that read databases against pages written straight into the repo, without
 * going through db_op. One test covers the shape of each answer, including what comes back for ids
 * that are missing or of the wrong kind. The other fixes the order in which databases are listed.
 */
#include <gtest/gtest.h>

#include "crdt/database/database_write.h"
#include "desktop/lib/commands.h"
#include "desktop/tests/state_fixture.h"
#include "engine/repo/repo.h"

namespace plumwick::desktop {
namespace db_reads_test {

TEST(DatabaseReads, CommandsAnswerThroughTheEngine) {
  testing::StateFixture fx;
  const std::string account = fx.add_account();
  AccountPtr ws = fx.open(account);
  ASSERT_TRUE(ws->with_repo([](repo::Repo& r) {
    PropDef n;
    n.id = "n";
    n.name = "N";
    n.type = "number";
    n.k = "a1";
    // The marker under "m" is what makes page D a database, and the entry under "schema" gives it
    // property n. Row R is then created with D as its parent, so D has to exist first.
    auto made = r.create_page_doc(store::ParentRef::space(r.personal_space()), "D", 1, [&](Editor& e) {
      e.push_op(Path{"m", "db"}, json::Value(database::db_marker_json(false)));
      e.push_op(Path{"schema", "n"}, json::Value(database::prop_to_json(n)));
    });
    ASSERT_TRUE(made) << made.error().message;
    auto row = r.create_page_doc(store::ParentRef::db("D"), "R", 2,
                                 [&](Editor& e) { e.push_op(Path{"prop", "n"}, json::Value(4)); });
    ASSERT_TRUE(row) << row.error().message;
  }));

  std::shared_ptr<const CommandTable> table = build_command_table();
  // Returns the raw result for the cases that expect a refusal; call builds on it and treats a
  // refusal as a failure.
  const auto answer_of = [&](const char* name, json::Object args) -> CommandResult {
    args.insert("account", json::Value(account));
    const CommandTable::Entry* entry = table->find(name);
    EXPECT_TRUE(entry && entry->handler) << name;
    const json::Value value(std::move(args));
    Call c{*fx.st, name, Args(name, value)};
    return entry->handler(c);
  };
  const auto call = [&](const char* name, json::Object args) -> json::Value {
    CommandResult r = answer_of(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error().message;
    return r ? *r : json::Value();
  };
  // Page D was never given a title, so it is listed with an empty one.
  EXPECT_EQ(json::to_text(call("databases", {})), R"([{"id":"D","title":""}])");
  EXPECT_TRUE(call("db_schema", {{"db", "D"}})["props"].is_array());
  // R exists, but as a row and not as a database, so the answer is null and not an error.
  EXPECT_TRUE(call("db_schema", {{"db", "R"}}).is_null());
  const json::Value row = call("db_row", {{"row", "R"}});
  EXPECT_EQ(row["row"]["id"], json::Value("R"));
  EXPECT_TRUE(row["db"]["props"].is_array());
  // Not a row of a database: both members null.
  for (const char* id : {"D", "nothing"})
    EXPECT_EQ(json::to_text(call("db_row", {{"row", id}})), R"({"row":null,"db":null})") << id;

  const json::Value answer = call("db_query", {{"query", json::Object{{"db", "D"}}}});
  EXPECT_EQ(answer["total"], json::Value(1));
  ASSERT_TRUE(answer["rows"].is_array());
  EXPECT_EQ(answer["rows"].as_array()->at(0)["id"], json::Value("R"));
  EXPECT_TRUE(answer["groups"].is_null());
  EXPECT_TRUE(answer["computedTypes"].is_object());
  // A well-formed query for an unknown database answers null. The queries below differ: a "db"
  // that is absent or is a number is refused with an error.
  EXPECT_TRUE(call("db_query", {{"query", json::Object{{"db", "missing"}}}}).is_null());
  for (const json::Value& query : {json::Value(json::Object{}), json::Value(json::Object{{"db", 5}})}) {
    CommandResult refused = answer_of("db_query", {{"query", query}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "missing db");
  }
}

TEST(DatabaseReads, DatabasesAreListedByLowerCasedTitle) {
  testing::StateFixture fx;
  const std::string account = fx.add_account();
  AccountPtr ws = fx.open(account);
  ASSERT_TRUE(ws->with_repo([](repo::Repo& r) {
    int n = 0;
    for (const char* title : {"beta", "Zebra", "alpha2", "", "Alpha", "Éclair", "apple"}) {
      // The ids follow the creation order, D0 for "beta" to D6 for "apple", which differs from the
      // expected order, so a list in creation order would fail.
      const std::string id = "D" + std::to_string(n++);
      auto made = r.create_page_doc(store::ParentRef::space(r.personal_space()), id, n, [&](Editor& e) {
        e.push_op(Path{"m", "db"}, json::Value(database::db_marker_json(false)));
      });
      ASSERT_TRUE(made) << made.error().message;
      ASSERT_TRUE(r.set_title(id, title));
    }
  }));
  std::shared_ptr<const CommandTable> table = build_command_table();
  json::Value args(json::Object{{"account", account}});
  Call c{*fx.st, "databases", Args("databases", args)};
  CommandResult r = table->find("databases")->handler(c);
  ASSERT_TRUE(r);
  std::vector<std::string> titles;
  for (const json::Value& e : *r->as_array()) titles.emplace_back(*e["title"].as_string());
  // Comparing without lower-casing would put "Zebra" ahead of "alpha2", "apple" and "beta".
  // "Éclair" comes last because é sorts after z by code point, not beside e as in a dictionary.
  EXPECT_EQ(titles, (std::vector<std::string>{"", "Alpha", "alpha2", "apple", "beta", "Zebra", "Éclair"}));
}

}  // namespace db_reads_test
}  // namespace plumwick::desktop
