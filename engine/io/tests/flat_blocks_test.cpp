#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crdt/sequence/rich_text_edit.h"
#include "engine/io/block_store.h"
#include "engine/io/flat_blocks.h"

namespace plumwick::io {
namespace flat_blocks_test {

std::string records_json(const std::vector<BlockRecord>& records) {
  std::string out;
  write_block_records(records, out);
  return out;
}

std::string flat_json(const FlatBlocks& f) {
  std::string out;
  f.write_json(out);
  return out;
}

Run marked(std::string text, MarkMap marks) { return Run::text_run(std::move(text), std::move(marks)); }

// Runs of every kind the flat form keeps as offsets or whole: the style
// marks in every order of names, links (empty, escaped), marks it has no
// bit for, a mark with a value other than true, and embeds.
RichText varied_runs() {
  RichText r;
  r.push_back(Run::text_run("plain \"quoted\"\n"));
  r.push_back(marked("all", {{"bold", true}, {"code", true}, {"italic", true}, {"link", "https://x.org/\u00e9"},
                             {"strike", true}, {"underline", true}}));
  r.push_back(marked("linked", {{"link", ""}}));
  r.push_back(marked("struck", {{"strike", true}, {"link", "u"}}));
  r.push_back(marked("colour", {{"color", "red"}, {"bold", true}}));
  r.push_back(marked("false bold", {{"bold", false}}));
  r.push_back(marked("number link", {{"link", 3}}));
  json::Object e;
  e.set("m", "att").set("id", "a1");
  r.push_back(Run::embed_run(json::Value(std::move(e)), {{"italic", true}}));
  r.push_back(Run::text_run(""));
  return r;
}

TEST(FlatBlocks, RunsComeBackAsTheyWentIn) {
  FlatBlocks f;
  const RichText runs = varied_runs();
  const FlatBlocks::Span span = f.add_runs(runs);
  EXPECT_EQ(f.rich_text(span), runs);
  // Kept whole: the mark without a bit, the false value, the number link and the embed.
  EXPECT_EQ(f.whole_runs.size(), 4u);
}

// A tree of every member a record has, nested below the top: its JSON and
// its records' JSON agree, and the records are those built by hand.
TEST(FlatBlocks, JsonIsTheRecordsJson) {
  FlatBlocks f;
  const uint32_t list = f.push("ul");
  f.blocks[list].runs = f.add_runs(varied_runs());
  const uint32_t todo = f.push("todo");
  f.attrs_of(todo)["checked"] = true;
  const uint32_t divider = f.push("divider");
  const uint32_t odd = f.push("made_up");  // a type of no known list: kept by name, without a text
  const uint32_t table = f.push("table");
  f.attrs_of(table)["header_row"] = true;
  f.blocks[table].columns = 2;
  const uint32_t row = f.push("row");
  f.blocks[row].cells = {static_cast<uint32_t>(f.cells.size()), 2};
  f.cells.push_back(f.add_runs(rich_text::from_text("a | b")));
  f.cells.push_back(f.add_runs({}));
  f.append_kid(table, row);
  f.append_kid(list, todo);
  f.append_kid(todo, divider);
  f.append_kid(list, odd);
  const uint32_t empty = f.push("p");
  f.top = {list, table, empty};

  BlockRecord r_todo("todo", RichText{});
  r_todo.a["checked"] = true;
  r_todo.kids.emplace_back("divider");
  BlockRecord r_list("ul", varied_runs());
  r_list.kids.push_back(r_todo);
  r_list.kids.emplace_back("made_up");
  BlockRecord r_row("row");
  r_row.cells = {rich_text::from_text("a | b"), RichText{}};
  BlockRecord r_table("table");
  r_table.a["header_row"] = true;
  r_table.cols = {std::nullopt, std::nullopt};
  r_table.kids.push_back(r_row);
  const std::vector<BlockRecord> expected{r_list, r_table, BlockRecord("p", RichText{})};

  EXPECT_EQ(f.records(), expected);
  EXPECT_EQ(flat_json(f), records_json(expected));
}

// Attributes put in one at a time, a block's first kept apart from any
// map: the records, the JSON and what the block takes are those of the
// same attributes put in a map.
TEST(FlatBlocks, AttributesKeptApartReadAsTheirMap) {
  const struct {
    const char* type;
    std::vector<std::pair<const char*, json::Value>> added;
    bool then_map;  // a member set through the map afterwards
  } cases[] = {
      {"todo", {{"checked", json::Value(true)}}, false},
      {"ol", {{"start", json::Value(std::int64_t{3})}}, false},
      {"image", {{"url", json::Value("pics/a cat (1).png")}}, false},
      {"ol", {{"start", json::Value(std::int64_t{3})}, {"start", json::Value(std::int64_t{4})}}, false},
      {"table", {{"header_row", json::Value(true)}, {"a", json::Value(std::int64_t{1})}}, false},
      {"h1", {{"toggle", json::Value(true)}}, false},
      {"todo", {{"checked", json::Value(true)}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + std::string(" ") + c.added[0].first);
    FlatBlocks apart, mapped;
    for (FlatBlocks* f : {&apart, &mapped}) {
      const uint32_t id = f->push(c.type);
      f->push("p");
      for (const auto& [key, value] : c.added) {
        if (f == &apart) f->add_attr(id, key, value);
        else f->attrs_of(id).emplace(key, value);
      }
      if (c.then_map) f->attrs_of(id)["z"] = "last";
      f->top = {id};
    }
    EXPECT_EQ(apart.records(), mapped.records());
    EXPECT_EQ(flat_json(apart), flat_json(mapped));
    EXPECT_EQ(apart.takes(0, 1), mapped.takes(0, 1));
  }
  FlatBlocks f;
  f.add_attr(f.push("h1"), "toggle", json::Value(true));
  f.push("p");
  EXPECT_TRUE(f.takes(0, 1));  // a toggle heading takes children
  EXPECT_FALSE(f.takes(f.push("h1"), 1));
}

// Children chains far deeper than any stack: written and turned into
// records without recursion.
TEST(FlatBlocks, DeepChainsAreWalkedWithoutRecursion) {
  FlatBlocks f;
  constexpr uint32_t kDepth = 100000;
  for (uint32_t k = 0; k < kDepth; ++k) {
    const uint32_t id = f.push("quote");
    if (k) f.append_kid(id - 1, id);
  }
  f.top = {0};
  const std::string written = flat_json(f);
  size_t kids = 0;
  for (size_t at = written.find("kids"); at != std::string::npos; at = written.find("kids", at + 1)) ++kids;
  EXPECT_EQ(kids, kDepth - 1);
  EXPECT_EQ(written, records_json(f.records()));
}

// A block pushed by its type is the block pushed by the type's name: the
// same lasting name, text and place, for every type conversions make.
TEST(FlatBlocks, TypesPushAsTheirNames) {
  using Type = FlatBlocks::Type;
  const std::vector<std::pair<Type, std::string_view>> types = {
      {Type::p, "p"},         {Type::h1, "h1"},           {Type::h2, "h2"},         {Type::h3, "h3"},
      {Type::ul, "ul"},       {Type::ol, "ol"},           {Type::todo, "todo"},     {Type::quote, "quote"},
      {Type::code, "code"},   {Type::table, "table"},     {Type::row, "row"},       {Type::divider, "divider"},
      {Type::image, "image"}, {Type::file, "file"},       {Type::page_link, "page_link"},
      {Type::child_page, "child_page"},                   {Type::raw, "raw"},       {Type::audio, "audio"},
      {Type::toggle, "toggle"}, {Type::callout, "callout"}, {Type::bookmark, "bookmark"},
      {Type::equation, "equation"}};
  for (const auto& [type, name] : types) {
    FlatBlocks f;
    const uint32_t a = f.push(type);
    const uint32_t b = f.push(name);
    const FlatBlocks::Block& by_type = f.blocks[a];
    const FlatBlocks::Block& by_name = f.blocks[b];
    EXPECT_EQ(by_type.type, name);
    EXPECT_EQ(by_type.type.data(), by_name.type.data()) << name;
    EXPECT_EQ(by_type.text, by_name.text) << name;
    EXPECT_EQ(by_type.known, by_name.known) << name;
    EXPECT_GE(by_type.known, 0) << name;
  }
}

}  // namespace flat_blocks_test
}  // namespace plumwick::io
