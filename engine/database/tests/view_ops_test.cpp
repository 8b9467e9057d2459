#include <gtest/gtest.h>

#include <string>

#include "engine/database/edit_frame.h"
#include "engine/database/tests/fixture.h"
#include "engine/database/view_ops.h"

namespace plumwick::db {
namespace view_ops_test {

using testing::prop;

class ViewOpsTest : public testing::DbFixture {
 protected:
  DbSchema schema(const std::string& db = "d") { return *ops::db_schema(*repo, db); }
  // The live views' ids in schema order.
  std::string order(const std::string& db = "d") {
    std::string out;
    for (const DbView& v : schema(db).views) out += (out.empty() ? "" : " ") + v.id;
    return out;
  }
  DbView view(const DbSchema& s, const std::string& id) {
    for (const DbView& v : s.views)
      if (v.id == id) return v;
    ADD_FAILURE() << "no view " << id;
    return {};
  }
  std::int64_t outbox() { return count("SELECT COUNT(*) FROM outbox WHERE doc_id = 'd'"); }
};

TEST_F(ViewOpsTest, CreateViewDefaultsByLayout) {
  make_db("d", {prop("n", "number"), prop("ms", "multi_select"), prop("when", "date"), prop("s", "select"),
                prop("when2", "date")});
  make_db("bare", {prop("ms", "multi_select")});
  const struct Case {
    const char* db;
    const char* type;
    const char* opts;
    std::optional<std::string> group;
    const char* read_type;
  } cases[] = {
      {"d", "calendar", R"({"date":"when","cal":"month"})", std::nullopt, "calendar"},
      {"bare", "calendar", R"({"cal":"month"})", std::nullopt, "calendar"},
      {"d", "timeline", R"({"date":"when","scale":"week"})", std::nullopt, "timeline"},
      {"d", "gallery", R"({"cover":"page_cover","card":"medium"})", std::nullopt, "gallery"},
      {"d", "board", R"({"cover":"none"})", std::string("s"), "board"},
      {"bare", "board", R"({"cover":"none"})", std::nullopt, "board"},  // a multi-select does not group
      {"d", "list", "{}", std::nullopt, "list"},
      {"d", "Board", "{}", std::nullopt, "table"},  // unknown layouts are stored as given and read as tables
  };
  for (const Case& c : cases) {
    auto id = ops::create_view(*repo, c.db, c.type, "V", std::nullopt);
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_EQ(id->size(), 6u);
    const DbView v = view(schema(c.db), *id);
    EXPECT_EQ(json::to_text(json::Value(v.opts)), c.opts) << c.type;
    EXPECT_EQ(v.group ? std::optional<std::string>(v.group->prop) : std::nullopt, c.group) << c.type;
    if (v.group) {
      EXPECT_EQ(v.group->sort, "manual");
      EXPECT_FALSE(v.group->by || v.group->hide_empty || !v.group->hidden.empty() || !v.group->order.empty());
    }
    EXPECT_EQ(v.type, c.read_type);
    EXPECT_EQ(v.name, "V");
    EXPECT_EQ(schema(c.db).views.back().id, *id) << "new views go last";
  }
  const auto stored = ops::db_schema(*repo, "d");
  ASSERT_TRUE(stored);
  auto raw = repo->load_doc_state("d")->value_at(Path{"view", stored->views.back().id, "type"});
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->as_string(), "Board");

