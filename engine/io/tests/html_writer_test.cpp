/*
 * Feeds small HTML fragments to the converter and compares the Markdown or the block records that
 * come out. Inline and block cases go through md, which makes a new HtmlConverter for each call,
 * so nothing carries over between rows. The media test keeps its own converter, because it reads
 * the hashes recorded there after the run. Other tests call html_to_blocks and compare its records
 * as JSON text, which shows that escapes and link targets come back as plain values.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine/io/block_store.h"
#include "engine/io/html_writer.h"

namespace plumwick::io::html {
namespace html_writer_test {

// An empty resolver tests as false and leaves the one HtmlConverter starts with in place, so rows
// without media need not supply any.
std::string md(std::string_view html, MediaResolver resolver = {}) {
  HtmlConverter conv;
  if (resolver) conv.resolver = std::move(resolver);
  return html_to_markdown(conv, html);
}

// Spaces at the edge of bold text move outside the markers, since "** bold **" would not read as
// bold. A code span is fenced by one backtick more than its longest inner run: a`b gets two, a``b`
// gets three, plus padding spaces because it ends in a backtick. Bold from both a tag and its
// style is marked once.
TEST(HtmlWriter, Inline) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"<b>bold</b>", "**bold**"},
           {"<p>x<b> bold </b>y</p>", "x **bold** y"},
           {"<b></b><b> </b>z", "z"},
           {"<b>a<br>b</b>", "**a**\n**b**"},
           {"<span style='font-weight:700'>x</span>", "**x**"},
           {"<span style='font-weight: 599'>x</span>", "x"},
           {"<strong style='font-weight:bold'>x</strong>", "**x**"},
           {"<span style='font-weight:bold; font-style:italic'>x</span>", "***x***"},
           {"<span style='text-decoration: underline line-through'>x</span>", "<u>~~x~~</u>"},
           {"<a href='x:y'></a>", "<x:y>"},
           {"<a href='javascript:x()'>go</a> <a>go</a>", "go go"},
           {"<img src='data:image/png;base64,AAAA'>", ""},
           {"<img src='a.png' alt='a*b'>", "![a\\*b](a.png)"},
           {"<code>a`b</code>", "``a`b``"},
           {"x <code>a``b`</code>", "x ``` a``b` ```"},
           {"<code>a``b`</code> x", "``` a``b` ``` x"},
           {"```<br>~~~", "\\`\\`\\`\n\\~\\~\\~"},
           {"<code></code>x", "x"},
           {"1 &lt; 2", "1 < 2"},
           {"&lt;b&gt;", "\\<b>"},
           {"snake_case _x x_", "snake_case \\_x x\\_"},
           {"a\xC2\xA0" "b", "a b"},
           {"~~no~~ &amp;amp; $x$", "\\~\\~no\\~\\~ \\&amp; \\$x\\$"},
           {"<en-crypt>secret</en-crypt>", "[encrypted content]"},
       }) {
    EXPECT_EQ(md(c.in), c.out) << c.in;
  }
}

// Addresses with parentheses and spaces still make working links.
TEST(HtmlWriter, LinksAndImagesReadBack) {
  // Outer spaces of the address are trimmed, but the inner one would end a bare target, hence the
  // angle brackets. Balanced parentheses alone, as in A_(b), need none.
  EXPECT_EQ(md("<a href=' /a b(c) '>go</a>"), "[go](</a b(c)>)");
  EXPECT_EQ(md("<a href='https://w.org/wiki/A_(b)'>w</a>"), "[w](https://w.org/wiki/A_(b))");
  EXPECT_EQ(md("<img src='my pic (1).png' alt='p'>"), "![p](<my pic (1).png>)");
  // A line opening with a long code span stays a paragraph with that span.
  auto code = html_to_blocks("<p><code>a``b`</code> x</p>");
  // ASSERT stops the test here, so the indexing below never touches an empty vector.
  ASSERT_EQ(code.size(), 1u);
  EXPECT_EQ(code[0].t, "p");
  ASSERT_TRUE(code[0].text.has_value());
  EXPECT_EQ(json::to_text(rich_text_to_json(*code[0].text)), R"([{"t":"a``b`","m":{"code":true}},{"t":" x"}])");
  auto blocks = html_to_blocks("<p><a href='https://w.org/wiki/A_(b)'>w</a> and more</p>");
  ASSERT_EQ(blocks.size(), 1u);
  ASSERT_TRUE(blocks[0].text.has_value());
  // The x delimiter is needed: the address ends in )" and would close a plain raw string early.
  EXPECT_EQ(json::to_text(rich_text_to_json(*blocks[0].text)),
            R"x([{"t":"w","m":{"link":"https://w.org/wiki/A_(b)"}},{"t":" and more"}])x");
  auto images = html_to_blocks("<img src='my pic (1).png' alt='p'>");
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(json::to_text(block_record_to_json(images[0])), R"x({"t":"image","text":[{"t":"p"}],"a":{"url":"my pic (1).png"}})x");
  // Text that looks like strike, references or equations stays text.
  auto text = html_to_blocks("<p>~~a~~ &amp;amp; $x$</p>");
  ASSERT_EQ(text.size(), 1u);
  // The input's &amp;amp; is decoded once, to the literal text &amp;, and must not be decoded
  // again on the way to blocks.
  EXPECT_EQ(json::to_text(rich_text_to_json(*text[0].text)), R"([{"t":"~~a~~ &amp; $x$"}])");
}

TEST(HtmlWriter, Media) {
  int calls = 0;
  HtmlConverter conv;
  // Matches lower case only, so the ABC element below resolves only if the converter lowers the
  // hash before asking.
  conv.resolver = [&](std::string_view hash) -> std::optional<MediaRef> {
    ++calls;
    if (hash == "abc") return MediaRef{"7", "photo [1].png", true};
    return std::nullopt;
  };
  // Brackets in the file name become parentheses, which keeps them from ending the image label.
  // The unresolved d writes nothing, and the space before it goes too.
  EXPECT_EQ(html_to_markdown(conv, "<en-media hash='ABC'/> <en-media hash='abc'/> <en-media hash='d'/>"),
            "![photo (1).png](att:7) ![photo (1).png](att:7)");
  // Each distinct hash is listed once in order of first use, resolved or not, while the resolver
  // is asked again for the repeated abc: three calls, two hashes.
  EXPECT_EQ(conv.media_hashes, (std::vector<std::string>{"abc", "d"}));
  EXPECT_EQ(calls, 3);
}

// Nested list items are indented by the width of the parent's marker, two columns under "- " and
// three under "1. ". Short table rows are filled up to the header's width, and paragraphs in a
// cell are joined by <br> because a row must stay on one line. A start value that is no number
// falls back to 1, while -2 is kept.
TEST(HtmlWriter, Blocks) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"<p>a</p><p>b</p>", "a\n\nb"},
           {"<div>a</div><div>b</div>", "a\nb"},
           {"<div>a</div><div><br></div><div>b</div>", "a\n\nb"},
           {"x<p>y</p>z", "x\n\ny\n\nz"},
           {"<h2> Title <br>two</h2>", "## Title two"},
           {"<h7>x</h7>", "x"},
           {"<h1></h1><p> </p>", ""},
           {"<blockquote><p>a</p><p>b</p></blockquote>", "> a\n>\n> b"},
           {"<pre>a\nb\n\n</pre>", "```\na\nb\n```"},
           {"<div style='--en-codeblock:true'><div>x</div><div>y</div></div>", "```\nx\ny\n```"},
           {"<p># not a heading</p><p>1. x</p><p>+ x</p><p>#x</p>", "\\# not a heading\n\n1\\. x\n\n\\+ x\n\n#x"},
           {"<en-note><div><en-todo checked='true'/>Buy milk</div></en-note>", "- [x] Buy milk"},
           {"<div>a <en-todo/>b</div>", "a [ ] b"},
           {"<html><head><title>T</title><style>s</style></head><body>x<script>y</script></body></html>", "x"},
           {"<p>a  \n</p><p>b</p><p></p>", "a\n\nb"},
           {"<ul><li>a</li><li>b</li></ul>", "- a\n- b"},
           {"<ol start='3'><li>a</li><li>b</li></ol>", "3. a\n4. b"},
           {"<ol start='x'><li>a</li></ol><ol start='-2'><li>b</li></ol>", "1. a\n\n-2. b"},
           {"<ul><li><p>a</p><p>b</p></li></ul>", "- a\n  b"},
           {"<ul><li>x<ul><li>y</li></ul></li></ul>", "- x\n  - y"},
           {"<ol><li>x<ol><li>y</li></ol></li></ol>", "1. x\n   1. y"},
           {"<ul><li>a</li><ul><li>b</li></ul></ul>", "- a\n  - b"},
           {"<ul style='--en-todo:true'><li style='--en-checked:true'>Done</li><li>Open</li></ul>", "- [x] Done\n- [ ] Open"},
           {"<ul><li><en-todo checked='true'/>Done</li></ul>", "- [x] Done"},
           {"<ul>loose<li>a</li> </ul>", "- loose\n- a"},
           {"<table><tr><th>A</th><th>B</th></tr><tr><td>1</td></tr></table>", "| A | B |\n| --- | --- |\n| 1 |  |"},
           {"<table><tr><td>a|b</td><td><p>a</p><p>b</p></td></tr></table>", "| a\\|b | a<br>b |\n| --- | --- |"},
           {"<table></table><table><div><tr><td>x</td></tr></div></table>", ""},
           {"<table><tr></tr></table>", "|  |\n| --- |"},
       }) {
    EXPECT_EQ(md(c.in), c.out) << c.in;
  }
  // White space alone gives no block at all, so callers must check for an empty result before
  // taking the first or last one.
  EXPECT_TRUE(html_to_blocks("<p> </p>").empty());
  EXPECT_TRUE(html_to_blocks("").empty());
}

TEST(HtmlWriter, DeepNestingStaysFast) {
  std::string html;
  // No tag is closed, so the tree is 200,000 elements deep. Recursion per level could exhaust the
  // stack, and rescanning the ancestors at each node would take quadratic time.
  for (int k = 0; k < 100000; ++k) html += "<div><b>";
  html += "deep text";
  const auto start = std::chrono::steady_clock::now();
  auto blocks = html_to_blocks(html);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  ASSERT_FALSE(blocks.empty());
  // Looks only for the text in the last block, leaving open what shape such nesting takes.
  EXPECT_NE(json::to_text(block_record_to_json(blocks.back())).find("deep text"), std::string::npos);
}

}  // namespace html_writer_test
}  // namespace plumwick::io::html
