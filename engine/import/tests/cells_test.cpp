/*
 * Pins how the text of a CSV cell becomes a typed value. column_of builds the column a test needs;
 * parse_cell reads one text by that column's kind and hint and answers with a value or nothing,
 * typed_row does so for a range of a record, and column_property turns the column into a property
 * definition. The tests share no state.
 */
#include <gtest/gtest.h>

#include "engine/import/cells.h"

namespace plumwick::imports::database {
namespace cells_test {

using io::csv::CellKind;
using io::csv::InferredColumn;

InferredColumn column_of(CellKind kind, std::uint8_t hint = 0) {
  InferredColumn s;
  s.cell_kind = kind;
  s.hint = hint;
  // o3 and o4 are named like the last field of o1 and o2, so "a" finding o3 shows that a cell is
  // matched by option name and not by that field.
  s.options = {{"o1", "Open", "gray", "a"}, {"o2", "Done", "brown", "b"}, {"o3", "a", "orange", "c"},
               {"o4", "b", "yellow", "d"}};
  return s;
}

TEST(ImportParseCell, Kinds) {
  // Blank text gives no value for these kinds, even for text, which keeps its outer spaces once
  // there is something between them.
  for (CellKind k : {CellKind::text, CellKind::checkbox, CellKind::verbatim, CellKind::number, CellKind::date,
                     CellKind::select, CellKind::multi_select})
    EXPECT_FALSE(parse_cell(column_of(k), "   ")) << static_cast<int>(k);

  auto v = parse_cell(column_of(CellKind::text), "  a  ");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->kind, db::CellValue::Kind::text);
  EXPECT_EQ(rich_text::plain_text(v->text), "  a  ");
  v = parse_cell(column_of(CellKind::verbatim), "  a  ");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->str, "a");

  for (const char* yes : {"YES", " Sí ", "☒", "x", "checked"}) {
    v = parse_cell(column_of(CellKind::checkbox), yes);
    ASSERT_TRUE(v) << yes;
    EXPECT_TRUE(v->checked) << yes;
  }
  // Unknown words still give a value, unchecked; "1" counts as no.
  for (const char* no : {"no", "1", "0", "false", "maybe"}) {
    v = parse_cell(column_of(CellKind::checkbox), no);
    ASSERT_TRUE(v) << no;
    EXPECT_EQ(v->kind, db::CellValue::Kind::checkbox);
    EXPECT_FALSE(v->checked) << no;
  }

  v = parse_cell(column_of(CellKind::number, 1), "12 €");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->number, 12);
  v = parse_cell(column_of(CellKind::number), "50%");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->number, 0.5);
  EXPECT_FALSE(parse_cell(column_of(CellKind::number), "n/a"));

  for (const char* open : {"open", " OPEN ", "Open"}) EXPECT_EQ(parse_cell(column_of(CellKind::select), open)->str, "o1");
  EXPECT_FALSE(parse_cell(column_of(CellKind::select), "Closed"));

  v = parse_cell(column_of(CellKind::multi_select), "a, b, a");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->items, (std::set<std::string>{"o3", "o4"}));
  // The comma is what splits, so "a;b" is one unknown name. It leaves an empty set, where an
  // unknown name in a select column gives no value at all.
  v = parse_cell(column_of(CellKind::multi_select), "a;b");
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->items.empty());
}

TEST(ImportTypedRow, EachFieldByItsColumn) {
  const std::vector<InferredColumn> columns = {column_of(CellKind::text), column_of(CellKind::number),
                                               column_of(CellKind::select)};
  const std::vector<std::string> record = {"x", "12", "Done", "extra"};
  // The range is half-open: 1 to 3 takes "12" and "Done" and leaves "x" and "extra" out.
  const auto row = typed_row(columns, record, 1, 3);
  ASSERT_EQ(row.size(), 2u);
  ASSERT_TRUE(row[0]);
  EXPECT_EQ(row[0]->number, 12.0);
  ASSERT_TRUE(row[1]);
  EXPECT_EQ(row[1]->str, "o2");
  // A position past the cells reads as "": nothing for a number.
  const std::vector<std::string> only = {"only"};
  const auto short_row = typed_row(columns, only, 0, 3);
  ASSERT_EQ(short_row.size(), 3u);
  EXPECT_TRUE(short_row[0]);
  EXPECT_FALSE(short_row[1]);
  EXPECT_FALSE(short_row[2]);
  EXPECT_TRUE(typed_row(columns, record, 2, 2).empty());
}

TEST(ImportParseCell, Dates) {
  struct Case {
    const char* in;
    DateValue out;
  };
  // Expected fields run start day, end day, start time, end time. A range written backwards is
  // swapped, by time when the days are equal: 10:00 → 09:30 becomes 09:30 to 10:00. With a time on
  // one side only, equal days stay as written.
  for (const Case& c : std::initializer_list<Case>{
           {"05/03/2024", {"2024-03-05", {}, {}, {}, {}}},
           {"2024-03-05 → 2024-03-01", {"2024-03-01", "2024-03-05", {}, {}, {}}},
           {"2024-03-05 10:00 → 2024-03-05 09:30", {"2024-03-05", "2024-03-05", "09:30", "10:00", {}}},
           {"2024-03-05 → 2024-03-05 09:30", {"2024-03-05", "2024-03-05", {}, "09:30", {}}},
           {"March 5, 2024 at 3:30 PM", {"2024-03-05", {}, "15:30", {}, {}}},
       }) {
    // Hint 1 reads 05/03/2024 day first, as 5 March.
    const auto v = parse_cell(column_of(CellKind::date, 1), c.in);
    ASSERT_TRUE(v && v->date) << c.in;
    EXPECT_EQ(*v->date, c.out) << c.in;
  }
  EXPECT_FALSE(parse_cell(column_of(CellKind::date, 1), "someday"));
}

TEST(ImportColumnProperty, CopiesSpec) {
  InferredColumn s = column_of(CellKind::select);
  s.name = "Status";
  s.prop_type = "select";
  s.cfg.insert("x", json::Value(true));
  const PropDef p = column_property(s, "p1");
  EXPECT_EQ(p.id, "p1");
  EXPECT_EQ(p.name, "Status");
  EXPECT_EQ(p.type, "select");
  // The order key stays blank here; table_properties gives keys to properties without one.
  EXPECT_EQ(p.k, "");
  EXPECT_EQ(p.cfg, s.cfg);
  EXPECT_EQ(p.options, s.options);
}

}  // namespace cells_test
}  // namespace plumwick::imports::database
