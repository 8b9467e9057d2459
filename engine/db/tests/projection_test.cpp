/*
 * Checks that a row page flattens into a list of keyed entries and reads back as the same row.
 * row_entries turns the page, its stored values and an edit stamp into entries, text_cells writes
 * the text ones, and row_record rebuilds the row from them. Key and ord together identify an
 * entry: ord tells plain text (-1) from formatted runs (-2), a single value (0) and the members of
 * a set (1 and up). The last test covers the JSON form of runs that the -2 entries hold.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/io/fts.h"
#include "engine/db/projection.h"

namespace plumwick::db::values {
namespace projection_test {

// Dereferences the lookup unchecked, so the name must be one the zone data knows.
dates::Zone zone(const char* name) { return *dates::zone_named(name); }

// An image block gets no text at all, not even an empty one, and the text argument is dropped.
// Attributes such as att are set by the caller afterwards.
BlockView block(std::string id, std::string type, std::string text, std::vector<std::string> kids = {}) {
  BlockView b;
  b.id = std::move(id);
  b.type = std::move(type);
  if (b.type != "image") b.text = RichText{Run::text_run(std::move(text))};
  b.kids = std::move(kids);
  return b;
}

// A row page with one value of every stored kind.
struct RowFixture {
  // The values c_empty and e_null and the text void are stored but hold nothing. They are here to
  // show that such items produce no entry, so a test that reads the row back has to remove them
  // from what it expects.
  PageMeta page;
  RowValues row;
  RowFixture() {
    page.title = {Run::text_run("Café")};
    page.cover = Cover::attachment("att1", 0.25);
    row.values["a_num"] = json::Value(2.5);
    row.values["b_str"] = json::Value("Ñandú");
    row.values["c_empty"] = json::Value("");
    row.values["d_bool"] = json::Value(true);
    row.values["e_null"] = json::Value(nullptr);
    row.values["f_date"] =
        json::Value(json::Object().set("start", "2024-03-01").set("end", "2024-03-03").set("end_time", "10:00"));
    row.values["g_arr"] = json::Value(json::Array{json::Value(1)});
    row.values["h_int"] = json::Value(7);
    row.sets["tags"] = {"x", "y"};
    row.texts["notes"] = {Run::text_run("plain")};
    // The bold second run makes this text need a -2 entry besides its plain one; notes has a
    // single unmarked run and gets by with -1.
    row.texts["rich"] = {Run::text_run("a"), Run::text_run("b", {{"b", json::Value(true)}})};
    row.texts["void"] = {};
  }
};

TEST(RowEntries, EveryStoredKindAndThePseudoKeys) {
  RowFixture f;
  // Blocks: an image without attachment comes first, so there is no image;
  // blank blocks do not count toward the three preview texts.
  f.page.roots = {"i1", "p1", "p2", "p3", "i2"};
  f.page.blocks["i1"] = block("i1", "image", "");
  f.page.blocks["i2"] = block("i2", "image", "");
  f.page.blocks["i2"].attrs["att"] = json::Value("img");
  f.page.blocks["p1"] = block("p1", "paragraph", "one", {"c1"});
  f.page.blocks["c1"] = block("c1", "paragraph", "  \u3000 ");
  f.page.blocks["p2"] = block("p2", "paragraph", "two");
  f.page.blocks["p3"] = block("p3", "paragraph", "three", {"c2"});
  f.page.blocks["c2"] = block("c2", "paragraph", "four");
  const auto entries = row_entries(f.page, f.row, zone("Europe/Madrid"), EditStamp{1234, "u1"});

  std::vector<std::string> keys;
  for (const auto& e : entries) keys.push_back(e.key + "/" + std::to_string(e.ord));
  EXPECT_EQ(keys, (std::vector<std::string>{"title/-1", "a_num/0", "b_str/0", "d_bool/0", "f_date/0", "g_arr/0",
                                            "h_int/0", "tags/1", "tags/2", "notes/-1", "rich/-1", "rich/-2",
                                            "~cover/0", "~preview/0", "~edited/0"}));
  // Returns an empty entry when nothing matches. ADD_FAILURE does not stop the test, so the checks
  // that follow still run and report their own mismatches.
  auto find = [&](const std::string& key, std::int64_t ord) {
    for (const auto& e : entries)
      if (e.key == key && e.ord == ord) return e;
    ADD_FAILURE() << key;
    return ProjEntry{};
  };
  EXPECT_EQ(find("title", -1).sort_v, "cafe");
  EXPECT_EQ(find("b_str", 0).sort_v, "nandu");
  EXPECT_EQ(find("d_bool", 0).text_v, "true");
  EXPECT_EQ(find("d_bool", 0).num_v, 1.0);
  // Midnight of 1 March in Madrid, and 10:00 on the 3rd.
  EXPECT_EQ(find("f_date", 0).date_v, 1'709'247'600'000);
  // Madrid is at UTC+1 on this date, so 10:00 local is 09:00 UTC. The start has no time of its own
  // and counts from local midnight, which is 23:00 UTC on 29 February.
  EXPECT_EQ(find("f_date", 0).date_end, 1'709'456'400'000);
  EXPECT_EQ(find("rich", -2).text_v, R"([{"t":"a"},{"t":"b","m":{"b":true}}])");
  // The block c1 holds nothing but spaces, among them the wide U+3000, and is skipped; "four"
  // would be the fourth text and is left out.
  EXPECT_EQ(find("~preview", 0).text_v, "one\ntwo\nthree");
  EXPECT_EQ(find("~edited", 0).num_v, 1234.0);
  EXPECT_EQ(find("~cover", 0).text_v, R"({"att":"att1","y":0.25})");

  // The preview is cut to 200 characters, not bytes.
  PageMeta long_page;
  long_page.roots = {"p"};
  std::string text;
  // Each é takes two bytes in UTF-8, so the text is 300 characters in 600 bytes, and the 200
  // characters kept make the 400 bytes expected below.
  for (int i = 0; i < 300; ++i) text += "é";
  long_page.blocks["p"] = block("p", "paragraph", text);
  const auto long_entries = row_entries(long_page, {}, zone("UTC"), std::nullopt);
  // With no title, no values and no edit stamp, the preview is the single entry. ASSERT stops here
  // on another size, since the next line indexes the list.
  ASSERT_EQ(long_entries.size(), 1u);
  EXPECT_EQ(long_entries[0].text_v->size(), 400u);
}

TEST(TextCells, PlainCellAndRunsOnlyWhenFormatted) {
  struct Case {
    const char* name;
    RichText text;
    std::vector<std::int64_t> ords;
    std::string plain;
  };
  // Runs are written once plain text would lose something. An embed has no text of its own, so the
  // plain cell holds the placeholder U+FFFC, spelled here as its three UTF-8 bytes, and the -2
  // entry is needed even without marks.
  const Case cases[] = {
      {"empty", RichText{}, {}, ""},
      {"empty run", RichText{Run::text_run("")}, {}, ""},
      {"one plain run", RichText{Run::text_run("Plan")}, {-1}, "Plan"},
      {"bold word", RichText{Run::text_run("a "), Run::text_run("b", {{"b", json::Value(true)}})}, {-1, -2}, "a b"},
      {"embed", RichText{Run::embed_run(json::Object().set("eq", "x"), {})}, {-1, -2}, "\xEF\xBF\xBC"},
  };
  for (const Case& c : cases) {
    std::vector<ProjEntry> out;
    text_cells(out, "title", c.text);
    std::vector<std::int64_t> ords;
    for (const ProjEntry& e : out) ords.push_back(e.ord);
    EXPECT_EQ(ords, c.ords) << c.name;
    // The empty texts yield no entries, so there is no first one to look at.
    if (!out.empty()) {
      EXPECT_EQ(out[0].text_v, c.plain) << c.name;
      EXPECT_EQ(out[0].key, "title") << c.name;
    }
  }
}

TEST(RowRecord, EntriesReadBackAsTheRow) {
  RowFixture f;
  f.page.roots = {"i"};
  f.page.blocks["i"] = block("i", "image", "");
  f.page.blocks["i"].attrs["att"] = json::Value("img");
  auto entries = row_entries(f.page, f.row, zone("UTC"), EditStamp{99, std::nullopt});
  // Any order reads the same.
  std::reverse(entries.begin(), entries.end());
  const RowRecord r = row_record(entries);
  RowValues want = f.row;
  // Nothing was written for these three, so they cannot come back; every other value, set and text
  // must.
  want.values.erase("c_empty");
  want.values.erase("e_null");
  want.texts.erase("void");
  // After the reversal the -2 entry of rich comes before its -1 entry, and the formatted runs must
  // still win over the plain text.
  EXPECT_EQ(r.values, want);
  EXPECT_EQ(r.title, f.page.title);
  EXPECT_EQ(r.cover, f.page.cover);
  EXPECT_EQ(r.image, "img");
  EXPECT_EQ(r.edited_at, 99);

  // Runs that are not a JSON array fall back to the plain text; runs without
  // a plain entry are ignored.
  std::vector<ProjEntry> odd = {
      {"t1", -1, "plain", {}, {}, {}, "plain"}, {"t1", -2, R"({"t":"x"})", {}, {}, {}, {}},
      {"t2", -1, "p2", {}, {}, {}, "p2"},       {"t2", -2, "not json", {}, {}, {}, {}},
      {"t3", -2, R"([{"t":"x"}])", {}, {}, {}, {}},
      {"n", 0, {}, 3.0, {}, {}, {}},            {"f", 0, {}, 0.5, {}, {}, {}},
      {"nan", 0, {}, std::nan(""), {}, {}, {}}, {"bad", 0, "{oops", {}, {}, {}, {}},
  };
  const RowRecord o = row_record(odd);
  // The -2 text of t1 is valid JSON but an object, while that of t2 does not parse; both end up as
  // their plain text.
  EXPECT_EQ(o.values.texts.at("t1"), RichText{Run::text_run("plain")});
  EXPECT_EQ(o.values.texts.at("t2"), RichText{Run::text_run("p2")});
  EXPECT_FALSE(o.values.texts.contains("t3"));
  // Numbers come back from a double: 3.0 has no fraction and reads as an integer, 0.5 stays
  // fractional, and NaN, which JSON cannot express, becomes null. Text that does not parse as JSON
  // is kept as a string.
  EXPECT_TRUE(o.values.values.at("n").is_integer());
  EXPECT_EQ(o.values.values.at("f").as_f64(), 0.5);
  EXPECT_TRUE(o.values.values.at("nan").is_null());
  EXPECT_EQ(o.values.values.at("bad").as_string(), "{oops");
}

TEST(RunJson, ReadingOneElement) {
  struct Case {
    const char* json;
    // No value means the element is not an object and is skipped. Inside an object, a member of
    // the wrong type is ignored instead: a numeric t gives empty text, a string e leaves a text
    // run, and an array m gives no marks.
    std::optional<plumwick::Run> want;
  } cases[] = {
      {"1", std::nullopt},
      {"\"x\"", std::nullopt},
      {"{\"t\":5}", Run::text_run("")},
      {"{}", Run::text_run("")},
      {"{\"e\":\"s\",\"t\":\"txt\"}", Run::text_run("txt")},
      {"{\"e\":{},\"t\":\"txt\"}", Run::embed_run(json::Value(json::Object{}))},
      {"{\"t\":\"a\",\"m\":[1]}", Run::text_run("a")},
      {"{\"t\":\"a\",\"m\":{\"z\":1,\"b\":true}}", Run::text_run("a", {{"b", json::Value(true)}, {"z", json::Value(1)}})},
  };
  // The parse result is dereferenced unchecked, so each table entry must be valid JSON, even where
  // the run it describes is malformed.
  for (const auto& c : cases) EXPECT_EQ(run_from_json(*json::parse(c.json)), c.want) << c.json;
  // A list keeps its runs in order, skips what is not an object and merges nothing.
  const struct {
    const char* json;
    RichText want;
  } lists[] = {
      {"[]", {}},
      {"[1, \"x\", null]", {}},
      {"[{\"t\":\"a\"}, 5, {\"t\":\"b\"}]", {Run::text_run("a"), Run::text_run("b")}},
      {"[{\"t\":\"a\"}, {\"t\":\"a\"}]", {Run::text_run("a"), Run::text_run("a")}},
      {"[{\"e\":{\"m\":\"eq\"},\"t\":\"x\",\"m\":{\"b\":true}}, {\"e\":\"x\",\"t\":\"y\"}]",
       {Run::embed_run(*json::parse("{\"m\":\"eq\"}"), {{"b", json::Value(true)}}), Run::text_run("y")}},
  };
  for (const auto& c : lists) EXPECT_EQ(runs_from_json(*json::parse(c.json)->as_array()), c.want) << c.json;
  // Marks are written in mark-name order after the content.
  EXPECT_EQ(json::to_text(json::Value(runs_to_json({Run::embed_run(json::Value(json::Object().set("k", 1)),
                                                                   {{"z", json::Value(1)}, {"a", json::Value(2)}}),
                                                    Run::text_run("")}))),
            R"([{"e":{"k":1},"m":{"a":2,"z":1}},{"t":""}])");
  // Folding can change the length: the ligature becomes two letters and "Straße" grows from six
  // letters to seven, so positions in folded text do not carry over to the source.
  EXPECT_EQ(fts::normalize("ÉCOLE ﬁ Straße"), "ecole fi strasse");
}

}  // namespace projection_test
}  // namespace plumwick::db::values
