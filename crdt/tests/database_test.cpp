/*
 * Feeds hand-made registers, field maps and JSON values to the readers of the database layer and
 * checks the schema, views, row values and dates that come back. State is built by applying one
 * change per register, so the order of a list decides which write wins. Much of the input is
 * malformed on purpose: the readers are expected to drop or default the bad part and keep the
 * rest. The writer tests compare exact JSON text, so key order and omitted defaults are part of
 * what is checked.
 */
#include <gtest/gtest.h>

#include "crdt/database/database.h"
#include "crdt/page/doc_state.h"
#include "crdt/tests/doc_test_util.h"

namespace plumwick {
namespace database_test {

using test::change_of;
using test::kA;
using test::set_op;

// The result is dereferenced unchecked, so the literal must be valid JSON.
json::Value parse(std::string_view text) { return *json::parse(text); }

// Applies each pair as its own change, with counter and lamport both counting 1, 2, 3 and so on. A
// later pair for the same path therefore replaces an earlier one, which is how a test writes a
// register and then clears it.
DocState with_registers(std::vector<std::pair<Path, json::Value>> regs) {
  DocState s("db1");
  std::int64_t n = 0;
  for (auto& [p, v] : regs) {
    ++n;
    s.apply_change(change_of(kA, n, n, {set_op(p, v)}));
  }
  return s;
}

std::vector<std::string> prop_ids(const DbSchema& s) {
  std::vector<std::string> out;
  for (const PropDef& p : s.props) out.push_back(p.id);
  return out;
}

// A schema register alone does not make a database: the m/db marker must be there, and it must be
// an object, so the value true is refused.
TEST(DbSchema, NotADatabase) {
  EXPECT_FALSE(database::schema_of(with_registers({{Path{"schema", "a"}, parse(R"({"name":"A"})")}})));
  EXPECT_FALSE(database::schema_of(with_registers({{Path{"m", "db"}, json::Value(true)}})));
}

TEST(DbSchema, PropertiesOptionsViewsTemplates) {
  // Rows are listed out of order and mixed with bad ones. "gone" is written as the 11th change and
  // nulled by the 13th, so its option, written in between, has no property left to belong to.
  DocState s = with_registers({
      {Path{"m", "db"}, parse(R"({"inline":true})")},
      {Path{"schema", "title"}, parse(R"({"name":"Tarea","type":"text","k":"zz"})")},
      {Path{"schema", "b"}, parse(R"({"name":"B","type":"select","k":"a1","cfg":{"format":3,"prefix":""}})")},
      {Path{"schema", "a"}, parse(R"({"name":"A","k":"a1","cfg":[]})")},
      {Path{"schema", "e"}, parse(R"({"name":"E"})")},
      {Path{"schema", "x"}, json::Value("not an object")},
      {Path{"schema", "b", "opt", "o2"}, parse(R"({"name":"Two","k":"a0"})")},
      {Path{"schema", "b", "opt", "o1"}, parse(R"({"name":"One","color":"red","k":"a0"})")},
      {Path{"schema", "b", "opt", "bad"}, json::Value("x")},
      {Path{"schema", "x", "opt", "o"}, parse(R"({"name":"orphan"})")},
      {Path{"schema", "gone"}, parse(R"({"name":"G"})")},
      {Path{"schema", "gone", "opt", "o"}, parse(R"({"name":"hidden"})")},
      {Path{"schema", "gone"}, json::Value()},
      {Path{"schema", "b", "x"}, parse(R"({"name":"ignored"})")},
      {Path{"view", "v2", "name"}, json::Value("Second")},
      {Path{"view", "v2", "k"}, json::Value("a1")},
      {Path{"view", "v1", "name"}, json::Value("First")},
      {Path{"view", "v1", "k"}, json::Value("a1")},
      {Path{"view", "v1", "type"}, json::Value("Table")},
      {Path{"view", "dead", "del"}, json::Value(true)},
      {Path{"tpl", "t1"}, parse(R"({"name":"T","k":"a0","page":"p1"})")},
      {Path{"tpl", "t2"}, parse(R"({"name":"No page","k":"a0"})")},
  });
  auto schema = database::schema_of(s);
  ASSERT_TRUE(schema);
  EXPECT_EQ(schema->id, "db1");
  EXPECT_TRUE(schema->inline_db);
  // The title comes first in spite of its key "zz". Then "e", which has no key, sorts ahead of
  // "a1", and "a" and "b" share "a1", so the id decides. "x" is not an object and "gone" was
  // nulled, so neither appears.
  EXPECT_EQ(prop_ids(*schema), (std::vector<std::string>{"title", "e", "a", "b"}));
  EXPECT_EQ(schema->props[0].name, "Tarea");
  // The stored type was "text"; the property with the id "title" is read as a title whatever its
  // register says. The next one, stored without a type, falls back to "text".
  EXPECT_EQ(schema->props[0].type, "title");
  EXPECT_EQ(schema->props[1].type, "text");
  EXPECT_TRUE(schema->props[2].cfg.empty());
  const PropDef& b = schema->props[3];
  // Both options have the key "a0", so the id puts o1 first although o2 was written earlier. "bad"
  // holds a string and is left out.
  ASSERT_EQ(b.options.size(), 2u);
  EXPECT_EQ(b.options[0], (SelectOption{"o1", "One", "red", "a0"}));
  EXPECT_EQ(b.options[1], (SelectOption{"o2", "Two", "default", "a0"}));
  EXPECT_EQ(database::find_option(b, "o2")->name, "Two");
  EXPECT_EQ(database::find_option(b, "nope"), nullptr);
  // The stored format is the number 3, not a string, so the accessor gives its default.
  EXPECT_EQ(prop_cfg::format(b), "number");
  EXPECT_EQ(prop_cfg::prefix(b), std::nullopt);
  EXPECT_EQ(prop_cfg::rollup_fn(b), "show");
  EXPECT_EQ(prop_cfg::expr(b), "");
  // "dead" is left out because its del register is true; v1 and v2 share a key and are ordered by
  // id.
  ASSERT_EQ(schema->views.size(), 2u);
  EXPECT_EQ(schema->views[0].id, "v1");
  EXPECT_EQ(schema->views[0].type, "table");
  EXPECT_EQ(schema->views[1].name, "Second");
  // A template without a page is not listed.
  ASSERT_EQ(schema->templates.size(), 1u);
  EXPECT_EQ(schema->templates[0], (DbTemplate{"t1", "T", "a0", "p1"}));

  // An empty marker object is enough for a database, and a schema without properties still gets
  // the default title.
  auto bare = database::schema_of(with_registers({{Path{"m", "db"}, parse("{}")}}));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->props, std::vector<PropDef>{database::default_title_prop()});
  EXPECT_FALSE(bare->inline_db);
}

TEST(DbSchema, Writers) {
  PropDef p = database::default_title_prop();
  EXPECT_EQ(json::to_text(json::Value(database::prop_to_json(p))), R"({"name":"Name","type":"title","k":""})");
  // The cfg key is written only once cfg holds something, as the text before and after this insert
  // shows.
  p.cfg.insert("db", "d2");
  EXPECT_EQ(json::to_text(json::Value(database::prop_to_json(p))),
            R"({"name":"Name","type":"title","k":"","cfg":{"db":"d2"}})");
  EXPECT_EQ(prop_cfg::db(p), "d2");
  EXPECT_EQ(json::to_text(json::Value(database::option_to_json({"o", "N", "red", "a0"}))),
            R"({"name":"N","color":"red","k":"a0"})");
  EXPECT_EQ(json::to_text(json::Value(database::template_to_json({"t", "N", "a0", "p"}))),
            R"({"name":"N","k":"a0","page":"p"})");
  EXPECT_EQ(json::to_text(json::Value(database::db_marker_json(false))), R"({"inline":false})");
}

TEST(DbView, FieldsReadWithDefaults) {
  std::unordered_map<std::string, json::Value> f = {
      {"type", json::Value(3)},
      {"del", json::Value("yes")},
      {"filter", parse(R"({"and":[{"or":[{"and":[{"prop":"p","op":"is_empty"}]}]},
                                  {"prop":"q","op":"eq","v":null},{"op":"eq"},{"prop":1,"op":"eq"}]})")},
      {"sort", parse(R"([{"prop":"p","dir":"DESC"},{"prop":"q","dir":"desc"},{"dir":"asc"}])")},
      {"group", parse(R"({"prop":"p","hidden":["b","a","b",1],"order":["x",2,"y"],"hide_empty":1})")},
      {"props", parse(R"([{"id":"p","w":120.5},{"id":"q","w":-3,"show":false},{"w":1}])")},
      {"opts", parse(R"({"wrap":true,"x":null,"date":"d","fit":false})")},
  };
  DbView v = database::read_view("v", f);
  EXPECT_EQ(v.type, "table");
  // Only a real boolean counts: the string "yes" does not mark the view as deleted.
  EXPECT_FALSE(v.del);
  ASSERT_TRUE(v.filter);
  // The condition inside the third nested group is dropped while the group itself stays, now
  // empty. Conditions without a string prop vanish, and a null v is not written back.
  EXPECT_EQ(json::to_text(json::Value(database::filter_to_json(*v.filter))),
            R"({"and":[{"or":[{"and":[]}]},{"prop":"q","op":"eq"}]})");
  // "DESC" in capitals is not recognised and reads as ascending; the entry without a prop is
  // dropped.
  EXPECT_EQ(v.sorts, (std::vector<ViewSort>{{"p", false}, {"q", true}}));
  ASSERT_TRUE(v.group);
  // Hidden ids form a set, so the second "b" merges and the output is sorted, whereas order keeps
  // its sequence. Numbers are skipped in both.
  EXPECT_EQ(v.group->hidden, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(v.group->order, (std::vector<std::string>{"x", "y"}));
  EXPECT_FALSE(v.group->hide_empty);
  EXPECT_EQ(json::to_text(json::Value(database::view_group_to_json(*v.group))),
            R"({"prop":"p","order":["x","y"],"hidden":["a","b"]})");
  // The fractional width 120.5 is discarded but the column stays; -3 is a whole number and is kept
  // as it is. An entry without an id is dropped.
  EXPECT_EQ(v.columns, (std::vector<ViewColumn>{{"p", true, std::nullopt}, {"q", false, -3}}));
  // The flag fit is false and so is not written, wrap moves behind the other keys, and the null
  // under "x" survives.
  EXPECT_EQ(json::to_text(*database::view_field_json(v, "opts")), R"({"x":null,"date":"d","wrap":true})");
  EXPECT_EQ(json::to_text(*database::view_field_json(v, "sort")),
            R"([{"prop":"p","dir":"asc"},{"prop":"q","dir":"desc"}])");
  EXPECT_EQ(database::view_field_json(v, "del"), std::nullopt);
  EXPECT_EQ(database::view_field_json(v, "nope"), std::nullopt);
  for (const char* t : {"list", "board", "gallery", "calendar", "timeline"})
    EXPECT_EQ(database::read_view("v", {{"type", json::Value(t)}}).type, t);
}

TEST(DbView, FieldChanges) {
  DbView old = database::new_view("v", "V", "table", "a0");
  // The two filters differ only in the key order inside v, which must not count as a change, or an
  // untouched view would be written again.
  const json::Value f1 = parse(R"({"prop":"p","op":"eq","v":{"a":1,"b":2}})");
  const json::Value f2 = parse(R"({"prop":"p","op":"eq","v":{"b":2,"a":1}})");
  old.filter = database::parse_filter(&f1, 1);
  DbView now = old;
  now.filter = database::parse_filter(&f2, 1);
  for (std::string_view f : database::kViewFields) EXPECT_EQ(database::view_field_changes(now, &old, f), std::nullopt) << f;
  old.del = true;
  // Clearing a flag gives a pair whose value is empty, meaning the register is to be removed. That
  // differs from an empty result, which means nothing to write.
  auto restored = database::view_field_changes(now, &old, "del");
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->first, "del");
  EXPECT_EQ(restored->second, std::nullopt);
  // Without an old view, a field is compared with its default: del is false and gives no write,
  // the name does.
  EXPECT_EQ(database::view_field_changes(now, nullptr, "del"), std::nullopt);
  EXPECT_EQ(database::view_field_changes(now, nullptr, "name")->second, json::Value("V"));
}

