/*
 * Checks how a page document becomes the JSON object the interface reads, and how block records
 * are read from JSON and written back. The page tests build a document through an Editor, convert
 * its state with page_to_json and follow block ids from "roots" into "blocks". The record tests
 * need no document: they send JSON through block_from_json and block_record_to_json and expect a
 * stable result even from malformed input.
 */
#include <gtest/gtest.h>

#include "crdt/page/editor.h"
#include "desktop/json/page_json.h"

namespace plumwick::desktop::bridge {
namespace bridge_page_test {

std::string text_of(const json::Value& v) { return json::to_text(v); }

// Every key is present even when nothing was set, with null, false, "default" or an empty
// container as its value. The whole text is compared, so adding or moving a key in the writer
// means changing this string too.
TEST(BridgePage, EmptyPageHasEveryKeyInOrder) {
  DocState s("p1");
  json::Object o = page_to_json(s);
  EXPECT_EQ(text_of(o),
            R"({"id":"p1","title":[],"icon":null,"cover":null,"parent":null,"fullWidth":false,"smallText":false,)"
            R"("locked":false,"font":"default","reminder":null,"sourceUrl":null,"created":null,"isDb":false,)"
            R"("isTemplate":false,"origin":null,"dock":false,"trashedAt":null,"tags":[],"roots":[],"blocks":{},"atts":{}})");
}

TEST(BridgePage, MetaBlocksAndTablesAreWritten) {
  Editor ed(DocState("p1"), ActorId(1), false);
  ed.begin_edit([&] {
    ed.push_op({"m", "icon"}, json::Object{{"emoji", "🌱"}});
    ed.push_op({"m", "cover"}, json::Object{{"att", "a1"}, {"y", 0.25}});
    // The false "done" does not reach the output: the reminder is written with "at" alone.
    ed.push_op({"m", "reminder"}, json::Object{{"at", 5}, {"done", false}});
    ed.push_op({"m", "created"}, json::Object{{"at", 9}});
    // Tags are set as zeta, alpha and written sorted, so the order of the edits does not matter.
    ed.push_op({"tag", "zeta"}, true);
    ed.push_op({"tag", "alpha"}, true);
    BlockRecord p("p", RichText{plumwick::Run::text_run("hi", {{"bold", true}})});
    p.c = "red";
    p.kids.push_back(BlockRecord("divider"));
    BlockRecord empty("p", RichText{});
    auto ids = ed.insert_blocks(std::nullopt, std::nullopt, {p, empty});
    // A failed ASSERT returns from this lambda only; the test body would go on with the checks
    // below.
    ASSERT_TRUE(ids);
  });
  json::Object o = page_to_json(ed.state);
  EXPECT_EQ(text_of(o["icon"]), R"({"emoji":"🌱"})");
  EXPECT_EQ(text_of(o["cover"]), R"({"att":"a1","y":0.25})");
  EXPECT_EQ(text_of(o["reminder"]), R"({"at":5})");
  EXPECT_EQ(text_of(o["created"]), R"({"at":9})");
  EXPECT_EQ(text_of(o["tags"]), R"(["alpha","zeta"])");
  const json::Array& roots = *o["roots"].as_array();
  ASSERT_EQ(roots.size(), 2u);
  // Blocks are kept flat, keyed by id. "roots" and a block's "k" hold ids, so the divider is found
  // through its parent's "k" and is not counted among the two roots.
  const json::Value& first = (*o["blocks"].as_object())[*roots[0].as_string()];
  const json::Value& kid = (*o["blocks"].as_object())[*first["k"].at(0).as_string()];
  EXPECT_EQ(text_of(first["text"]), R"([{"t":"hi","m":{"bold":true}}])");
  EXPECT_EQ(*first["c"].as_string(), "red");
  EXPECT_EQ(kid.find("text"), nullptr);  // a divider carries no text
  EXPECT_EQ(kid.find("k"), nullptr);
  const json::Value& second = (*o["blocks"].as_object())[*roots[1].as_string()];
  // A paragraph with no text still writes an empty list, while a colour that was never set has no
  // key.
  EXPECT_EQ(text_of(second["text"]), "[]");
  EXPECT_EQ(second.find("c"), nullptr);
}

TEST(BridgePage, TableColumnsWithoutWidthAreNull) {
  Editor ed(DocState("p1"), ActorId(1), false);
  // Declared outside the edit because the id is known only once insert_blocks has returned it.
  std::string table;
  ed.begin_edit([&] {
    BlockRecord t("table");
    // A column without a width keeps its place and its id, with "w" as null. Dropping it would
    // shift the columns after it.
    t.cols = {120, std::nullopt};
    BlockRecord row("row");
    row.cells = {RichText{plumwick::Run::text_run("a")}, RichText{}};
    t.kids.push_back(row);
    table = ed.insert_blocks(std::nullopt, std::nullopt, {t})->at(0);
  });
  json::Object o = page_to_json(ed.state);
  const json::Value& tv = (*o["blocks"].as_object())[table];
  const json::Array& cols = *tv["cols"].as_array();
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_EQ(cols[0]["w"], json::Value(120));
  EXPECT_TRUE(cols[1]["w"].is_null());
  EXPECT_TRUE(cols[1]["id"].is_string());
}

// Bad input is repaired instead of refused. A missing or non-text type becomes "p", and a kid that
// is not an object becomes an empty paragraph. Neighbouring plain runs merge, so "a" and "b" give
// "ab". A bare string is accepted as a whole text but is dropped inside a list of runs. Column
// widths that are not integers turn into null in place, so 120, null, 1.5, "9", -3 gives 120,
// null, null, null, -3.
TEST(BridgeRecords, ReadsLenientlyAndRoundTrips) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"{}", R"({"t":"p","text":[]})"},
      {"7", R"({"t":"p","text":[]})"},
      {R"({"t":"divider"})", R"({"t":"divider"})"},
      {R"({"t":"divider","text":42})", R"({"t":"divider","text":[]})"},
      {R"({"t":5})", R"({"t":"p","text":[]})"},
      {R"({"text":"hello"})", R"({"t":"p","text":[{"t":"hello"}]})"},
      {R"({"text":[{"t":"a"},{"t":"b"}]})", R"({"t":"p","text":[{"t":"ab"}]})"},
      {R"({"text":["x",{"t":"y"}]})", R"({"t":"p","text":[{"t":"y"}]})"},
      {R"({"text":[{"e":{"m":"eq"},"t":"z"}]})", R"({"t":"p","text":[{"e":{"m":"eq"}}]})"},
      {R"({"c":"","a":[1]})", R"({"t":"p","text":[],"c":""})"},
      {R"({"c":3,"a":{"checked":true}})", R"({"t":"p","text":[],"a":{"checked":true}})"},
      {R"({"t":"table","cols":[120,null,1.5,"9",-3]})", R"({"t":"table","cols":[120,null,null,null,-3]})"},
      {R"({"t":"row","cells":["a",[],7]})", R"({"t":"row","cells":[[{"t":"a"}],[],[]]})"},
      {R"({"kids":[1,{"t":"h1"}]})", R"({"t":"p","text":[],"kids":[{"t":"p","text":[]},{"t":"h1","text":[]}]})"},
  };
  for (const Case& c : cases) {
    auto v = json::parse(c.in);
    ASSERT_TRUE(v) << c.in;
    BlockRecord r = block_from_json(*v);
    EXPECT_EQ(text_of(block_record_to_json(r)), c.out) << c.in;
    // Reading back what was written must give an equal record, so the repairs happen once and a
    // second pass changes nothing.
    EXPECT_EQ(block_from_json(block_record_to_json(r)), r) << c.in;
  }
}

TEST(BridgeRecords, DeepKidsUseNoStack) {
  json::Value v = json::Object{{"t", "toggle"}};
  // Each turn wraps the previous value as the only kid of a new toggle: 101 records joined by 100
  // links, which is the depth counted below.
  for (int i = 0; i < 100; ++i) v = json::Object{{"t", "toggle"}, {"kids", json::Array{v}}};
  BlockRecord r = block_from_json(v);
  int depth = 0;
  for (const BlockRecord* p = &r; !p->kids.empty(); p = &p->kids[0]) ++depth;
  EXPECT_EQ(depth, 100);
}

}  // namespace bridge_page_test
}  // namespace plumwick::desktop::bridge
