/*
 * Checks how a property's cells change when its type changes, and how texts turn into select
 * options. Small builders make definitions and cells; convert() puts one value into a single row,
 * runs convert_property and hands back that row's new cell, so the large table reads as old
 * definition, new type, value and wanted value. Tests where rows affect each other, through shared
 * option names or running numbers, pass several rows to convert_property themselves. People, pages
 * and the zone come from the fixed answers in context(), so an expected value depends on that
 * function as well as on its table row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/db/conversion.h"
#include "engine/db/option_resolver.h"

namespace plumwick::db::conversion {
namespace conversion_table_test {

using K = CellValue::Kind;
using FV = formula::Value;

// The id is "p" in each definition, and just the type, options and cfg vary. Both containers are
// taken by value and moved in, so a caller can pass temporaries such as db_cfg("d1") without a
// copy.
PropDef def(const char* type, std::vector<SelectOption> options = {}, json::Object cfg = {}) {
  PropDef p;
  p.id = "p";
  p.name = "P";
  p.type = type;
  p.k = "a1";
  p.options = std::move(options);
  p.cfg = std::move(cfg);
  return p;
}

// The colour is the same for each option made here; the colours the tests compare belong to
// options that a conversion or the resolver created.
SelectOption opt(const char* id, const char* name, const char* k) { return SelectOption{id, name, "red", k}; }

// The whole string becomes a single run. Rows about empty text use CellValue::of_text({}) instead,
// which passes a rich text without this run.
RichText plain(const char* s) { return RichText{Run::text_run(s)}; }
CellValue text(const char* s) { return CellValue::of_text(plain(s)); }
CellValue number(std::optional<double> n) { return CellValue::of_number(n); }
CellValue check(bool b) { return CellValue::of_checkbox(b); }
CellValue computed(FV v) { return CellValue::of_computed(std::move(v)); }
CellValue set(K kind, std::set<std::string> items) { return CellValue::of_set(kind, std::move(items)); }
// DateValue is filled by position: start, end, time, end time, zone. End, end time and zone stay
// empty, so an expected date also demands that the conversion adds none of them.
DateValue day(const char* d, std::optional<std::string> time = std::nullopt) { return DateValue{d, {}, time, {}, {}}; }
// Serves for the old definition as well as the new cfg, because a relation keeps its links or
// drops them by comparing the "db" entry of the two.
json::Object db_cfg(const char* db) { return json::Object().set("db", db); }

// The lookups know one user and two pages. Ids outside them, such as "u9" and "p7", get nullopt,
// which is how the table reaches the case where an id is shown in place of a name or title.
ConversionContext context() {
  ConversionContext c;
  // The zone decides the day and time a timestamp turns into: 1'704'067'200'000 ms is 2024-01-01
  // 00:00 UTC, and Madrid is one hour ahead in winter, so the table wants "2024-01-01" at "01:00".
  c.zone = *dates::zone_named("Europe/Madrid");
  c.user_name = [](const std::string& id) -> std::optional<std::string> {
    if (id == "u1") return "Ana";
    return std::nullopt;
  };
  // Accepts the listed spellings and the id itself. In "ANA, nobody , u1" the first and last
  // pieces both give "u1" and the middle one gives nothing, so the set ends with one member.
  c.user_for_name = [](std::string_view name) -> std::optional<std::string> {
    if (name == "Ana" || name == "ANA" || name == "ana" || name == "u1") return "u1";
    return std::nullopt;
  };
  c.page_title = [](const std::string& id) -> std::optional<std::string> {
    if (id == "p1") return "Alpha";
    if (id == "p2") return "Beta";
    return std::nullopt;
  };
  // Page p1 is found under two spellings but p2 only under "Beta". A conversion that lowered the
  // case of a title before asking would lose p2 from "alpha, Beta, Gamma" and fail that row.
  c.row_for_title = [](std::string_view title) -> std::optional<std::string> {
    if (title == "alpha" || title == "Alpha") return "p1";
    if (title == "Beta") return "p2";
    return std::nullopt;
  };
  return c;
}

// One value converted on its own.
CellValue convert(const PropDef& old, const char* type, const CellValue& value, json::Object cfg = {}) {
  // The row has no stored entries and creation time 0; the id "r" is the key under which the
  // result is looked up below.
  std::vector<RowInput> rows{RowInput{"r", std::nullopt, value, 0}};
  auto change = convert_property(old, type, std::move(cfg), rows, context());
  // ASSERT_TRUE needs a function that returns void, so the failure is recorded with EXPECT_TRUE
  // and the next line leaves with a default cell before the failed result is dereferenced.
  EXPECT_TRUE(change) << type;
  if (!change) return {};
  // With at(), a row that the conversion left out throws and fails the test. An index operator
  // could pass off a default cell as the answer, so even a cell that becomes empty must have its
  // entry.
  return change->converted.at("r");
}

// What a comma does depends on the new type. For multi_select, person and relation it separates
// names: "Blue, red,," gives o2 and o1, and the empty pieces vanish. For checkbox the text is
// judged as a whole, so "yes, done" is unchecked although "  YES " is checked.
TEST(ConvertProperty, TheConversionTable) {
  // Red comes before Blue here, so a cell holding both reads "Red, Blue" as text and keeps o1 when
  // it becomes a select.
  const PropDef tags = def("multi_select", {opt("o1", "Red", "a0"), opt("o2", "Blue", "a1")});
  const PropDef choice = def("select", {opt("o1", "Red", "a0"), opt("o2", "Blue", "a1")});
  // The name is what a failure prints, so it should tell a row apart from its neighbours. Members
  // are filled by position; a new one belongs at the end with a default, or the existing rows
  // shift.
  struct Case {
    const char* name;
    // Supplies what the cell alone lacks: the names behind option ids, or the database a relation
    // points to. The id "o9" is in neither option list, so a cell holding it loses that choice.
    PropDef old;
    const char* type;
    CellValue value;
    // An empty result still has the form of the new type: no string for url or email, an empty set
    // for people and relations, false for a checkbox, timestamp 0 for created_time.
    CellValue want;
    // The cfg of the new definition, not the old one. Just the relation rows set it: from "d1" to
    // "d1" the link p1 stays, from "d1" to "d2" the set is emptied. Other rows rely on the
    // default.
    json::Object cfg = {};
  } cases[] = {
      // To text: the same rich text, or the display texts joined.
      {"text stays text", def("text"), "text", text("hello"), text("hello")},
      {"number to text", def("number"), "text", number(2.5), text("2.5")},
      {"empty number to empty text", def("number"), "text", number(std::nullopt), CellValue::of_text({})},
      {"checkbox to text", def("checkbox"), "text", check(true), text("Yes")},
      {"unchecked to text", def("checkbox"), "text", check(false), text("No")},
      {"multi to text in option order", tags, "text", set(K::multi_select, {"o2", "o1"}), text("Red, Blue")},
      {"person to text by name or id", def("person"), "text", set(K::people, {"u1", "u9"}), text("Ana, u9")},
      {"relation to text by title or id", def("relation"), "text", set(K::relation, {"p1", "p7"}),
       text("Alpha, p7")},
      // Short texts: joined and trimmed; empty is none.
      {"text to url trimmed", def("text"), "url", text("  a.example  "), CellValue::of_plain("a.example")},
      {"empty text to email", def("text"), "email", CellValue::of_text({}), CellValue::of_plain(std::nullopt)},
      {"multi to phone", tags, "phone", set(K::multi_select, {"o1"}), CellValue::of_plain("Red")},
      // To number.
      {"number stays", def("number"), "number", number(7), number(7)},
      {"checked to 1", def("checkbox"), "number", check(true), number(1)},
      {"unchecked to 0", def("checkbox"), "number", check(false), number(0)},
      {"uid to its number", def("unique_id"), "number", CellValue::of_uid(12, "T"), number(12)},
      {"uid without number", def("unique_id"), "number", CellValue::of_uid(std::nullopt), number(std::nullopt)},
      {"formula number", def("formula"), "number", computed(FV::of_number(3.5)), number(3.5)},
      {"formula boolean", def("formula"), "number", computed(FV::of_boolean(true)), number(1)},
      {"formula date is none", def("formula"), "number", computed(FV::of_date(day("2024-01-02"))),
       number(std::nullopt)},
      {"formula text read as number", def("formula"), "number", computed(FV::of(FV::Kind::text, "42")), number(42)},
      {"date to number is none", def("date"), "number", CellValue::of_date(day("2024-01-02")), number(std::nullopt)},
      {"time to number is none", def("created_time"), "number", CellValue::of_timestamp(5), number(std::nullopt)},
      {"text with a number inside", def("text"), "number", text("about 12.5 kg"), number(12.5)},
      {"text without a number", def("text"), "number", text("none"), number(std::nullopt)},
      {"first option name that reads", tags, "number", set(K::multi_select, {"o1"}), number(std::nullopt)},
      // To checkbox.
      {"number 0 is unchecked", def("number"), "checkbox", number(0), check(false)},
      {"number 2.5 is checked", def("number"), "checkbox", number(2.5), check(true)},
      {"no number is unchecked", def("number"), "checkbox", number(std::nullopt), check(false)},
      {"checkbox stays", def("checkbox"), "checkbox", check(true), check(true)},
      {"formula number 0", def("formula"), "checkbox", computed(FV::of_number(0)), check(false)},
      {"formula boolean", def("formula"), "checkbox", computed(FV::of_boolean(true)), check(true)},
      {"word sí", def("text"), "checkbox", text("sí"), check(true)},
      {"word in capitals with blanks", def("text"), "checkbox", text("  YES "), check(true)},
      {"check mark", def("text"), "checkbox", text("✓"), check(true)},
      {"two words are one text", def("text"), "checkbox", text("yes, done"), check(false)},
      {"a longer word", def("text"), "checkbox", text("yesterday"), check(false)},
      {"empty text", def("text"), "checkbox", CellValue::of_text({}), check(false)},
      {"two display texts", tags, "checkbox", set(K::multi_select, {"o1", "o2"}), check(false)},
      // To date.
      {"date stays", def("date"), "date", CellValue::of_date(day("2024-01-02")), CellValue::of_date(day("2024-01-02"))},
      {"no date stays none", def("date"), "date", CellValue::of_date(std::nullopt), CellValue::of_date(std::nullopt)},
      {"time in the zone", def("created_time"), "date", CellValue::of_timestamp(1'704'067'200'000),
       CellValue::of_date(day("2024-01-01", "01:00"))},
      {"formula date", def("formula"), "date", computed(FV::of_date(day("2024-05-06"))),
       CellValue::of_date(day("2024-05-06"))},
      {"first date of a list", def("rollup"), "date",
       computed(FV::of_list({FV::of_number(1), FV::of_date(day("2024-05-07"))})), CellValue::of_date(day("2024-05-07"))},
      {"list without dates", def("rollup"), "date", computed(FV::of_list({FV::of_number(1)})),
       CellValue::of_date(std::nullopt)},
      {"text read loosely", def("text"), "date", text("March 5, 2024"), CellValue::of_date(day("2024-03-05"))},
      {"unreadable text", def("text"), "date", text("soon"), CellValue::of_date(std::nullopt)},
      // To select: kept options, the first of a multi in option order.
      {"select keeps its option", choice, "select", CellValue::of_select("o2"), CellValue::of_select("o2")},
      {"select of a gone option", choice, "select", CellValue::of_select("o9"), CellValue::of_select(std::nullopt)},
      {"multi keeps the first in option order", tags, "select", set(K::multi_select, {"o2", "o1"}),
       CellValue::of_select("o1")},
      {"text naming an option in another case", choice, "select", text("  red "), CellValue::of_select("o1")},
      {"nothing shown is none", def("number"), "select", number(std::nullopt), CellValue::of_select(std::nullopt)},
      // To multi-select.
      {"select becomes a one-member set", choice, "multi_select", CellValue::of_select("o1"),
       set(K::multi_select, {"o1"})},
      {"select of a gone option is empty", choice, "multi_select", CellValue::of_select("o9"),
       set(K::multi_select, {})},
      {"multi keeps its known ids", tags, "multi_select", set(K::multi_select, {"o1", "o9"}),
       set(K::multi_select, {"o1"})},
      {"text split at commas", choice, "multi_select", text("Blue, red,,"), set(K::multi_select, {"o1", "o2"})},
      // To person.
      {"person stays", def("person"), "person", set(K::people, {"u1", "u2"}), set(K::people, {"u1", "u2"})},
      {"creator to person", def("created_by"), "person", CellValue::of_user("u3"), set(K::people, {"u3"})},
      {"no creator", def("created_by"), "person", CellValue::of_user(std::nullopt), set(K::people, {})},
      {"formula person", def("formula"), "person", computed(FV::of(FV::Kind::person, "u5")), set(K::people, {"u5"})},
      {"persons of a list", def("rollup"), "person",
       computed(FV::of_list({FV::of(FV::Kind::person, "u5"), FV::of_number(1)})), set(K::people, {"u5"})},
      {"names and ids", def("text"), "person", text("ANA, nobody , u1"), set(K::people, {"u1"})},
      // To relation.
      {"same database keeps links", def("relation", {}, db_cfg("d1")), "relation", set(K::relation, {"p1"}),
       set(K::relation, {"p1"}), db_cfg("d1")},
      {"another database drops them", def("relation", {}, db_cfg("d1")), "relation", set(K::relation, {"p1"}),
       set(K::relation, {}), db_cfg("d2")},
      {"neither names a database", def("relation"), "relation", set(K::relation, {"p1"}), set(K::relation, {"p1"})},
      {"formula page", def("formula"), "relation", computed(FV::of_page("p2", "Beta")), set(K::relation, {"p2"})},
      {"empty list of pages", def("rollup"), "relation", computed(FV::of_list({})), set(K::relation, {})},
      {"titles of rows", def("text"), "relation", text("alpha, Beta, Gamma"), set(K::relation, {"p1", "p2"})},
      // Types that store nothing.
      {"to formula", def("text"), "formula", text("x"), CellValue::of_computed({})},
      {"to created time", def("text"), "created_time", text("x"), CellValue::of_timestamp(0)},
      {"to edited by", def("text"), "edited_by", text("x"), CellValue::of_user(std::nullopt)},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, so one run lists each row that
  // differs. The check inside convert() prints only the type, and the name is added here.
  for (const Case& c : cases) EXPECT_EQ(convert(c.old, c.type, c.value, c.cfg), c.want) << c.name;
}

TEST(ConvertProperty, RefusesTitleAndUnknownTypes) {
  // With no rows to convert, the refusals below can come only from the requested type.
  std::vector<RowInput> rows;
  auto title = convert_property(def("text"), "title", {}, rows, context());
  ASSERT_FALSE(title);
  EXPECT_EQ(title.error().message, "la propiedad título no cambia de tipo");
  EXPECT_EQ(title.error().code, "invalid");
  auto unknown = convert_property(def("text"), "colour", {}, rows, context());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "tipo desconocido: colour");
}

// Pieces are trimmed and matched without regard to case, across rows as well. "Apple, banana ,
// APPLE " has three pieces but two names, and "apple" in the second row finds the first option
// again. The spelling met first becomes the option's name.
TEST(ConvertProperty, TextsCreateOptionsOncePerName) {
  const std::string long_text(150, 'x');
  std::vector<RowInput> rows{
      {"r1", std::nullopt, text("Apple, banana ,  APPLE "), 0},
      {"r2", std::nullopt, text("apple"), 0},
  };
  auto change = convert_property(def("text"), "multi_select", json::Object().set("k", 1), rows, context());
  ASSERT_TRUE(change);
  ASSERT_EQ(change->created.size(), 2u);
  // These references point into the current result. They must not be used once `change` is
  // assigned again further down.
  const SelectOption& apple = change->created[0];
  const SelectOption& banana = change->created[1];
  EXPECT_EQ(apple.name, "Apple");
  EXPECT_EQ(apple.color, "gray");
  EXPECT_EQ(banana.name, "banana");
  EXPECT_EQ(banana.color, "brown");
  EXPECT_LT(apple.k, banana.k);
  // The ids of created options aren't known beforehand, so the wanted sets are built from what the
  // conversion reports in `created`.
  EXPECT_EQ(change->converted.at("r1"), set(K::multi_select, {apple.id, banana.id}));
  EXPECT_EQ(change->converted.at("r2"), set(K::multi_select, {apple.id}));
  // A text property brings no options along, so the new definition holds just the created ones.
  EXPECT_EQ(change->definition.options, change->created);
  EXPECT_EQ(change->definition.type, "multi_select");
  EXPECT_EQ(json::Value(change->definition.cfg), json::Value(json::Object().set("k", 1)));

  // To select the whole text is one name, commas included, cut at 100 characters.
  std::vector<RowInput> one{{"r1", std::nullopt, text("a, b"), 0}, {"r2", std::nullopt, text(long_text.c_str()), 0}};
  change = convert_property(def("text"), "select", {}, one, context());
  ASSERT_TRUE(change);
  // The two rows give one option each: "a, b" is not split for a select, although the same text
  // would be two names for a multi_select.
  ASSERT_EQ(change->created.size(), 2u);
  EXPECT_EQ(change->created[0].name, "a, b");
  EXPECT_EQ(change->created[1].name, std::string(100, 'x'));

  // Options of other types are not carried.
  change = convert_property(def("select", {opt("o1", "Red", "a0")}), "text", {}, one, context());
  ASSERT_TRUE(change);
  EXPECT_TRUE(change->definition.options.empty());
}

// Numbers follow creation time, and equal times are settled by row id. The rows are listed out of
// order: rc (0) gets 1, r (100) gets 2, and at 200 ra comes before rb, giving 3 and 4.
TEST(ConvertProperty, UniqueIdsByCreationTimeThenId) {
  std::vector<RowInput> rows{
      {"rb", std::nullopt, text("x"), 200},
      {"ra", std::nullopt, text("x"), 200},
      {"rc", std::nullopt, text("x"), 0},
      {"r", std::nullopt, text("x"), 100},
  };
  auto change = convert_property(def("text"), "unique_id", json::Object().set("prefix", "T"), rows, context());
  ASSERT_TRUE(change);
  EXPECT_EQ(change->converted.at("rc"), CellValue::of_uid(1, "T"));
  EXPECT_EQ(change->converted.at("r"), CellValue::of_uid(2, "T"));
  EXPECT_EQ(change->converted.at("ra"), CellValue::of_uid(3, "T"));
  EXPECT_EQ(change->converted.at("rb"), CellValue::of_uid(4, "T"));

  // Again from unique ids with a new prefix: numbers stay, the rest follow the greatest.
  std::vector<RowInput> again{
      {"r1", std::nullopt, CellValue::of_uid(7, "T"), 0},
      {"r2", std::nullopt, CellValue::of_uid(std::nullopt), 5},
      {"r3", std::nullopt, CellValue::of_uid(3, "T"), 9},
      {"r4", std::nullopt, CellValue::of_uid(std::nullopt), 1},
  };
  // The greatest number in use is 7, so the rows without one get 8 and 9 in order of creation
  // time: r4 (1) before r2 (5). Gaps such as 4 to 6 aren't filled, and rows that keep their number
  // still take the new prefix.
  change = convert_property(def("unique_id"), "unique_id", json::Object().set("prefix", "N"), again, context());
  ASSERT_TRUE(change);
  EXPECT_EQ(change->converted.at("r1"), CellValue::of_uid(7, "N"));
  EXPECT_EQ(change->converted.at("r3"), CellValue::of_uid(3, "N"));
  EXPECT_EQ(change->converted.at("r4"), CellValue::of_uid(8, std::string("N")));
  EXPECT_EQ(change->converted.at("r2"), CellValue::of_uid(9, std::string("N")));
  // An empty prefix is none.
  change = convert_property(def("text"), "unique_id", json::Object().set("prefix", ""), rows, context());
  ASSERT_TRUE(change);
  EXPECT_EQ(change->converted.at("rc"), CellValue::of_uid(1));
}

// Blank and untrimmed pieces are passed on as they are; resolve() below is what ignores
// surrounding blanks and returns no option for a blank text. An empty input text still yields one
// empty piece.
TEST(OptionResolver, SplitsAtEveryCommaWithoutTrimming) {
  EXPECT_EQ(split_option_texts({"a, b,,c", "", "d"}), (std::vector<std::string>{"a", " b", "", "c", "", "d"}));
}

TEST(OptionResolver, MatchesFoldedNamesAndCreatesTheRest) {
  OptionResolver r({opt("o1", "Done", "a0"), opt("o2", "DONE", "a1"), opt("o3", "Later", "")});
  EXPECT_EQ(r.resolve(" done "), "o1");  // the first of two names that fold alike
  EXPECT_EQ(r.resolve("   "), std::nullopt);
  EXPECT_EQ(r.resolve(""), std::nullopt);
  // Neither a match nor a blank text may add an option.
  EXPECT_TRUE(r.created().empty());

  // The new option is remembered, so the second spelling gets the same id instead of a second
  // option. The pair differs in Ü and ï too, which a fold limited to ASCII letters would miss.
  const auto a = r.resolve("Ünïcode");
  ASSERT_TRUE(a);
  EXPECT_EQ(r.resolve("üNÏCODE"), a);
  ASSERT_EQ(r.created().size(), 1u);
  EXPECT_EQ(r.created()[0].name, "Ünïcode");
  EXPECT_EQ(r.created()[0].color, "yellow");  // three options before it
  EXPECT_GT(r.created()[0].k, "a1");
  // options() holds the three given options and the created one, while created() holds only the
  // latter.
  EXPECT_EQ(r.options().size(), 4u);

  // A 150-character name is cut to 100 characters (not bytes).
  std::string long_name;
  // "é" takes two bytes in UTF-8, so the name has 300 bytes and its first 100 characters take 200.
  // A cut at 100 bytes would fail the size check below.
  for (int i = 0; i < 150; ++i) long_name += "é";
  const auto cut = r.resolve(long_name);
  ASSERT_TRUE(cut);
  EXPECT_EQ(r.options().back().name.size(), 200u);
  // The first 200 bytes are exactly the 100 kept characters, and "tail" lies beyond the cut.
  // Finding the same option shows that a name is shortened before it is matched, not just before
  // it is stored.
  EXPECT_EQ(r.resolve(long_name.substr(0, 200) + "tail"), cut);
}

// A new option's colour follows from how many options exist already, given ones included: none
// gives "gray", one "brown", two "orange", and the three options of the test above "yellow".
TEST(OptionResolver, ColoursCycleFromGray) {
  OptionResolver empty({});
  for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(empty.resolve(name));
  ASSERT_EQ(empty.created().size(), 3u);
  EXPECT_EQ(empty.created()[0].color, "gray");
  EXPECT_EQ(empty.created()[1].color, "brown");
  EXPECT_EQ(empty.created()[2].color, "orange");
  EXPECT_EQ(empty.created()[0].k, "a0");
  EXPECT_LT(empty.created()[0].k, empty.created()[1].k);
  EXPECT_LT(empty.created()[1].k, empty.created()[2].k);

  std::vector<SelectOption> nine;
  // The temporary strings behind c_str() live until the end of the full expression, which covers
  // the call to opt().
  for (int i = 0; i < 9; ++i) nine.push_back(opt(("o" + std::to_string(i)).c_str(), "n", ("a" + std::to_string(i)).c_str()));
  OptionResolver tenth(nine);
  ASSERT_TRUE(tenth.resolve("new"));
  // Nine options come before it, so the new one takes the tenth colour.
  EXPECT_EQ(tenth.created()[0].color, "default");

  // A greatest key that is no valid key still gives one after it.
  OptionResolver bad({opt("o1", "x", "!!")});
  ASSERT_TRUE(bad.resolve("y"));
  // "!!V" sorts after "!!" because a string sorts after its own prefix.
  EXPECT_EQ(bad.created()[0].k, "!!V");
}

}  // namespace conversion_table_test
}  // namespace plumwick::db::conversion
