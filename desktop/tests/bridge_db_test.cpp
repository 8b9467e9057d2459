/*
 * Feeds hand-built database values, and small JSON texts, through the bridge's JSON writers and
 * readers and compares the result as text. Comparing text rather than parsed values also pins the
 * order of keys and which keys are left out. The writer tests go one way, from a struct to JSON;
 * the reader test goes from JSON to a cell value and back through the writer checked in the first
 * test. The tests share no state, only the small helpers at the top.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "desktop/cmd_db/db_lists.h"
#include "desktop/json/db_json.h"

namespace plumwick::desktop::bridge {
namespace bridge_db_test {

using db::CellValue;
using K = CellValue::Kind;

std::string text_of(const json::Value& v) { return json::to_text(v); }

// Leaves every member but the kind at its default, so the cell stands for an empty value of that
// kind.
CellValue cell(K kind) {
  CellValue c;
  c.kind = kind;
  return c;
}

TEST(BridgeDb, CellValuesAreNamedByKind) {
  // JSON has no NaN, so a number cell holding one is written as null, just like a number cell that
  // was never filled.
  CellValue nan = cell(K::number);
  nan.number = std::numeric_limits<double>::quiet_NaN();
  CellValue num = cell(K::number);
  num.number = 2.0;
  CellValue multi = cell(K::multi_select);
  // Given as b, a and expected as a, b: the writer sorts the chosen options, so the order they
  // were picked in does not show.
  multi.items = {"b", "a"};
  CellValue uid = cell(K::unique_id);
  uid.uid = 7;
  uid.prefix = "T";
  // With no prefix the label is the bare number, "7", where the cell above gives "T-7". A
  // unique_id cell with no number still writes all its three keys, with an empty label.
  CellValue bare_uid = cell(K::unique_id);
  bare_uid.uid = 7;
  CellValue date = cell(K::date);
  // The end date and end time are unset, and the writer leaves them out instead of writing null.
  // Only start, time and tz appear.
  date.date = DateValue{"2024-01-02", std::nullopt, "10:00", std::nullopt, "UTC"};
  CellValue list = cell(K::computed);
  list.computed = formula::Value::of_list({formula::Value::of_number(1.0), formula::Value::of_list({})});
  CellValue err = cell(K::computed);
  err.computed = formula::Value::of_error(formula::FormulaError{"bad", {"x"}, 1, 3});
  // Infinity becomes null inside the "num" wrapper. A computed cell with no result at all is a
  // bare null one level up, so the two cases stay distinct for the reader of the JSON.
  CellValue inf = cell(K::computed);
  inf.computed = formula::Value::of_number(INFINITY);
  struct Case {
    CellValue v;
    const char* out;
  } cases[] = {
      {nan, R"({"number":null})"},
      {cell(K::number), R"({"number":null})"},
      {num, R"({"number":2.0})"},
      {cell(K::select), R"({"select":null})"},
      {multi, R"({"multi":["a","b"]})"},
      {uid, R"({"uid":7,"prefix":"T","label":"T-7"})"},
      {bare_uid, R"({"uid":7,"prefix":null,"label":"7"})"},
      {cell(K::unique_id), R"({"uid":null,"prefix":null,"label":""})"},
      {date, R"({"date":{"start":"2024-01-02","time":"10:00","tz":"UTC"}})"},
      {cell(K::computed), R"({"computed":null})"},
      {list, R"({"computed":{"list":[{"num":1.0},{"list":[]}]}})"},
      {err, R"({"computed":{"error":{"code":"bad","from":1,"to":3,"args":["x"]}}})"},
      {inf, R"({"computed":{"num":null}})"},
      {cell(K::user), R"({"by":null})"},
      {cell(K::other), R"({"unknown":null})"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(cell_value_to_json(c.v)), c.out);
}

TEST(BridgeDb, RowsAndGroupsKeepKeyOrder) {
  db::DbRow row;
  row.id = "r1";
  row.key = "a0";
  row.created_at = 1;
  row.updated_at = 2;
  // "z" comes before "a" on purpose: the values must come out in the order they were stored, so a
  // writer that sorted them would fail here.
  row.values = {{"z", cell(K::checkbox)}, {"a", cell(K::text)}};
  db::DbGroup g;
  g.key = "k";
  g.label = "L";
  g.rows = {row};
  g.count = 1;
  // The two "key" members are written under different names: "key" for the group and "k" for the
  // row. Members not set here, such as option, icon and cover, still appear as null.
  EXPECT_EQ(text_of(group_to_json(g)),
            R"({"key":"k","option":null,"label":"L","rows":[{"id":"r1","title":[],"icon":null,"k":"a0",)"
            R"("createdAt":1,"updatedAt":2,"cover":null,"image":null,"preview":"",)"
            R"("values":{"z":{"checkbox":false},"a":{"text":[]}}}],"count":1,"hidden":false})");
}

// The key picks the kind and the value fills it. A known key with a value of the wrong type gives
// that kind's empty cell, so a text in "number" reads as null. An unknown key, an empty object or
// something that is not an object gives no cell at all.
TEST(BridgeDb, ReadsCellValues) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: nothing
  } cases[] = {
      {R"({"text":"a","number":1})", R"({"text":[{"t":"a"}]})"},
      {R"({"number":"x"})", R"({"number":null})"},
      {R"({"number":3})", R"({"number":3.0})"},
      {R"({"uid":1.5})", R"({"uid":null,"prefix":null,"label":""})"},
      {R"({"uid":-4})", R"({"uid":-4,"prefix":null,"label":"-4"})"},
      {R"({"multi":["b","a","b",7]})", R"({"multi":["a","b"]})"},
      {R"({"date":null})", R"({"date":null})"},
      {R"({"date":{"start":"2024-13-01"}})", R"({"date":null})"},
      {R"({"date":{"start":"2024-02-31","end":"x","end_time":"1"}})", R"({"date":{"start":"2024-02-31"}})"},
      {R"({"text":[]})", R"({"text":[]})"},
      {R"({"text":5})", R"({"text":[]})"},
      {R"({"checkbox":"yes"})", R"({"checkbox":false})"},
      {"[]", nullptr},
      {R"("text")", nullptr},
      {"{}", nullptr},
      {R"({"time":5})", nullptr},
  };
  // The multi case loses its duplicate "b" and the number 7, then comes out sorted. In the date
  // cases month 13 voids the whole date, while an unreadable end or end time is dropped and the
  // start kept.
  for (const Case& c : cases) {
    auto v = prop_value_from_json(*json::parse(c.in));
    if (!c.out) {
      EXPECT_FALSE(v) << c.in;
      continue;
    }
    ASSERT_TRUE(v) << c.in;
    EXPECT_EQ(text_of(cell_value_to_json(*v)), c.out) << c.in;
  }
  // Entry "b" has no known kind, so it is left out of the list instead of being kept as an empty
  // value.
  auto values = prop_values_from_json(*json::parse(R"({"a":{"number":1},"b":{"x":1}})")->as_object());
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].first, "a");
}

TEST(BridgeDb, SchemaAndViews) {
  DbSchema s;
  s.id = "db";
  PropDef p;
  p.id = "p1";
  p.name = "Estado";
  p.type = "select";
  p.k = "a0";
  p.options = {SelectOption{"o1", "Hecho", "green", "a0"}};
  s.props = {p};
  DbView v;
  v.id = "v1";
  v.name = "Tabla";
  v.k = "a0";
  v.columns = {ViewColumn{"p1", true, 80}};
  // Options that are false or null are not written, so "fit" and "date" vanish. "zz" and "card"
  // stay, in the order given here.
  v.opts = json::Object{{"fit", false}, {"zz", 1}, {"card", "large"}, {"date", nullptr}};
  ViewGroup g;
  g.prop = "p1";
  v.group = g;
  s.views = {v};
  s.templates = {DbTemplate{"t1", "Plantilla", "a0", "pg"}};
  // Unset members show their defaults: "cfg" is an empty object, "filter" is null and the view's
  // type is "table". The view's columns are written under "props", the same name the schema uses
  // for its properties.
  EXPECT_EQ(text_of(schema_to_json(s)),
            R"({"id":"db","inline":false,"props":[{"id":"p1","name":"Estado","type":"select","k":"a0","cfg":{},)"
            R"("options":[{"id":"o1","name":"Hecho","color":"green","k":"a0"}]}],)"
            R"("views":[{"id":"v1","name":"Tabla","type":"table","k":"a0","filter":null,"sorts":[],)"
            R"("group":{"prop":"p1"},"props":[{"id":"p1","show":true,"w":80}],"opts":{"zz":1,"card":"large"}}],)"
            R"("templates":[{"id":"t1","name":"Plantilla","k":"a0","page":"pg"}]})");
}

TEST(BridgeDb, FunctionListIsSortedByBytes) {
  using cmd_db::FormulaKind;
  // Given out of order. By bytes "date" precedes "dateAdd", being its prefix, and both precede
  // "day" because t sorts before y.
  json::Array out = cmd_db::formula_functions_json(
      {{"day", "day(date)", FormulaKind::number}, {"dateAdd", "dateAdd(d, n, u)", FormulaKind::date},
       {"date", "date(d)", FormulaKind::date}, {"if", "if(c, a, b) -> value", FormulaKind::text}});
  // The x delimiter is needed because the signatures contain a closing parenthesis followed by a
  // quote, which would end a plain raw string early.
  EXPECT_EQ(text_of(out),
            R"x([{"name":"date","signature":"date(d)","returns":"date"},)x"
            R"x({"name":"dateAdd","signature":"dateAdd(d, n, u)","returns":"date"},)x"
            R"x({"name":"day","signature":"day(date)","returns":"number"},)x"
            R"x({"name":"if","signature":"if(c, a, b) -> value","returns":"text"}])x");
  EXPECT_EQ(text_of(cmd_db::databases_json({{"d1", "Tareas"}})), R"([{"id":"d1","title":"Tareas"}])");
}

// A member of the wrong type is not an error for either reader: one gives an empty string and the
// other nothing.
TEST(BridgeDb, MemberReaders) {
  json::Value o = *json::parse(R"({"a":"x","b":1})");
  EXPECT_EQ(json_str_arg(o, "a"), "x");
  EXPECT_EQ(json_str_arg(o, "b"), "");
  EXPECT_EQ(json_opt_str_arg(o, "b"), std::nullopt);
  EXPECT_EQ(json_opt_str_arg(o, "c"), std::nullopt);
}

}  // namespace bridge_db_test
}  // namespace plumwick::desktop::bridge