  // After a named live view, right after it; after an unknown one, last.
  auto a = ops::create_view(*repo, "d", "table", "after v1", std::string("v1"));
  ASSERT_TRUE(a);
  EXPECT_EQ(schema().views[1].id, *a);
  auto z = ops::create_view(*repo, "d", "table", "", std::string("nope"));
  EXPECT_EQ(schema().views.back().id, *z);
  EXPECT_EQ(ops::create_view(*repo, "missing", "table", "", std::nullopt).error().message, "base de datos missing");
}

TEST_F(ViewOpsTest, DeleteDuplicateAndMove) {
  make_db("d", {prop("n", "number")});
  auto v2 = ops::create_view(*repo, "d", "board", "Two", std::nullopt);
  ASSERT_TRUE(v2);
  ASSERT_TRUE(repo->edit("d", repo::EditOptions::on_page(), [&](Editor& e) {
    e.begin_edit([&] {
      e.push_op(Path{"view", "v1", "filter"}, json::Value(json::Object().set("prop", "n").set("op", "gt").set("v", 1)));
      e.push_op(Path{"view", "v1", "sort"},
                json::Value(json::Array{json::Value(json::Object().set("prop", "n").set("dir", "desc"))}));
    });
  }));
  EXPECT_EQ(order(), "v1 " + *v2);

  // A copy lands between its source and the next view, with the same name and settings.
  auto copy = ops::duplicate_view(*repo, "d", "v1");
  ASSERT_TRUE(copy) << copy.error().message;
  EXPECT_EQ(order(), "v1 " + *copy + " " + *v2);
  DbView want = view(schema(), "v1");
  want.id = *copy;
  want.k = view(schema(), *copy).k;
  EXPECT_EQ(view(schema(), *copy), want);
  // A copy of the last view goes after it with no upper bound.
  auto last = ops::duplicate_view(*repo, "d", *v2);
  ASSERT_TRUE(last);
  EXPECT_EQ(order(), "v1 " + *copy + " " + *v2 + " " + *last);
  EXPECT_EQ(view(schema(), *last).name, "Two");
  EXPECT_EQ(ops::duplicate_view(*repo, "d", "nope").error().message, "vista nope");

  // Moves: without "after" first, after itself last, after another right behind it.
  ASSERT_TRUE(ops::move_view(*repo, "d", *last, std::nullopt));
  EXPECT_EQ(order(), *last + " v1 " + *copy + " " + *v2);
  ASSERT_TRUE(ops::move_view(*repo, "d", *last, *last));
  EXPECT_EQ(order(), "v1 " + *copy + " " + *v2 + " " + *last);
  ASSERT_TRUE(ops::move_view(*repo, "d", "v1", *v2));
  EXPECT_EQ(order(), *copy + " " + *v2 + " v1 " + *last);

  // Unknown ids are refused before anything is written, so no half record
  // appears as a view and no deleted record is left under an unused id.
  const std::int64_t before = outbox();
  EXPECT_EQ(ops::move_view(*repo, "d", "ghost", std::nullopt).error().message, "vista ghost");
  EXPECT_EQ(ops::delete_view(*repo, "d", "ghost").error().message, "vista ghost");
  EXPECT_EQ(ops::delete_view(*repo, "d", "").error().message, "vista ");
  EXPECT_EQ(outbox(), before);
  EXPECT_FALSE(repo->load_doc_state("d")->value_at(Path{"view", "ghost", "k"}));

  ASSERT_TRUE(ops::delete_view(*repo, "d", *last));
  ASSERT_TRUE(ops::delete_view(*repo, "d", *copy));
  ASSERT_TRUE(ops::delete_view(*repo, "d", "v1"));  // two live views: allowed
  EXPECT_EQ(order(), *v2);
  EXPECT_EQ(ops::delete_view(*repo, "d", *v2).error().message, "la última vista no se borra");
  EXPECT_EQ(ops::delete_view(*repo, "d", "ghost").error().message, "la última vista no se borra");
  // A deleted view is gone for the other operations too.
  EXPECT_EQ(ops::duplicate_view(*repo, "d", "v1").error().message, "vista v1");
  EXPECT_EQ(ops::move_view(*repo, "d", "v1", std::nullopt).error().message, "vista v1");
}

TEST_F(ViewOpsTest, UpdateViewReplacesTheWholeRecord) {
  make_db("d", {prop("n", "number")});
  DbView rec = database::new_view("v1", "Renamed", "list", view(schema(), "v1").k);
  rec.sorts = {ViewSort{"n", true}};
  rec.columns = {ViewColumn{"n", false, 120}};
  rec.opts.insert("wrap", true);
  rec.del = true;  // never written
  ASSERT_TRUE(ops::update_view(*repo, "d", rec));
  DbView got = view(schema(), "v1");
  rec.del = false;
  EXPECT_EQ(got, rec);

  // The same record again records nothing.
  const std::int64_t before = outbox();
  ASSERT_TRUE(ops::update_view(*repo, "d", rec));
  EXPECT_EQ(outbox(), before);

  // Fields left out are cleared; without "k" the view sorts before keyed ones.
  auto other = ops::create_view(*repo, "d", "table", "Other", std::nullopt);
  ASSERT_TRUE(other);
  ASSERT_TRUE(ops::update_view(*repo, "d", database::new_view("v1", "", "table", "")));
  got = view(schema(), "v1");
  EXPECT_TRUE(got.sorts.empty() && got.columns.empty() && got.opts.empty());
  EXPECT_EQ(got.k, "");
  EXPECT_EQ(order(), "v1 " + *other);

  // An id with no live view gets the record's fields written under it.
  ASSERT_TRUE(ops::update_view(*repo, "d", database::new_view("fresh", "New", "gallery", "zz")));
  EXPECT_EQ(view(schema(), "fresh").name, "New");
  EXPECT_EQ(order(), "v1 " + *other + " fresh");
}

}  // namespace view_ops_test
}  // namespace plumwick::db