TEST(DbView, Columns) {
  std::vector<PropDef> props(3);
  props[0].id = "title";
  props[1].id = "a";
  props[2].id = "b";
  DbView board = database::new_view("v", "", "board", "");
  // With no stored columns, a board shows just the title and lists the others as hidden.
  EXPECT_EQ(database::view_columns(board, props),
            (std::vector<ViewColumn>{{"title", true, {}}, {"a", false, {}}, {"b", false, {}}}));
  DbView table = database::new_view("v", "", "table", "");
  // The first entry for "b" wins over the second, "gone" has no property, and the title is shown
  // even though it was stored as hidden. "a" is not stored, so it is appended, visible in a table.
  table.columns = {{"b", false, 5}, {"gone", true, {}}, {"b", true, {}}, {"title", false, {}}};
  EXPECT_EQ(database::view_columns(table, props),
            (std::vector<ViewColumn>{{"b", false, 5}, {"title", true, {}}, {"a", true, {}}}));
}

TEST(RowValues, RegistersAndTexts) {
  DocState s = with_registers({
      {Path{"prop", "a"}, json::Value(5)},
      {Path{"prop", "b", "x"}, json::Value(true)},
      {Path{"prop", "b", "y"}, json::Value(false)},
      {Path{"prop", "b", "t"}, json::Value(true)},
      {Path{"prop", "n"}, json::Value()},
      {Path{"prop", "a", "b", "c"}, json::Value(true)},
  });
  // Counter 10 lies beyond the 1 to 6 used by the registers, so the inserted text cannot reuse
  // their ids.
  s.apply_change(change_of(kA, 10, 10, {test::ins_op({"prop", "c", "t"}, std::nullopt, Side::right, "hi")}));
  RowValues r = database::row_values(s);
  EXPECT_EQ(r.values, (std::map<std::string, json::Value>{{"a", json::Value(5)}}));
  // A set member needs the value true, which rules out "y". "t" is excluded although it is true,
  // since prop/b/t is the place of a property's text.
  EXPECT_EQ(r.sets, (std::map<std::string, std::set<std::string>>{{"b", {"x"}}}));
  ASSERT_EQ(r.texts.size(), 1u);
  EXPECT_EQ(rich_text::plain_text(r.texts.at("c")), "hi");
  // The path works as a prefix: an empty one matches the one sequence here, and one longer than
  // the sequence's own path matches nothing.
  EXPECT_EQ(database::sequence_runs_under(s, Path{"prop", "c"}).size(), 1u);
  EXPECT_EQ(database::sequence_runs_under(s, Path{}).size(), 1u);
  EXPECT_TRUE(database::sequence_runs_under(s, Path{"prop", "c", "t", "x"}).empty());
}

