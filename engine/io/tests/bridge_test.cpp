/*
 * Checks the conversion between markdown and rich text in both directions, plus form encoding and
 * decoding. Both directions are compared through JSON text: show writes parsed runs as JSON, and
 * runs_of builds runs from the same notation for the writer. Resolver objects decide what a link
 * target means when reading and how an id is spelled when writing, so the tests swap them to reach
 * page, attachment and plain URL cases. The round trip test chains reader, writer and reader
 * again.
 */
#include <gtest/gtest.h>

#include "engine/io/bridge.h"

namespace plumwick::io::bridge {
namespace bridge_test {

// Runs as JSON text: [{"t":...,"m":{...}} | {"e":...,"m":{...}}].
std::string show(const RichText& runs) {
  // The m entry is left out when a run has no marks, so expected strings for plain text hold only
  // t. An embed writes its value under e.
  json::Array arr;
  for (const auto& r : runs) {
    json::Object o;
    if (r.is_embed) o.set("e", r.value); else o.set("t", r.text);
    if (!r.marks.empty()) {
      json::Object m;
      for (auto& [k, v] : r.marks) m.set(k, v);
      o.set("m", std::move(m));
    }
    arr.push_back(std::move(o));
  }
  return json::to_text(json::Value(std::move(arr)));
}

// Gives none when the conversion returns no runs, which differs from [] for empty input. The two
// flags stand here in the reverse order of markdown_to_rich_text, which takes equations before
// lenient.
std::string in(std::string_view md, bool lenient = true, bool equations = true) {
  auto r = markdown_to_rich_text(md, default_target_resolver(), equations, lenient, false);
  return r.runs ? show(*r.runs) : "none";
}

TEST(MarkdownToRichText, RunsAndEmbeds) {
  // These run with equations and lenient reading on. The dollar rows fix where an equation may
  // start and end: a space just inside either dollar, a digit after the closing one, or doubled
  // dollars leave the text literal, so $a$5 stays text while $a+b$ becomes an embed. Targets that
  // miss their form fall back to links: user: has no id, and 2024-5-1 lacks two-digit month and
  // day.
  const std::pair<const char*, const char*> cases[] = {
      {"", "[]"},
      {"a <br> b", R"([{"t":"a \n b"}])"},
      {"a <BR/> b", R"([{"t":"a \n b"}])"},
      {"x $a+b$ y", R"([{"t":"x "},{"e":{"m":"eq","tex":"a+b"}},{"t":" y"}])"},
      {"$ a$ $a $ $5 $a$5 $$a$$", R"([{"t":"$ a$ $a $ $5 $a$5 $$a$$"}])"},
      {"\\$a$", R"([{"t":"$a$"}])"},
      {"$a\\$b$", R"([{"e":{"m":"eq","tex":"a$b"}}])"},
      {"`$a$`", R"([{"t":"$a$","m":{"code":true}}])"},
      {"costs $5 and $10", R"([{"t":"costs $5 and $10"}])"},
      {"**x** y", R"([{"t":"x","m":{"bold":true}},{"t":" y"}])"},
      {"<u>x </u>y", R"([{"t":"x","m":{"underline":true}},{"t":" y"}])"},
      {"[a](x/y.md)", R"([{"t":"a","m":{"link":"x/y.md"}}])"},
      {"[a](page:P1)", R"([{"t":"a","m":{"link":"page:P1"}}])"},
      {"x @[a](page:P1)", R"([{"t":"x "},{"e":{"m":"page","id":"P1"}}])"},
      {"`@`[a](page:P1)", R"([{"t":"@","m":{"code":true}},{"t":"a","m":{"link":"page:P1"}}])"},
      {"@[Ana](user:U7)", R"([{"e":{"m":"user","id":"U7"}}])"},
      {"[d](date:2024-05-01T09:30/2024-05-03?tz=Europe%2FMadrid&remind=15)",
       R"([{"e":{"m":"date","start":"2024-05-01","end":"2024-05-03","time":"09:30","tz":"Europe/Madrid","remind":15}}])"},
      {"[d](date:2024-05-01)", R"([{"e":{"m":"date","start":"2024-05-01","end":null,"time":null,"tz":null,"remind":null}}])"},
      {"[d](date:2024-5-1)", R"([{"t":"d","m":{"link":"date:2024-5-1"}}])"},
      {"[file.pdf](att:A1)", R"([{"e":{"m":"att","id":"A1","alt":"file.pdf","link":true}}])"},
      {"![](att:A1)", R"([{"e":{"m":"att","id":"A1"}}])"},
      {"![pic](p.png)", R"([{"t":"pic","m":{"link":"p.png"}}])"},
      {"![](p.png)", R"([{"t":"p.png","m":{"link":"p.png"}}])"},
      {"see https://a.example/x now", R"([{"t":"see https://a.example/x now"}])"},
      {"a &amp; b `&amp;`", R"([{"t":"a & b "},{"t":"&amp;","m":{"code":true}}])"},
      {"[x](qveq:0)", R"([{"t":"x","m":{"link":"qveq:0"}}])"},
      {"[u](user:)", R"([{"t":"u","m":{"link":"user:"}}])"},
  };
  for (auto [md, runs] : cases) EXPECT_EQ(in(md), runs) << md;
  // With lenient off the break tag stays literal text instead of becoming a line feed, and the
  // next check shows that such a result is flagged lossy.
  EXPECT_EQ(in("a <br> b", false), R"([{"t":"a <br> b"}])");
  EXPECT_TRUE(markdown_to_rich_text("a <br> b", default_target_resolver(), false, false, false).lossy);
  // In the table above, with lenient on, the same image gives a linked text run. Here there are no
  // runs at all, so a caller has to test runs before using it.
  auto strict = markdown_to_rich_text("![pic](p.png)", default_target_resolver(), false, false, false);
  EXPECT_FALSE(strict.runs);
  EXPECT_TRUE(strict.lossy);
}

TEST(MarkdownToRichText, ResolverDecidesTargets) {
  // The answer depends on the image flag as well as the target: a.png resolves only in image
  // position. Returning nullopt leaves a target unresolved.
  TargetResolver r = [](std::string_view t, bool image) -> std::optional<ResolvedLink> {
    if (t == "notes/a.md") return ResolvedLink::page("PA");
    if (t == "a.png" && image) return ResolvedLink::attachment("IMG");
    return std::nullopt;
  };
  // Both notes/a.md links resolve to page PA, and the at sign decides the outcome. Without it the
  // label stays as text with a page link mark; with it the label is dropped in favour of a page
  // embed.
  auto p = markdown_to_rich_text("[a](notes/a.md) ![x](a.png) @[b](notes/a.md)", r, false, true, false);
  ASSERT_TRUE(p.runs);
  EXPECT_EQ(show(*p.runs),
            R"([{"t":"a","m":{"link":"page:PA"}},{"t":" "},{"e":{"m":"att","id":"IMG","alt":"x"}},{"t":" "},{"e":{"m":"page","id":"PA"}}])");
  // Asked for an image, the default resolver treats a page target as a plain URL. An att target
  // keeps its attachment kind even with an empty id.
  EXPECT_EQ(resolve_link(default_target_resolver(), "page:P", true).kind, ResolvedLink::Kind::url);
  EXPECT_EQ(resolve_link(default_target_resolver(), "att:", false).kind, ResolvedLink::Kind::attachment);
}

// Reverse of show, for test input. The text has to be a JSON array whose elements each hold e or a
// string t, since the lookups are dereferenced directly.
RichText runs_of(std::string_view json_text) {
  RichText out;
  auto v = json::parse(json_text);
  for (const auto& r : *v->as_array()) {
    // Declared inside the loop so that marks from one run do not carry over to the next.
    MarkMap marks;
    if (auto* m = r.find("m"))
      for (const auto& member : *m->as_object()) marks[member.key()] = member.value;
    if (auto* e = r.find("e")) out.push_back(Run::embed_run(*e, marks));
    else out.push_back(Run::text_run(std::string(*r.find("t")->as_string()), marks));
  }
  return out;
}

// Maps ids to file paths instead of the page: and att: targets that the default resolver writes.
// The space in My Page.md makes the writer put angle brackets around that target.
struct Resolver : DefaultLinkResolver {
  std::optional<std::string> page_title(std::string_view) const override { return "My Page"; }
  std::string page_target(std::string_view) const override { return "My Page.md"; }
  std::string attachment_target(std::string_view id) const override { return id == "A1" ? "dir/a.pdf" : "x"; }
};

TEST(RichTextToMarkdown, Forms) {
  DefaultLinkResolver d;
  // Neighbouring runs with the same link share one bracket pair, so x and bold y become [x**y**].
  // The short form in angle brackets appears where the text equals the URL or mail address and
  // carries no other mark. An unknown embed kind is dropped, and U+FFFC becomes a space. As mark
  // values, the string false turns bold off, whereas null still counts as italic on.
  const std::pair<const char*, const char*> cases[] = {
      {R"([])", ""},
      {R"([{"t":""}])", ""},
      {R"([{"t":"a*b"}])", "a\\*b"},
      {R"([{"t":"x","m":{"link":"page:P1"}},{"t":"y","m":{"link":"page:P1","bold":true}}])", "[x**y**](page:P1)"},
      {R"([{"t":"x!"},{"e":{"m":"eq","tex":"a$b"}}])", "x!$a\\$b$"},
      {R"([{"e":{"m":"page","id":"P1"}}])", "@[Untitled](page:P1)"},
      {R"([{"e":{"m":"user","id":"U7"}}])", "@[user](user:U7)"},
      {R"([{"e":{"m":"date","start":"2024-05-01","end":null,"time":"09:30","tz":"Europe/Madrid","remind":15}}])",
       "@[2024-05-01 09:30](date:2024-05-01T09:30?tz=Europe%2FMadrid&remind=15)"},
      {R"([{"e":{"m":"date","start":"","end":null,"time":null,"tz":null,"remind":null}}])", "@[date](date:)"},
      {R"([{"e":{"m":"att","id":"A1"}}])", "![](att:A1)"},
      {R"([{"e":{"m":"att","id":"A1","alt":"f.pdf","link":true}}])", "[f.pdf](att:A1)"},
      {R"([{"e":{"m":"att","id":"A1","link":true}}])", "[file](att:A1)"},
      {R"([{"t":"http://a.b/c","m":{"link":"http://a.b/c"}}])", "<http://a.b/c>"},
      {R"([{"t":"http://a.b/c","m":{"link":"http://a.b/c","code":true}}])", "[`http://a.b/c`](http://a.b/c)"},
      {R"([{"t":"a@b.c","m":{"link":"mailto:a@b.c"}}])", "<a@b.c>"},
      {R"([{"t":"a@b.c","m":{"link":"mailto:x@y.z"}}])", "[a@b.c](mailto:x@y.z)"},
      {R"([{"t":"a"},{"e":{"m":"foo"}},{"t":"b"}])", "ab"},
      {R"([{"t":"a\uFFFCb"}])", "a b"},
      {R"([{"t":"b","m":{"bold":"false"}},{"t":"i","m":{"italic":null}}])", "b*i*"},
  };
  for (auto [runs, md] : cases) EXPECT_EQ(rich_text_json_to_markdown(runs_of(runs), d, false), md) << runs;

  Resolver r;
  EXPECT_EQ(rich_text_json_to_markdown(runs_of(R"([{"e":{"m":"page","id":"P1"}}])"), r, false), "@[My Page](<My Page.md>)");
  // An exclamation mark directly before a bracket would turn the link into an image, so the writer
  // escapes it. Before an equation, as in the x! row above, it stays bare.
  EXPECT_EQ(rich_text_json_to_markdown(runs_of(R"([{"t":"x!"},{"e":{"m":"att","id":"A1","alt":"a","link":true}}])"), r, false),
            "x\\![a](dir/a.pdf)");
  // A backslash before the "!" is text of its own: the "!" is escaped still.
  EXPECT_EQ(rich_text_json_to_markdown(runs_of(R"([{"t":"x\\!"},{"e":{"m":"att","id":"A1","alt":"a","link":true}}])"), r, false),
            "x\\\\\\![a](dir/a.pdf)");
  EXPECT_EQ(rich_text_json_to_markdown(runs_of(R"([{"t":"$"}])"), d, true), "\\$");
}

TEST(Bridge, RoundTripThroughMarkdown) {
  DefaultLinkResolver d;
  const char* texts[] = {"plain **bold** and [link](page:P1) with $x^2$ and `code`",
                         "@[Untitled](page:P1) @[user](user:U7) [f.pdf](att:A1) ![](att:A2)"};
  for (const char* md : texts) {
    // Lenient is off, so the texts must be readable without its fallbacks. The runs are compared
    // rather than the markdown, because the same content can be spelled in more than one way.
    auto first = markdown_to_rich_text(md, default_target_resolver(), true, false, false);
    ASSERT_TRUE(first.runs) << md;
    std::string written = rich_text_json_to_markdown(*first.runs, d, false);
    auto again = markdown_to_rich_text(written, default_target_resolver(), true, false, false);
    ASSERT_TRUE(again.runs) << written;
    EXPECT_EQ(show(*again.runs), show(*first.runs)) << written;
  }
}

// A malformed or cut-off escape fails the whole decode, while %FF is a well-formed escape for a
// byte that is not UTF-8 and yields the replacement character. Encoding writes a space as a plus
// and leaves * - . _ alone, but the tilde becomes %7E.
TEST(FormEncoding, DecodeAndEncode) {
  EXPECT_EQ(form_urldecode("Europe%2FMadrid+x"), "Europe/Madrid x");
  EXPECT_EQ(form_urldecode("%zz"), std::nullopt);
  EXPECT_EQ(form_urldecode("%4"), std::nullopt);
  EXPECT_EQ(form_urldecode("%FF"), "\uFFFD");
  EXPECT_EQ(form_urlencode("a b/c*-._~"), "a+b%2Fc*-._%7E");
}

}  // namespace bridge_test
}  // namespace plumwick::io::bridge
