#include <gtest/gtest.h>

#include "engine/repo/tests/fixture.h"

namespace plumwick::repo::testing {
namespace reproject_test {

class ReprojectTest : public RepoTest {
 protected:
  PropDef relation(std::string id, std::string db, std::optional<std::string> twin) {
    PropDef p;
    p.id = p.name = std::move(id);
    p.type = "relation";
    p.cfg.set("db", std::move(db));
    if (twin) p.cfg.set("twin", *twin);
    return p;
  }
  void make_db(const std::string& id, const std::vector<PropDef>& props) {
    auto r = repo->create_page_doc(store::ParentRef::space(repo->personal_space()), id, wall, [&](Editor& e) {
      e.push_op(Path{"m", "db"}, json::Value(database::db_marker_json(false)));
      for (const PropDef& p : props) e.push_op(Path{"schema", p.id}, json::Value(database::prop_to_json(p)));
    });
    ASSERT_TRUE(r) << r.error().message;
  }
  void make_row(const std::string& db, const std::string& id) {
    ASSERT_TRUE(repo->create_page_doc(store::ParentRef::db(db), id, wall, nullptr));
  }
  void set(const std::string& page, Path path, json::Value v) {
    auto r = repo->edit(page, EditOptions::on_page(), [&](Editor& e) { e.push_op(std::move(path), std::move(v)); });
    ASSERT_TRUE(r) << r.error().message;
  }
  const json::Value* value(const std::string& page, const Path& path) {
    const DocState* s = repo->load_doc_state(page);
    return s ? s->get(path) : nullptr;
  }
};

TEST_F(ReprojectTest, TwinsBackLinksAndUniqueIds) {
  PropDef uid;
  uid.id = uid.name = "U";
  uid.type = "unique_id";
  make_db("D", {relation("P", "T", "W"), relation("X", "T", std::nullopt), relation("Y", "T", std::string("other")),
                relation("Z", "page", std::nullopt), uid});
  make_db("T", {relation("W", "D", "P"), relation("Q2", "D", "X"), relation("Q3", "D", "Y")});
  make_row("D", "d1");
  make_row("D", "d2");
  make_row("D", "d3");
  make_row("T", "t1");
  make_row("T", "t2");
  set("d1", {"prop", "P", "t1"}, true);
  set("d1", {"prop", "P", "ghost"}, true);  // not a row of T
  set("t1", {"prop", "W", "d3"}, true);
  set("t2", {"prop", "W", "d1"}, true);
  set("d1", {"prop", "U"}, 5);
  set("d3", {"prop", "U"}, 5);
  set("d2", {"prop", "U"}, 0);
  // t2 was last edited 299,999 ms before the repair, the rest earlier.
  wall += 1;
  set("t2", {"prop", "note"}, "x");
  wall += 299'999;

  repo->mark_db_dirty("D");
  auto made = repo->reproject_dirty_databases();
  ASSERT_TRUE(made) << made.error().message;
  // X adopts Q2 (Y keeps its own twin); d3 gains t1 and t1 gains d1, while
  // d1's link to the recent t2 waits; d2 and d3 are numbered after the
  // largest number, in (creation time, id) order.
  EXPECT_EQ(*made, 5u);
  auto schema = database::schema_of(*repo->load_doc_state("D"));
  ASSERT_TRUE(schema);
  for (const PropDef& p : schema->props) {
    if (p.id == "X") {
      EXPECT_EQ(json::to_text(json::Value(p.cfg)), R"({"db":"T","twin":"Q2"})");
    }
    if (p.id == "Y") {
      EXPECT_EQ(prop_cfg::twin(p), std::optional<std::string_view>("other"));
    }
  }
  EXPECT_NE(value("t1", {"prop", "W", "d1"}), nullptr);
  EXPECT_NE(value("d3", {"prop", "P", "t1"}), nullptr);
  EXPECT_EQ(value("d1", {"prop", "P", "t2"}), nullptr);
  EXPECT_EQ(repo->dirty_dbs(), (std::set<std::string>{"D"}));
  EXPECT_EQ(json::to_text(*value("d1", {"prop", "U"})), "5");
  EXPECT_EQ(json::to_text(*value("d2", {"prop", "U"})), "6");
  EXPECT_EQ(json::to_text(*value("d3", {"prop", "U"})), "7");

  // Once settled, the waiting back-link is written and nothing else.
  wall += 300'000;
  made = repo->reproject_dirty_databases();
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, 1u);
  EXPECT_NE(value("d1", {"prop", "P", "t2"}), nullptr);
  EXPECT_TRUE(repo->dirty_dbs().empty());
  // Nothing of a page that is not a database.
  made = repo->reproject_database("d1");
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, 0u);
}

}  // namespace reproject_test
}  // namespace plumwick::repo::testing
