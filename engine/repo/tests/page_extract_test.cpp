#include <gtest/gtest.h>

#include <deque>

#include "crdt/sequence/rich_text_edit.h"
#include "engine/io/fts.h"
#include "engine/io/html_blocks.h"
#include "engine/repo/page_extract.h"
#include "engine/repo/tests/fixture.h"

namespace plumwick::repo::testing {
namespace page_extract_test {

json::Value obj(std::string_view text) { return *json::parse(text); }

Run embed(std::string_view json_text) { return Run::embed_run(obj(json_text)); }

// A read view assembled by hand: the blocks are listed in the order given,
// as the document walk would list them.
struct ViewBuilder {
  PageReadView view;
  std::deque<BlockView> blocks;

  ViewBuilder() { view.page.id = "pg"; }
  BlockView& block(std::string id, std::string type, std::optional<RichText> text = std::nullopt) {
    BlockView& b = blocks.emplace_back();
    b.id = std::move(id);
    b.type = std::move(type);
    b.text = std::move(text);
    view.blocks.push_back(&b);
    return b;
  }
  void att(const std::string& id, const std::string& mime) {
    AttachmentMeta a;
    a.name = id;
    a.mime = mime;
    view.att.emplace(id, a);
  }
  PageExtract extract(std::optional<std::int64_t> legacy = std::nullopt, std::int64_t at = 5,
                      std::optional<std::string> by = std::nullopt) const {
    return extract_page_content(view, "sp", legacy, at, by);
  }
};

RichText txt(std::string_view s) { return rich_text::from_text(std::string(s)); }

TEST(PageExtract, SnippetTexts) {
  const std::string fffc = "\xEF\xBF\xBC";
  const struct Case {
    std::vector<RichText> texts;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{RichText{Run::text_run("a"), embed(R"({"m":"page","id":"x"})"), Run::text_run("b")}}, "a b"},
      // Blank texts (Unicode white space too) are skipped; others keep their own spaces.
      {{txt(" one "), txt(" \t\u00a0\u3000"), txt(""), txt("two")}, " one  two"},
      // A text that only holds an inline object is not blank.
      {{txt("x"), RichText{embed(R"({"m":"eq","tex":"y"})")}}, "x  "},
      // A literal U+FFFC typed into the text is replaced like an object.
      {{txt("p" + fffc + "q")}, "p q"},
  };
  for (const Case& c : cases) {
    ViewBuilder v;
    int n = 0;
    for (const RichText& t : c.texts) v.block("b" + std::to_string(n++), "p", t);
    v.block("nt", "divider");  // no text: nothing
    EXPECT_EQ(v.extract().row.snippet, c.want) << c.want;
  }
  // The cut counts characters, never bytes, and the title is not part of it.
  ViewBuilder v;
  v.view.page.title = txt("Title");
  v.block("a", "p", txt(std::string(1999, 'x')));
  v.block("b", "p", txt("éééé"));
  const std::string s = v.extract().row.snippet;
  EXPECT_EQ(s, std::string(1999, 'x') + " ");  // the joining space is the 2000th
  ViewBuilder w;
  std::string many;
  for (int i = 0; i < 2500; ++i) many += "é";
  w.block("b", "p", txt(many));
  EXPECT_EQ(w.extract().row.snippet, many.substr(0, 4000));
}

TEST(PageExtract, SnippetCutAfterLongAsciiStretches) {
  // Characters that are not ASCII, and objects, right after stretches of
  // ASCII of every length around the cut.
  const std::string fffc = "\xEF\xBF\xBC";
  for (std::size_t ascii = 1985; ascii <= 2001; ++ascii) {
    ViewBuilder v;
    v.block("a", "p", RichText{Run::text_run(std::string(ascii, 'a') + "\u00fc"), embed(R"({"m":"page","id":"x"})"),
                               Run::text_run("b" + fffc + "cdefghijklmnopqrstuvwxyz")});
    // The text as characters, each object and U+FFFC a space.
    std::vector<std::string> chars(ascii, "a");
    for (const char* c : {"\u00fc", " ", "b", " "}) chars.emplace_back(c);
    for (char c = 'c'; c <= 'z'; ++c) chars.emplace_back(1, c);
    std::string want;
    for (std::size_t i = 0; i < std::min<std::size_t>(chars.size(), kSnippetChars); ++i) want += chars[i];
    EXPECT_EQ(v.extract().row.snippet, want) << ascii;
  }
  // Characters of four bytes up to the cut, and past it.
  std::string wide;
  for (int i = 0; i < 2100; ++i) wide += "\U0001F600";
  ViewBuilder past;
  past.block("a", "p", txt(wide));
  past.block("b", "p", txt("tail"));
  EXPECT_EQ(past.extract().row.snippet, wide.substr(0, 4 * kSnippetChars));
  ViewBuilder up_to;
  up_to.block("a", "p", txt(wide.substr(0, 4 * (kSnippetChars - 1))));
  up_to.block("b", "p", txt("tail"));
  EXPECT_EQ(up_to.extract().row.snippet, wide.substr(0, 4 * (kSnippetChars - 1)) + " ");
}

TEST(PageExtract, SearchTextWordsAcrossRuns) {
  // A word split over runs of other marks is one word; lines never join.
  ViewBuilder v;
  v.view.page.title = txt("Ti");
  v.block("a", "p", RichText{Run::text_run("Spl"), Run::text_run("it", {{"b", json::Value(true)}}), Run::text_run(" w\u00f6rd")});
  v.block("b", "p", txt("tle"));
  BlockView& t = v.block("t", "table_row");
  t.cells["1"] = RichText{Run::text_run("ce"), Run::text_run("ll", {{"i", json::Value(true)}})};
  EXPECT_EQ(v.extract().fts, "ti split word tle cell");
  EXPECT_EQ(page_search_text(v.view), "ti split word tle cell");
}

TEST(PageExtract, SearchTextLinesInOrder) {
  ViewBuilder v;
  v.view.page.title = RichText{Run::text_run("Head"), embed(R"({"m":"eq","tex":"zz"})")};
  v.block("b1", "p",
          RichText{Run::text_run("alpha"), embed(R"({"m":"eq","tex":"x^2"})"), Run::text_run("beta"),
                   embed(R"({"m":"date","start":"2024-05-10"})"), embed(R"({"m":"date"})"),
                   embed(R"({"m":"page","id":"q"})"), embed(R"({"tex":"hidden"})"), Run::text_run("gamma")});
  BlockView& table = v.block("t", "table_row");
  table.cells["2"] = txt("cellb");
  table.cells["10"] = txt("cella");  // "10" sorts before "2"
  v.block("ws", "p", txt("   "));
  BlockView& eq = v.block("e", "equation");
  eq.attrs["tex"] = json::Value("texattr");
  BlockView& audio = v.block("au", "audio");
  audio.attrs["transcript"] = json::Value("spoken words");
  audio.attrs["tex"] = json::Value(3);  // not a string: no line
  BlockView& bm = v.block("bm", "bookmark");
  bm.attrs["url"] = json::Value("https://site.example/path");
  bm.attrs["title"] = json::Value("Site title");
  BlockView& notbm = v.block("nb", "p", txt("last"));
  notbm.attrs["title"] = json::Value("ignored");

  const std::string raw = std::string("Head\xEF\xBF\xBC\n") +
                          "alpha x^2 beta 2024-05-10     gamma\n"  // after the date: its closing space, two for a date without start, one each for the others
                          "cella\ncellb\n"
                          "   \n"
                          "texattr\n"
                          "spoken words\n"
                          "Site title\nhttps://site.example/path\n"
                          "last\n";
  EXPECT_EQ(v.extract().fts, fts::fold(raw));
  EXPECT_EQ(text_reading::search_text(v.view.blocks[0]->text.value()),
            "alpha x^2 beta 2024-05-10     gamma");

  // No blocks: the title line alone.
  ViewBuilder empty;
  empty.view.page.title = txt("Only Title");
  EXPECT_EQ(empty.extract().fts, "only title");
}

TEST(PageExtract, TaskAndImageFlags) {
  const struct Case {
    std::optional<json::Value> checked;
    bool open, done;
  } cases[] = {
      {std::nullopt, true, false},     {json::Value(false), true, false}, {json::Value(0), true, false},
      {json::Value("true"), true, false}, {json::Value(1), true, false},  {json::Value(true), false, true},
  };
  for (const Case& c : cases) {
    ViewBuilder v;
    BlockView& b = v.block("t", "todo", txt("x"));
    if (c.checked) b.attrs["checked"] = *c.checked;
    const PageExtract p = v.extract();
    EXPECT_EQ(p.row.has_open_task, c.open) << (c.checked ? json::to_text(*c.checked) : "missing");
    EXPECT_EQ(p.row.has_done_task, c.done) << (c.checked ? json::to_text(*c.checked) : "missing");
    EXPECT_FALSE(p.row.has_image);
  }
  ViewBuilder none;
  none.block("p", "p", txt("x")).attrs["checked"] = json::Value(true);  // not a todo
  EXPECT_FALSE(none.extract().row.has_done_task);
}

TEST(PageExtract, Thumbnail) {
  {  // An image block without attachments: an image, but no thumbnail.
    ViewBuilder v;
    v.block("i", "image").attrs["att"] = json::Value("a1");
    const PageExtract p = v.extract();
    EXPECT_TRUE(p.row.has_image);
    EXPECT_EQ(p.row.thumb_att, std::nullopt);
  }
  {  // No blocks: the smallest image attachment id, in byte order.
    ViewBuilder v;
    v.att("b", "image/png");
    v.att("B", "image/jpeg");
    v.att("a", "application/pdf");
    v.att("A", "IMAGE/PNG");  // the prefix is compared as written
    const PageExtract p = v.extract();
    EXPECT_TRUE(p.row.has_image);
    EXPECT_FALSE(p.row.has_open_task || p.row.has_done_task);
    EXPECT_EQ(p.row.thumb_att, "B");
  }
  {  // The first image block naming an attachment of the page wins over smaller ids.
    ViewBuilder v;
    v.att("a", "image/png");
    v.att("z", "application/pdf");
    v.block("i0", "image").attrs["att"] = json::Value(7);
    v.block("i1", "image").attrs["att"] = json::Value("missing");
    v.block("i2", "image").attrs["att"] = json::Value("z");
    v.block("i3", "image").attrs["att"] = json::Value("a");
    EXPECT_EQ(v.extract().row.thumb_att, "z");
  }
  {  // Attachments, none an image, and a block naming none of them.
    ViewBuilder v;
    v.att("f", "text/plain");
    v.block("i", "image").attrs["att"] = json::Value("q");
    const PageExtract p = v.extract();
    EXPECT_TRUE(p.row.has_image);
    EXPECT_EQ(p.row.thumb_att, std::nullopt);
  }
}

TEST(PageExtract, LinksInFirstOccurrenceOrder) {
  ViewBuilder v;
  v.view.page.title = RichText{embed(R"({"m":"page","id":"T"})"),
                               Run::text_run("w", MarkMap{{"link", json::Value("https://t.example")}})};
  v.block("b1", "p",
          RichText{embed(R"({"m":"page","id":"P"})"), Run::text_run(" and "), embed(R"({"m":"page","id":"P"})"),
                   embed(R"({"m":"page","id":5})"), embed(R"({"m":"Page","id":"X"})"),
                   Run::text_run("u", MarkMap{{"link", json::Value(1)}})});
  v.block("b2", "p", RichText{embed(R"({"m":"page","id":"P"})")});
  v.block("pl", "page_link").attrs["page"] = json::Value("L");
  v.block("cp", "child_page").attrs["page"] = json::Value("C");
  v.block("np", "page_link").attrs["page"] = json::Value(3);
  BlockView& bm = v.block("bm", "bookmark", RichText{Run::text_run("x", MarkMap{{"link", json::Value("https://b.example")}})});
  bm.attrs["url"] = json::Value("https://b.example");
  bm.cells["1"] = RichText{embed(R"({"m":"page","id":"Q"})")};
  // An inline object can carry a link mark of its own.
  plumwick::Run marked = embed(R"({"m":"page","id":"M"})");
  marked.marks["link"] = json::Value("https://m.example");
  v.block("mk", "p", RichText{marked});

  std::vector<PageLink> want{
      {"title", "T", "mention"}, {"title", "https://t.example", "url"},
      {"b1", "P", "mention"},    {"b2", "P", "mention"},
      {"pl", "L", "page_link"},  {"cp", "C", "child_page"},
      {"bm", "https://b.example", "url"},  // the url and the marked text give one link
      {"bm", "Q", "mention"},    {"mk", "M", "mention"},
      {"mk", "https://m.example", "url"},
  };
  EXPECT_EQ(v.extract().links, want);
}

TEST(PageExtract, RowFields) {
  ViewBuilder v;
  v.view.page.title = RichText{embed(R"({"m":"date","start":"x"})")};
  v.view.page.tags = {"t2", "t1"};
  const PageExtract bare = v.extract(99, 5, std::nullopt);
  EXPECT_EQ(bare.row.id, "pg");
  EXPECT_EQ(bare.row.title, "\xEF\xBF\xBC");  // an object alone is one U+FFFC
  EXPECT_EQ(bare.row.parent, store::ParentRef::space("sp"));
  EXPECT_EQ(bare.row.parent_stamp, "");
  EXPECT_EQ(bare.row.sort_key, "");
  EXPECT_EQ(bare.row.created_at, 5);
  EXPECT_EQ(bare.row.created_by, std::nullopt);
  EXPECT_EQ(bare.row.updated_at, 99);  // the imported time, as no one is named
  EXPECT_EQ(bare.row.updated_by, std::nullopt);
  EXPECT_FALSE(bare.row.reminder_at || bare.row.reminder_done);
  EXPECT_EQ(bare.tags, (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(v.extract(99, 5, std::string("u")).row.updated_at, 5);
  EXPECT_EQ(v.extract(std::nullopt, 5, std::nullopt).row.updated_at, 5);

  v.view.page.parent = store::ParentRef::db("d1");
  v.view.page.sort = "a5";
  v.view.page.created = AtBy{42, std::string("maker")};
  v.view.page.reminder = Reminder{777, true};
  v.view.page.trashed = 12;
  v.view.page.is_db = true;
  v.view.page.is_template = true;
  v.view.parent_stamp = Stamp{-7, ActorId{0xabcdef}, 3};
  const PageExtract full = v.extract(99, 5, std::string("u"));
  EXPECT_EQ(full.row.parent, store::ParentRef::db("d1"));
  EXPECT_EQ(full.row.parent_stamp, "-000000000000007-0000000000abcdef-0000000000000003");
  EXPECT_EQ(full.row.sort_key, "a5");
  EXPECT_EQ(full.row.created_at, 42);
  EXPECT_EQ(full.row.created_by, "maker");
  EXPECT_EQ(full.row.reminder_at, 777);
  EXPECT_TRUE(full.row.reminder_done);
  EXPECT_EQ(full.row.trashed_at, 12);
  EXPECT_TRUE(full.row.is_db && full.row.is_template);
  EXPECT_EQ(stamp_text(Stamp{1234567890123, ActorId{~0ULL}, 0}), "0001234567890123-ffffffffffffffff-0000000000000000");
}

class PageExtractRepoTest : public RepoTest {};

TEST_F(PageExtractRepoTest, BlocksAreReadInDocumentOrder) {
  make_page("p", "T");
  BlockRecord parent("p", txt("one"));
  parent.kids.push_back(BlockRecord("p", txt("two")));
  parent.kids[0].kids.push_back(BlockRecord("p", txt("three")));
  ASSERT_TRUE(repo->edit("p", EditOptions::on_page(), [&](Editor& e) {
    e.begin_edit([&] { (void)e.insert_blocks(std::nullopt, std::nullopt, {parent, BlockRecord("p", txt("four"))}); });
  }));
  EXPECT_EQ(text("SELECT snippet FROM page WHERE id = 'p'"), "one two three four");
  EXPECT_EQ(text("SELECT content FROM page_fts WHERE page_id = 'p'"), "t one two three four");
}

TEST(PageView, AViewTakenFromAStateIsTheViewReadFromIt) {
  Editor ed(DocState("pg"), ActorId(0x51), false);
  ed.push_op(Path{"m", "parent"}, *json::parse(R"({"t":"page","id":"up"})"));
  ed.push_op(Path{"m", "cover"}, *json::parse(R"({"att":"a1","y":0.25})"));
  ed.push_op(Path{"att", "a1"}, *json::parse(R"({"name":"c.png","mime":"image/png","sha256":"00","size":3})"));
  ed.insert_text(EditTarget::title(), Utf16Offset(0), "Título");
  const std::string html =
      "<h2>Uno <b>dos</b></h2><ul><li>tres<ul><li><a href='https://x.example'>cuatro</a></li></ul></li></ul>"
      "<table><tr><th>a</th><th>b</th></tr><tr><td>c</td><td><i>d</i></td></tr></table><p>cinco</p>";
  ASSERT_TRUE(ed.insert_blocks(std::nullopt, std::nullopt, io::html::html_to_blocks(html)));
  DocState& state = ed.state;
  const PageReadView read = read_view(state);
  DocState taken_from = state;
  const PageReadView taken = take_view(taken_from);
  EXPECT_EQ(taken.page, read.page);
  EXPECT_EQ(taken.att.size(), 1u);
  EXPECT_EQ(taken.cover, read.cover);
  EXPECT_EQ(taken.parent_stamp, read.parent_stamp);
  ASSERT_EQ(taken.blocks.size(), read.blocks.size());
  for (std::size_t i = 0; i < read.blocks.size(); ++i) EXPECT_EQ(*taken.blocks[i], *read.blocks[i]) << i;
  const PageExtract a = extract_page_content(read, "sp", std::nullopt, 5, std::nullopt);
  const PageExtract b = extract_page_content(taken, "sp", std::nullopt, 5, std::nullopt);
  EXPECT_EQ(b.fts, a.fts);
  EXPECT_EQ(b.row.snippet, a.row.snippet);
  EXPECT_EQ(b.links, a.links);
  // The state gives the same page again once asked.
  EXPECT_EQ(read_view(taken_from).page, read.page);
}

// Pages whose blocks nest far deeper than any editor makes them (from a peer
// or an import) show every block, in document order, and their text.
TEST(PageView, EveryBlockOfADeepTreeIsShownInDocumentOrder) {
  struct Case {
    std::size_t depth;
    bool sibling_after_each;  // each level also holds a block after its child
  };
  for (const Case& c : {Case{12'000, false}, Case{3'000, true}}) {
    BlockRecord top("p", txt("0"));
    BlockRecord* cur = &top;
    for (std::size_t i = 1; i < c.depth; ++i) {
      cur->kids.emplace_back("p", txt(std::to_string(i)));
      if (c.sibling_after_each) cur->kids.emplace_back("p", txt("s" + std::to_string(i)));
      cur = &cur->kids.front();
    }
    Editor ed(DocState("pg"), ActorId(0x52), false);
    ASSERT_TRUE(ed.insert_blocks(std::nullopt, std::nullopt, {top}));
    const PageReadView view = read_view(ed.state);
    // Depth first: each level's block, then (after the whole chain below it)
    // its sibling, so the siblings come back from the deepest up.
    std::vector<std::string> expect;
    for (std::size_t i = 0; i < c.depth; ++i) expect.push_back(std::to_string(i));
    if (c.sibling_after_each)
      for (std::size_t i = c.depth - 1; i >= 1; --i) expect.push_back("s" + std::to_string(i));
    ASSERT_EQ(view.blocks.size(), expect.size()) << c.depth;
    for (std::size_t i = 0; i < expect.size(); ++i)
      ASSERT_EQ(rich_text::plain_text(*view.blocks[i]->text), expect[i]) << c.depth << " at " << i;
    const PageExtract extract = extract_page_content(view, "sp", std::nullopt, 5, std::nullopt);
    EXPECT_NE(extract.fts.find(" " + std::to_string(c.depth - 1)), std::string::npos) << c.depth;
  }
}

}  // namespace page_extract_test
}  // namespace plumwick::repo::testing
