/*
 * Checks how typed cell values turn into the ops written on a row's page, how dates are
 * normalised, and how computed cells and relation links are read. A helper first fits a value to
 * its property's type, then asks for the ops that lead from the current value to the new one. The
 * value and relation tests build their data by hand and need no repository. The last test makes a
 * page, writes cells through the edit routine and counts outbox rows to see whether anything was
 * saved. Error messages are compared word for word, so a change of wording fails here.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "crdt/sequence/rich_text_edit.h"
#include "engine/db/dates.h"
#include "engine/repo/cells.h"
#include "engine/repo/tests/fixture.h"

namespace plumwick::repo::testing {
namespace cells_test {

using db::CellValue;
using Kind = CellValue::Kind;

// The name repeats the id, which is why the expected error messages call the property n.
PropDef prop(std::string id, std::string type) {
  PropDef p;
  p.id = std::move(id);
  p.name = p.id;
  p.type = std::move(type);
  return p;
}

// Each text fills the first two fields of its option, so a test can name an option by one string.
PropDef select_prop(std::string id, std::string type, std::vector<std::string> options) {
  PropDef p = prop(std::move(id), std::move(type));
  for (auto& o : options) p.options.push_back(SelectOption{o, o, "default", "a0"});
  return p;
}

// Runs typing and parsing in a row. A value that cannot be typed fails the test but is still
// parsed as given, and a parse error fails it and gives no ops. An empty list without a failure
// therefore means that nothing has to change.
std::vector<CellOp> ops(const PropDef& p, const CellValue& v, const CellValue& current = {}) {
  auto typed = typed_cell_value(p, v, "Europe/Madrid");
  EXPECT_TRUE(typed) << p.type;
  auto r = parse_prop_value(p, current, typed ? *typed : v);
  EXPECT_TRUE(r) << r.error().message;
  return r ? *r : std::vector<CellOp>{};
}

CellOp set(std::string id, json::Value v) { return CellOp{Path{"prop", std::move(id)}, std::move(v)}; }
// An op without a value removes the path, which is not the same as setting a JSON null.
CellOp clear(std::string id) { return CellOp{Path{"prop", std::move(id)}, std::nullopt}; }

TEST(CellValues, StoredFormsByType) {
  const PropDef num = prop("n", "number");
  // A whole number is expected as an integer, so 3.0 becomes 3 while 2.5 stays a fraction.
  EXPECT_EQ(ops(num, CellValue::of_number(3.0)), std::vector{set("n", json::Value(std::int64_t{3}))});
  EXPECT_EQ(ops(num, CellValue::of_number(2.5)), std::vector{set("n", json::Value(2.5))});
  // Whole as well, but expected in floating form: the change to an integer does not reach numbers
  // this large.
  EXPECT_EQ(ops(num, CellValue::of_number(1e15)), std::vector{set("n", json::Value(1e15))});
  EXPECT_EQ(ops(num, CellValue::of_number(-0.0)), std::vector{set("n", json::Value(std::int64_t{0}))});
  // NaN has no JSON form, so the cell is cleared.
  EXPECT_EQ(ops(num, CellValue::of_number(std::nan(""))), std::vector{clear("n")});

  const PropDef sel = select_prop("s", "select", {"o1"});
  EXPECT_EQ(ops(sel, CellValue::of_select("o1")), std::vector{set("s", json::Value("o1"))});
  // An option the property does not define clears the cell instead of being stored or refused.
  EXPECT_EQ(ops(sel, CellValue::of_select("gone")), std::vector{clear("s")});

  const PropDef multi = select_prop("m", "multi_select", {"a", "b", "c"});
  const CellValue old = CellValue::of_set(Kind::multi_select, {"a", "b"});
  // Each chosen option has its own path. Going from {a, b} to {b, c, zzz} removes a and adds c; b
  // is in both and gets no op, and zzz is not an option of the property and is dropped.
  EXPECT_EQ((ops(multi, CellValue::of_set(Kind::multi_select, {"b", "c", "zzz"}), old)),
            (std::vector{CellOp{Path{"prop", "m", "a"}, std::nullopt}, CellOp{Path{"prop", "m", "c"}, json::Value(true)}}));
  EXPECT_TRUE(ops(multi, old, old).empty());

  const PropDef person = prop("p", "person");
  EXPECT_EQ((ops(person, CellValue::of_set(Kind::people, {"u1", "  "}))),
            (std::vector{CellOp{Path{"prop", "p", "u1"}, json::Value(true)}}));
  // Unlike the blank id above, which is dropped, this one makes the whole value fail.
  EXPECT_FALSE(parse_prop_value(person, {}, CellValue::of_set(Kind::people, {"t"})));

  const PropDef url = prop("u", "url");
  // Spaces around the text are cut, and text of nothing but spaces clears the cell.
  EXPECT_EQ(ops(url, CellValue::of_plain(" a.example ")), std::vector{set("u", json::Value("a.example"))});
  EXPECT_EQ(ops(url, CellValue::of_plain("   ")), std::vector{clear("u")});

  PropDef uid = prop("i", "unique_id");
  uid.cfg.insert("prefix", "T");
  // The value is given without a prefix, so the "T" can only come from the property's
  // configuration.
  EXPECT_EQ(typed_cell_value(uid, CellValue::of_uid(4), "")->prefix, "T");
  // Zero and negative numbers are not stored as ids; they clear the cell.
  EXPECT_EQ(ops(uid, CellValue::of_uid(0)), std::vector{clear("i")});
  EXPECT_EQ(ops(uid, CellValue::of_uid(-5)), std::vector{clear("i")});

  EXPECT_EQ(ops(prop("c", "checkbox"), CellValue::of_checkbox(true)), std::vector{set("c", json::Value(true))});

  // A kind that does not fit the type.
  EXPECT_EQ(typed_cell_value(num, CellValue::of_text({}), ""), std::nullopt);
  // Both steps refuse the mismatch: typing gives no value, and parsing, called directly, gives an
  // error with the property's name and type.
  EXPECT_EQ(parse_prop_value(num, {}, CellValue::of_text({})).error().message,
            "valor no válido para la propiedad n (number)");
}

TEST(CellValues, Dates) {
  auto norm = [](DateValue d) { return db::dates::normalize_date(d, "Europe/Madrid"); };
  // The dates come in reverse, and each time moves with its date: 10 May 18:00 to 1 May 09:00
  // becomes 1 May 09:00 to 10 May 18:00.
  DateValue d{"2024-05-10", "2024-05-01", std::string("18:00"), std::string("09:00"), std::nullopt};
  EXPECT_EQ(norm(d), (DateValue{"2024-05-01", "2024-05-10", std::string("09:00"), std::string("18:00"), std::nullopt}));
  // An end equal to the start is kept, and a zone name that is not known is dropped without losing
  // the rest.
  d = {"2024-05-10", "2024-05-10", std::string("09:00"), std::nullopt, std::string("Mars/Base")};
  EXPECT_EQ(norm(d), (DateValue{"2024-05-10", "2024-05-10", std::string("09:00"), std::nullopt, std::nullopt}));
  // With no end date the end time goes too. The fraction of a second is cut off, and the known
  // zone stays.
  d = {"2024-05-10", std::nullopt, std::string("09:30:15.250"), std::string("10:00"), std::string("Europe/Madrid")};
  const DateValue madrid{"2024-05-10", std::nullopt, std::string("09:30:15"), std::nullopt, std::string("Europe/Madrid")};
  EXPECT_EQ(norm(d), madrid);
  // A date in another notation gives no value at all, whereas a bad time below costs only the
  // time.
  EXPECT_EQ(norm({"10/05/2024", {}, {}, {}, {}}), std::nullopt);

  // The hour needs both digits, so "9:30" is dropped, while the single minute digit of "09:5:01"
  // is padded. Seconds of zero are left out, and 24:00 is not a time.
  const struct {
    const char* text;
    std::optional<std::string> out;
  } times[] = {{"9:30", std::nullopt},   {"09:30:00", "09:30"}, {"09:30:15.250", "09:30:15"},
               {"24:00", std::nullopt},  {"09:5:01", "09:05:01"},     {"09:30x", std::nullopt}};
  for (const auto& t : times) {
    auto v = norm({"2024-01-01", {}, std::string(t.text), {}, {}});
    ASSERT_TRUE(v);
    EXPECT_EQ(v->time, t.out) << t.text;
  }
  // A time the zone skips moves forward by half-hour steps.
  EXPECT_EQ(db::dates::local_instant("2024-03-31", std::string("02:30"), "Europe/Madrid"),
            db::dates::local_instant("2024-03-31", std::string("03:00"), "Europe/Madrid"));
}

TEST(CellValues, ComputedAndTwins) {
  using CV = formula::Value;
  auto cv = [](CV::Kind kind, std::string text = {}) { return CV::of(kind, std::move(text)); };
  // The list mixes a person and a page, so each target type must pick out its own kind and leave
  // the other.
  CV list = cv(CV::Kind::list);
  list.list.push_back(cv(CV::Kind::person, "u1"));
  list.list.push_back(cv(CV::Kind::page, "r1"));
  EXPECT_EQ(db::values::type_computed(list, "person").items, std::set<std::string>{"u1"});
  EXPECT_EQ(db::values::type_computed(list, "relation").items, std::set<std::string>{"r1"});
  // Text is not read as a truth value: even "yes" gives an unticked box.
  EXPECT_EQ(db::values::type_computed(cv(CV::Kind::text, "yes"), "checkbox"), CellValue::of_checkbox(false));
  // An empty result stays empty text instead of turning into the number 0.
  EXPECT_EQ(db::values::type_computed(CV{}, "number"), CellValue::of_text({}));

  // Derived types read as their empty kinds; a type this side does not know
  // keeps what is stored.
  RowValues row;
  // The 5 stored under "c" is there to be ignored: the derived types below must not read it as
  // their value.
  row.values = {{"c", json::Value(5)}, {"x", *json::parse(R"({"a":1})")}};
  const struct {
    PropDef prop;
    CellValue out;
  } derived[] = {
      {prop("c", "created_time"), CellValue::of_timestamp(0)},
      {prop("c", "edited_by"), CellValue::of_user(std::nullopt)},
      {prop("c", "formula"), CellValue::of_computed({})},
      {prop("x", "weird"), CellValue::of_other(*json::parse(R"({"a":1})"))},
      {prop("none", "weird"), CellValue::of_other(std::nullopt)},
  };
  for (const auto& d : derived) EXPECT_EQ(db::values::read_cell(d.prop, row, {}), d.out) << d.prop.type;
  // A derived type accepts no typed value, not even one of its own kind.
  EXPECT_FALSE(typed_cell_value(prop("c", "created_time"), CellValue::of_timestamp(5), ""));

  auto rel = [](std::string id, std::string db, std::optional<std::string> twin) {
    PropDef p = prop(std::move(id), "relation");
    p.cfg.insert("db", std::move(db));
    if (twin) p.cfg.insert("twin", *twin);
    return p;
  };
  // A pair needs both directions: each property names the other's database and the other's id.
  EXPECT_TRUE(prop_cfg::is_twin_pair("A", rel("pa", "B", "pb"), "B", rel("pb", "A", "pa")));
  // The ids still match crosswise, but both properties point at database C instead of at each
  // other's, so they are no pair.
  EXPECT_FALSE(prop_cfg::is_twin_pair("A", rel("pa", "C", "pb"), "B", rel("pb", "C", "pa")));
  const std::vector<PropDef> same_db = {rel("x", "A", "y"), rel("y", "A", std::nullopt)};
  // y has no twin yet, so it is given a configuration that points back at x.
  EXPECT_EQ(json::to_text(json::Value(*prop_cfg::twin_back_link("A", same_db[0], same_db))), R"({"db":"A","twin":"x"})");
  // Here y is already the twin of z, and that link is not overwritten.
  EXPECT_EQ(prop_cfg::twin_back_link("A", same_db[0], {rel("x", "A", "y"), rel("y", "A", "z")}), std::nullopt);
}

TEST(RelationGaps, BackLinksOneSideLacks) {
  using relation::LinkGap;
  using relation::RelationSide;
  // A side is its database, its property and its rows with the rows each one links to. The
  // database at the other end is side `b`.
  const RelationSide a{"A", "pa", {{"r", {"x", "gone"}}, {"r2", {"x2"}}, {"s", {}}}};
  const RelationSide b{"B", "pb", {{"x", {}}, {"x2", {"r2"}}, {"y", {"s"}}}};
  std::set<LinkGap> gaps;
  relation::missing_back_links(gaps, a, b);
  // x lacks r; "gone" is no row of B; x2 already links back to r2.
  EXPECT_EQ(gaps, (std::set<LinkGap>{{"x", "pb", "r"}}));
  // The same call again finds the same gap, and the set holds it once.
  relation::missing_back_links(gaps, a, b);
  EXPECT_EQ(gaps.size(), 1u);
  // The other direction adds to the same set: y links to s, but s has no link to y. A gap names
  // the row that lacks the link, the property to write it in and the row to link to.
  relation::missing_back_links(gaps, b, a);
  EXPECT_EQ(gaps, (std::set<LinkGap>{{"s", "pa", "y"}, {"x", "pb", "r"}}));
  std::set<LinkGap> mirrored;
  // r and x link to each other, so neither direction finds a gap.
  const RelationSide c{"A", "pa", {{"r", {"x"}}}}, d{"B", "pb", {{"x", {"r"}}}};
  relation::missing_back_links(mirrored, c, d);
  relation::missing_back_links(mirrored, d, c);
  EXPECT_TRUE(mirrored.empty());
}

class CellEditTest : public RepoTest {};

TEST_F(CellEditTest, CellsThroughTheEditRoutine) {
  make_page("row", "Row");
  const PropDef multi = select_prop("m", "multi_select", {"a", "b"});
  std::optional<std::string> error;
  // Stores option a, so that the second edit starts from a cell that already holds it.
  ASSERT_TRUE(repo->edit("row", EditOptions::on_page(), [&](Editor& e) {
    write_cell_value(e, multi, CellValue::of_set(Kind::multi_select, {"a"}), error);
  }));
  EXPECT_EQ(error, std::nullopt);
  // Taken after the first edit, so the comparison at the end sees only what the second one adds.
  const std::int64_t outbox = count("SELECT COUNT(*) FROM outbox WHERE doc_id = 'row'");
  ASSERT_TRUE(repo->edit("row", EditOptions::on_page(), [&](Editor& e) {
    write_cell_value(e, multi, CellValue::of_set(Kind::multi_select, {"a"}), error);  // unchanged: no change saved
    // The mismatch is reported through `error` while the edit itself still succeeds.
    write_cell_value(e, prop("n", "number"), CellValue::of_checkbox(true), error);
  }));
  EXPECT_EQ(error, "valor no válido para la propiedad n (number)");
  // Neither the unchanged value nor the refused one may leave a row in the outbox.
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox WHERE doc_id = 'row'"), outbox);
}

}  // namespace cells_test
}  // namespace plumwick::repo::testing
