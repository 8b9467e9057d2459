/*
 * Checks the reading of loosely written dates, the making of short ids, and the edits that store
 * converted cells. In the RowEdits tests, rows with their old cells and a map of new cells go into
 * row_edits, which is given store() to turn a cell into writes; all() then drains the resulting
 * sequence into a list. A row that needs no change yields no result, so these tests check the
 * list's size before they index it. In an edit, nullopt in place of a value removes the entry at
 * that path.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/db/conversion.h"

namespace plumwick::db::conversion {
namespace conversion_test {

using K = CellValue::Kind;

// Returns an optional so that it compares directly with the parser's result. Only the start is
// set, so a match also means no end, time or zone was added.
std::optional<DateValue> day(const char* start) { return DateValue{start, {}, {}, {}, {}}; }

// The whole text must fit a form: a trailing "x" or a missing comma in "March 5 2024" refuses it,
// as does a day that doesn't exist, such as 31/02/2024. A one-digit hour is accepted and padded,
// so "9:07" becomes "09:07".
TEST(ParseDateLoose, ReadsTheAcceptedForms) {
  struct Case {
    const char* text;
    std::optional<DateValue> want;
  } cases[] = {
      {"2024-03-05", day("2024-03-05")},
      {"05.03.2024", day("2024-03-05")},
      {"05/03/2024", day("2024-03-05")},
      {"03/04/2024", day("2024-04-03")},  // day first
      {"2024/03/05", day("2024-03-05")},
      {"March 5, 2024", day("2024-03-05")},
      {"Mar 5, 2024", day("2024-03-05")},
      {"5 March 2024", day("2024-03-05")},
      {"5 Mar 2024", day("2024-03-05")},
      {"  5 mar 2024 ", day("2024-03-05")},
      {"2024-03-05 9:07", DateValue{"2024-03-05", {}, "09:07", {}, {}}},
      {"2024-03-05T19:30", DateValue{"2024-03-05", {}, "19:30", {}, {}}},
      {"2024-03-05 25:00", std::nullopt},
      {"2024-03-05 9:60", std::nullopt},
      {"31/02/2024", std::nullopt},
      {"13/13/2024", std::nullopt},
      {"March 5 2024", std::nullopt},
      {"2024-03-05x", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"yesterday", std::nullopt},
  };
  // Each text must read the same in each zone, since the result holds local day and time and no
  // zone. A new row with a time has to avoid hours that one of these zones skips.
  for (const char* zone : {"UTC", "Europe/Madrid", "America/New_York"})
    for (const auto& c : cases) EXPECT_EQ(parse_date_loose(c.text, zone), c.want) << c.text << " in " << zone;
}

TEST(ParseDateLoose, SkippedLocalTimeMovesForward) {
  // 02:30 does not exist in Madrid on 31 March 2024.
  EXPECT_EQ(parse_date_loose("2024-03-31 2:30", "Europe/Madrid"),
            (DateValue{"2024-03-31", {}, "03:00", {}, {}}));
}

// Each side of the arrow is read by itself, so the two can use different forms, and the blanks
// around it are optional. An unreadable end is dropped and the start kept, but an unreadable start
// refuses the whole text.
TEST(ParseDateLoose, RangesAroundTheArrow) {
  const auto range = parse_date_loose("2024-01-01 → 3 Jan 2024", "UTC");
  ASSERT_TRUE(range);
  EXPECT_EQ(range->start, "2024-01-01");
  EXPECT_EQ(range->end, "2024-01-03");
  EXPECT_EQ(parse_date_loose("2024-01-01→nonsense", "UTC"), day("2024-01-01"));
  EXPECT_EQ(parse_date_loose("nonsense → 2024-01-03", "UTC"), std::nullopt);
}

TEST(ShortId, SixCharactersStartingWithALetter) {
  std::set<std::string> seen;
  // There are 26 * 36^5, about 1.57 billion, ids of this form, so 2000 even draws should hardly
  // ever repeat. The bound of 1990 leaves room for chance, and falling below it points to poor
  // randomness.
  for (int i = 0; i < 2000; ++i) {
    const std::string id = new_short_id();
    ASSERT_EQ(id.size(), 6u);
    EXPECT_TRUE(id[0] >= 'a' && id[0] <= 'z') << id;
    for (char c : id) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << id;
    seen.insert(id);
  }
  EXPECT_GT(seen.size(), 1990u);
}

// The second write to "a" takes over the first one's place instead of moving behind "b", so a path
// occurs once and the order of first appearance holds.
TEST(PutEdit, ReplacesInPlaceOrAppends) {
  EditList edits;
  put_edit(edits, {"prop", "a"}, std::nullopt);
  put_edit(edits, {"prop", "b"}, json::Value(1));
  put_edit(edits, {"prop", "a"}, json::Value(true));
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_EQ(edits[0], (PathWrite{{"prop", "a"}, json::Value(true)}));
  EXPECT_EQ(edits[1], (PathWrite{{"prop", "b"}, json::Value(1)}));
}

// Stores a value the way the row documents do: set members one by one,
// other values as one register.
Result<std::vector<PathWrite>> store(const PropDef& prop, const CellValue& v) {
  std::vector<PathWrite> out;
  switch (v.kind) {
    // Each member has a path of its own, which lets row_edits remove one member without touching
    // the others.
    case K::multi_select:
    case K::people:
    case K::relation:
      for (const std::string& e : v.items) out.push_back({{"prop", prop.id, e}, json::Value(true)});
      break;
    // Writes false as well as true. The tests with stored entries want the removal of the entry
    // for an unchecked box, so that step is left to row_edits.
    case K::checkbox: out.push_back({{"prop", prop.id}, json::Value(v.checked)}); break;
    case K::number:
      out.push_back({{"prop", prop.id}, v.number ? std::optional(json::Value(*v.number)) : std::nullopt});
      break;
    case K::select:
    case K::plain:
      out.push_back({{"prop", prop.id}, v.str ? std::optional(json::Value(*v.str)) : std::nullopt});
      break;
    // Text and computed cells end here. The text and formula tests still expect their edits, so
    // row_edits must not need a successful store for those types.
    default: return std::unexpected(Error("no"));
  }
  return out;
}

// The id has to stay "p": the stored entries and the wanted paths in the tests are written with
// it.
PropDef prop_of(const char* type) {
  PropDef p;
  p.id = "p";
  p.type = type;
  return p;
}

std::vector<RowResult> all(const std::vector<RowInput>& rows, const PropDef& prop,
                           const std::map<std::string, CellValue>& converted) {
  std::vector<RowResult> out;
  // The sequence is read to its end inside this function, so temporaries passed as rows or
  // converted cells are still alive while it runs.
  auto seq = row_edits(rows, prop.id, prop, converted, store);
  while (auto r = seq.next()) out.push_back(std::move(*r));
  return out;
}

RichText plain(const char* s) { return RichText{Run::text_run(s)}; }

TEST(RowEdits, WithoutStoredEntries) {
  const PropDef select = prop_of("select");
  const std::vector<RowInput> rows = {
      {"empty", std::nullopt, CellValue::of_text({})},                              // both empty: skipped
      {"tags", std::nullopt, CellValue::of_set(K::multi_select, {"x", "y"})},     // set: items removed
      {"num", std::nullopt, CellValue::of_number(3)},                              // register removed
      {"text", std::nullopt, CellValue::of_text(plain("hello"))},  // no current rich text without stored entries
  };
  const std::map<std::string, CellValue> converted = {{"empty", CellValue::of_select(std::nullopt)},
                                                      {"tags", CellValue::of_select("x")},
                                                      {"num", CellValue::of_select(std::nullopt)},
                                                      {"text", CellValue::of_select("o1")}};
  const auto got = all(rows, select, converted);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].page_id, "tags");
  // The members go one by one, because each is stored under its own path, and the register for the
  // new choice is written after these removals.
  EXPECT_EQ(got[0].edits, (EditList{{{"prop", "p", "x"}, std::nullopt},
                                    {{"prop", "p", "y"}, std::nullopt},
                                    {{"prop", "p"}, json::Value("x")}}));
  EXPECT_EQ(got[1].page_id, "num");
  EXPECT_EQ(got[1].edits, (EditList{{{"prop", "p"}, std::nullopt}}));  // replaced in place by the empty write
  EXPECT_EQ(got[2].page_id, "text");
  EXPECT_EQ(got[2].edits, (EditList{{{"prop", "p"}, json::Value("o1")}}));
  EXPECT_FALSE(got[2].clear_text);
  EXPECT_FALSE(got[2].text);

  // With stored entries a stored rich text is emptied.
  RowValues titled;
  // The old cell is the same as in the "text" row above. The stored entry makes the difference:
  // now there is a known rich text to clear.
  titled.texts["p"] = plain("hello");
  const auto emptied = all({{"r", titled, CellValue::of_text(plain("hello"))}}, select,
                           {{"r", CellValue::of_select("o1")}});
  ASSERT_EQ(emptied.size(), 1u);
  EXPECT_TRUE(emptied[0].clear_text);
  EXPECT_EQ(emptied[0].edits, (EditList{{{"prop", "p"}, json::Value("o1")}}));
}

TEST(RowEdits, WithStoredEntriesOnlyChangesRemain) {
  const PropDef checkbox = prop_of("checkbox");
  RowValues unchecked;  // a false checkbox is stored as absence
  RowValues checked;
  checked.values["p"] = json::Value(true);
  RowValues stale;  // a stored false becomes absence
  stale.values["p"] = json::Value(false);
  const std::vector<RowInput> rows = {{"a", unchecked, CellValue::of_checkbox(false)},
                                      {"b", checked, CellValue::of_checkbox(true)},
                                      {"c", checked, CellValue::of_checkbox(true)}};
  const std::map<std::string, CellValue> converted = {
      {"a", CellValue::of_checkbox(false)}, {"b", CellValue::of_checkbox(true)}, {"c", CellValue::of_checkbox(false)}};
  const auto got = all(rows, checkbox, converted);
  // Row a has nothing stored and stays unchecked, and row b stays checked, so neither yields a
  // result. Only c goes from a stored true to unchecked.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].page_id, "c");
  EXPECT_EQ(got[0].edits, (EditList{{{"prop", "p"}, std::nullopt}}));

  // Stored set members that the new value keeps are not touched.
  const PropDef tags = prop_of("multi_select");
  RowValues members;
  members.sets["p"] = {"x", "y"};
  const auto kept = all({{"r", members, CellValue::of_set(K::multi_select, {"x", "y"})}}, tags,
                        {{"r", CellValue::of_set(K::multi_select, {"x"})}});
  ASSERT_EQ(kept.size(), 1u);
  // store() also gives a write for "x", but that member is already stored, so just the removal of
  // "y" is left.
  EXPECT_EQ(kept[0].edits, (EditList{{{"prop", "p", "y"}, std::nullopt}}));
}

// New rich text travels in the result's `text` field and not among the edits, which only remove
// the old register. The row "same" has equal text stored and yields nothing.
TEST(RowEdits, ToTextSetsTheRichTextWhenItChanges) {
  const PropDef text = prop_of("text");
  RowValues same;
  same.texts["p"] = plain("keep");
  RowValues number;
  number.values["p"] = json::Value(5);
  const std::vector<RowInput> rows = {
      {"same", same, CellValue::of_text(plain("keep"))},
      {"num", number, CellValue::of_number(5)},
      {"blank", std::nullopt, CellValue::of_number(1)},
  };
  const std::map<std::string, CellValue> converted = {{"same", CellValue::of_text(plain("keep"))},
                                                      {"num", CellValue::of_text(plain("5"))},
                                                      {"blank", CellValue::of_text({})}};
  const auto got = all(rows, text, converted);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].page_id, "num");
  EXPECT_EQ(got[0].edits, (EditList{{{"prop", "p"}, std::nullopt}}));
  EXPECT_EQ(got[0].text, plain("5"));
  // The old number register goes; the empty new text is not written.
  EXPECT_EQ(got[1].page_id, "blank");
  EXPECT_EQ(got[1].edits, (EditList{{{"prop", "p"}, std::nullopt}}));
  EXPECT_FALSE(got[1].text);
}

TEST(RowEdits, TypesThatStoreNothingOnlyRemove) {
  RowValues stored;
  stored.values["p"] = json::Value("o1");
  const auto got = all({{"r", stored, CellValue::of_select("o1")}}, prop_of("formula"),
                       {{"r", CellValue::of_computed(formula::Value())}});
  ASSERT_EQ(got.size(), 1u);
  // The computed cell leads to no write, but the register "o1" of the former select still has to
  // go.
  EXPECT_EQ(got[0].edits, (EditList{{{"prop", "p"}, std::nullopt}}));
}

}  // namespace conversion_test
}  // namespace plumwick::db::conversion