TEST(DateValue, ValidityAndForms) {
  // The check covers the 4-2-2 shape and the ranges, not the calendar: a sign may take the place
  // of a digit, and 31 February passes.
  for (const char* ok : {"2024-01-31", "+123-+1-+9", "-999-12-01", "2023-02-31"}) EXPECT_TRUE(database::iso_date_valid(ok)) << ok;
  for (const char* bad : {"2024-1-31", "2024-13-01", "2024-00-10", "2024-01-32", "2024/01/31", "24-01-2024", "2024-01-3a",
                          "+12a-01-01", "2024-+0-01"})
    EXPECT_FALSE(database::iso_date_valid(bad)) << bad;
  const json::Value v = parse(R"({"start":"2024-05-01","end":"soon","end_time":"10:00","time":"09:00","tz":"UTC"})");
  // "soon" is not a date, so end is dropped, and end_time goes with it, since it has no meaning
  // without an end. The start and its time remain.
  auto d = database::date_prop(&v);
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, (DateValue{"2024-05-01", std::nullopt, "09:00", std::nullopt, "UTC"}));
  EXPECT_EQ(json::to_text(json::Value(database::date_to_json(*d))), R"({"start":"2024-05-01","time":"09:00","tz":"UTC"})");
  DateValue range{"2024-05-01", "2024-05-03", std::nullopt, "10:00", std::nullopt};
  EXPECT_EQ(json::to_text(json::Value(database::date_to_json(range))),
            R"({"start":"2024-05-01","end":"2024-05-03","end_time":"10:00"})");
  const json::Value num = parse(R"({"start":20240501})");
  // A start that is not a string gives no date at all, as does a null pointer.
  EXPECT_FALSE(database::date_prop(&num));
  EXPECT_FALSE(database::date_prop(nullptr));
}

}  // namespace database_test
}  // namespace plumwick
