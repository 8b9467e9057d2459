/*
 * Runs infer_columns on small page trees with tables attached and checks the databases it plans:
 * which rows take child pages, what type a column gets and which relations are paired. Small
 * builders make rich text, page trees and settings with counting id generators, so the expected
 * ids can be written out by hand. No repo is needed, since the input is plain records and the
 * result is returned by value. The last test calls the trimming, link and id helpers directly.
 */
#include <gtest/gtest.h>

#include "crdt/sequence/rich_text_edit.h"
#include "engine/import/tree_tables.h"

namespace plumwick::imports::database {
namespace tree_tables_test {

RichText text(const std::string& s) { return s.empty() ? RichText() : rich_text::from_text(s); }
// For b1 and b2 this gives the runs "Tb1", ", " and "Tb2"; the first and last carry a link mark
// such as page:b1. The relation check accepts this form.
RichText links(std::vector<std::string> ids) {
  RichText out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out.push_back(Run::text_run(", "));
    out.push_back(Run::text_run("T" + ids[i], {{"link", json::Value("page:" + ids[i])}}));
  }
  return out;
}

repo::PageRecord page(std::string id, std::string title, std::vector<repo::PageRecord> children = {}) {
  repo::PageRecord p;
  p.id = std::move(id);
  p.title = std::move(title);
  p.children = std::move(children);
  return p;
}

// Each call starts both counters afresh. Page ids and short ids count apart, so Cy's page is new1
// however many short ids are drawn.
TableImportSettings settings() {
  TableImportSettings s;
  s.new_page_id = [n = 0]() mutable { return "new" + std::to_string(++n); };
  s.new_short_id = [n = 0]() mutable { return "p" + std::to_string(++n); };
  return s;
}

// The reference points into db, so db must outlive it. An unknown name gives an empty definition,
// whose type then fails the comparison.
const PropDef& prop_named(const NewDatabase& db, const std::string& name) {
  for (const PropDef& p : db.props)
    if (p.name == name) return p;
  static const PropDef kNone;
  return kNone;
}

TEST(TreeTables, RowsMembersRelationsAndTwins) {
  repo::PageRecord people = page("A", "People", {page("a1", "Ana"), page("a2", "Bo"), page("a3", "Bo")});
  // A single table block, which makes the target below list "table" in replace_types.
  people.blocks = {BlockRecord("table", RichText{}), BlockRecord("p", text("intro"))};
  const repo::PageRecord projects = page("B", "Projects", {page("b1", "Web"), page("b2", "App")});
  const std::vector<repo::PageRecord> roots = {people, projects, page("lone", "Lone")};
  // A links to b1 and b2 although B's table comes later, so row owners must be known for all
  // tables before columns are typed.
  const std::vector<DatabaseSource> sources = {
      {"A",
       {{text("Name"), text("Works on"), text("Age"), text("Mixed"), text("Empty")},
        {text(" Ana "), links({"b1", "b2"}), text("31"), links({"b1"}), text("")},
        {text("Bo"), links({"b1"}), text("40"), text("word"), text("")},
        {text("Cy"), RichText{}, text(""), RichText{}, text("")},
        {text(""), text(""), text("")}}},  // a blank row
      {"B",
       {{text("Title"), text("People"), text("Outside")},
        {text("Web"), links({"a1", "a2"}), links({"lone"})},
        {text("App"), links({"a1"}), text("")}}},
      {"A", {{text("dup")}}},     // the same page again: left out
      {"gone", {{text("x")}}},    // a page that was not imported
  };
  const std::vector<NewDatabase> dbs = infer_columns(roots, sources, settings());
  ASSERT_EQ(dbs.size(), 2u);
  const NewDatabase& a = dbs[0];
  EXPECT_EQ(a.id, "A");
  EXPECT_EQ(a.title_prop_name, "Name");
  const auto* target = std::get_if<SchemaTarget::ExistingPage>(&a.target.target);
  ASSERT_NE(target, nullptr);
  EXPECT_FALSE(target->inline_db);
  EXPECT_EQ(target->replace_types, std::vector<std::string>{"table"});

  // Rows: Ana and Bo take their pages (the first Bo), Cy is new, the second Bo is a member.
  std::vector<std::string> ids;
  for (const NewRow& r : a.rows) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a1", "a2", "new1", "a3"}));
  EXPECT_TRUE(a.rows[0].existing);
  EXPECT_FALSE(a.rows[0].content.title);  // an existing page keeps its title
  EXPECT_FALSE(a.rows[2].existing);
  EXPECT_EQ(rich_text::plain_text(*a.rows[2].content.title), "Cy");
  EXPECT_TRUE(a.rows[3].existing);
  EXPECT_TRUE(a.rows[3].content.cells.empty());

  const PropDef& works = prop_named(a, "Works on");
  const PropDef& back = prop_named(dbs[1], "People");
  // "Works on" gives (a1,b1), (a1,b2), (a2,b1). "People" gives (b1,a1), (b1,a2), (b2,a1), the same
  // pairs turned round, so the two columns become twins.
  EXPECT_EQ(works.type, "relation");
  EXPECT_EQ(*works.cfg.find("db"), json::Value("B"));
  ASSERT_TRUE(works.cfg.find("twin"));
  EXPECT_EQ(*works.cfg.find("twin"), json::Value(back.id));
  EXPECT_EQ(*back.cfg.find("twin"), json::Value(works.id));
  EXPECT_EQ(prop_named(a, "Age").type, "number");
  EXPECT_EQ(prop_named(a, "Mixed").type, "text");   // a plain word among the links
  EXPECT_EQ(prop_named(a, "Empty").type, "text");
  EXPECT_EQ(prop_named(dbs[1], "Outside").type, "text");  // links to a page that is no row

  // Ana's relation cell holds both projects; the age is a number.
  const auto& cells = a.rows[0].content.cells;
  // Null means the row has no cell for that property, which is how an empty source cell shows up.
  const auto cell = [&](const std::string& prop) -> const db::CellValue* {
    for (const auto& [id, v] : cells)
      if (id == prop) return &v;
    return nullptr;
  };
  ASSERT_TRUE(cell(works.id));
  EXPECT_EQ(cell(works.id)->items, (std::set<std::string>{"b1", "b2"}));
  ASSERT_TRUE(cell(prop_named(a, "Age").id));
  EXPECT_EQ(cell(prop_named(a, "Age").id)->number, 31);
  ASSERT_TRUE(cell(prop_named(a, "Mixed").id));
  EXPECT_EQ(rich_text::plain_text(cell(prop_named(a, "Mixed").id)->text), "Tb1");  // marks kept
}

TEST(TreeTables, TwinsNeedTheSamePairs) {
  const std::vector<repo::PageRecord> roots = {page("A", "A", {page("a1", "x")}),
                                               page("B", "B", {page("b1", "y"), page("b2", "z")})};
  // "To B" holds (a1,b1) and (a1,b2); "To A" turned round holds just (a1,b1). Both are relations,
  // but not twins.
  const std::vector<DatabaseSource> sources = {
      {"A", {{text("N"), text("To B")}, {text("x"), links({"b1", "b2"})}}},
      {"B", {{text("N"), text("To A")}, {text("y"), links({"a1"})}, {text("z"), text("")}}},
  };
  const auto dbs = infer_columns(roots, sources, settings());
  ASSERT_EQ(dbs.size(), 2u);
  EXPECT_EQ(prop_named(dbs[0], "To B").type, "relation");
  EXPECT_EQ(prop_named(dbs[1], "To A").type, "relation");
  EXPECT_FALSE(prop_named(dbs[0], "To B").cfg.find("twin"));  // z's side is missing
  EXPECT_TRUE(infer_columns(roots, {}, settings()).empty());

  // No rows at all, not even a header: the table still gets a title column.
  const auto only_header = infer_columns(roots, {{"A", {}}}, settings());
  ASSERT_EQ(only_header.size(), 1u);
  EXPECT_EQ(only_header[0].title_prop_name, "Name");
  EXPECT_TRUE(only_header[0].props.empty());
  ASSERT_EQ(only_header[0].rows.size(), 1u);  // the child page joins as a member
}

TEST(TreeTables, Helpers) {
  // From the front the blank run goes and " a " becomes "a "; from the back the last blank run
  // goes and "a " becomes "a", with its mark.
  RichText t{Run::text_run("  "), Run::text_run(" a ", {{"b", json::Value(true)}}), Run::text_run(" ")};
  const RichText trimmed = trim_rich_text(t);
  ASSERT_EQ(trimmed.size(), 1u);
  EXPECT_EQ(trimmed[0].text, "a");
  EXPECT_TRUE(trimmed[0].marks.contains("b"));
  EXPECT_EQ(cell_page_links(links({"x", "y", "x"})), (std::vector<std::string>{"x", "y"}));
  // The repeated b collapses in the set and zz is dropped as unknown.
  EXPECT_EQ(known_ids({"b", "a", "b", "zz"}, {{"a", "T"}, {"b", "T"}}), (std::set<std::string>{"a", "b"}));
}

}  // namespace tree_tables_test
}  // namespace plumwick::imports::database
