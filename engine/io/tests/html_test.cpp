#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/io/html_entities.h"
#include "engine/io/html_reader.h"

namespace plumwick::io::html {
namespace html_test {

TEST(DecodeEntities, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"a &amp; b", "a & b"},
      {"&amp", "&"},
      {"&AMP;", "&AMP;"},
      {"&eacute;", "\u00E9"},
      {"&Ntilde;", "\u00D1"},
      {"&ccedil;", "\u00E7"},
      {"&scaron;", "\u0161"},
      {"&ouml;", "\u00F6"},
      {"&aring;", "\u00E5"},
      {"&Aring;", "\u00C5"},
      {"&qacute;", "q\u0301"},
      {"&nbsp;", "\u00A0"},
      {"&ensp;", " "},
      {"x&shy;y", "xy"},
      {"&#65;&#x41;", "AA"},
      {"&#0;", "\uFFFD"},
      {"&#xD800;", "\uFFFD"},
      {"&#1114112;", "\uFFFD"},
      {"&#99999999999;", "&#99999999999;"},
      {"&foo;", "&foo;"},
      {"AT&T", "AT&T"},
      {"&copy2024", "&copy2024"},
      {"&copy;2024", "\u00A92024"},
      {"plain", "plain"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(decode_entities(in), out) << in;
}

// A compact rendering of the tree: elements as name(children), attributes
// as [k=v], text quoted.
std::string show(const HtmlArena& a, size_t k = 0) {
  std::string out(a[k].name);
  for (auto& [n, v] : a[k].attrs) out += "[" + std::string(n) + "=" + std::string(v) + "]";
  out += "(";
  bool first = true;
  for (auto& c : a[k].children) {
    if (!first) out += ",";
    first = false;
    out += c.kind == HtmlChild::Text ? "'" + std::string(c.text()) + "'" : show(a, c.element);
  }
  return out + ")";
}

TEST(ParseHtml, ForgivingTree) {
  const std::pair<const char*, const char*> cases[] = {
      {"a < b", "#root('a < b')"},
      {"<3", "#root('<3')"},
      {"<b>bold", "#root(b('bold'))"},
      {"x</p>y", "#root('x','y')"},
      {"<p>one<p>two", "#root(p('one'),p('two'))"},
      {"<ul><li>a<li>b</ul>", "#root(ul(li('a'),li('b')))"},
      {"<table><tr><td>a<td>b</table>", "#root(table(tr(td('a'),td('b'))))"},
      {"<p>a<div>b", "#root(p('a',div('b')))"},
      {"<!-- c --><!DOCTYPE html><?xml x?>", "#root()"},
      {"<![CDATA[a &amp; b]]>", "#root('a &amp; b')"},
      {"a &amp; b", "#root('a & b')"},
      {"<script>if (a<b) {}</script>x", "#root(script(),'x')"},
      {"<style>p{}</SCRIPT ></style >x", "#root(style(),'x')"},
      {"<script>x</SCRIPT >y", "#root(script(),'y')"},
      {"<img src=a.png/>", "#root(img[src=a.png/]())"},
      {"<a href='x'", "#root(a[href=x]())"},
      {"<a href='x' ", "#root('<a href='x' ')"},
      {"<a b ", "#root(a[b=]())"},
      {"<DIV Class=x class=y>", "#root(div[class=y]())"},
      {"<div>a</ DIV >b", "#root(div('a'),'b')"},
      {"<en-todo checked='true'>text", "#root(en-todo[checked=true](),'text')"},
      {"<b>x</b> <i>y</i>", "#root(b('x'),' ',i('y'))"},
      {"<a title=\"&lt;q&gt;\">", "#root(a[title=<q>]())"},
      {"<td>a<th>b", "#root(td('a'),th('b'))"},
      {"<li>a<ul><li>b</ul>", "#root(li('a',ul(li('b'))))"},
      {"<p><div><p>x", "#root(p(div(p('x'))))"},
      {"</", "#root('</')"},
      {"<abcdefgh>a</abcdefgi>b</abcdefgh>c", "#root(abcdefgh('a','b'),'c')"},
      {"<abcdefghi>a</abcdefgh>b</abcdefghi>c", "#root(abcdefghi('a','b'),'c')"},
      {"<ab>x</a>y</ab>z", "#root(ab('x','y'),'z')"},
      {"<p>a<pre>b</p>c</pre>", "#root(p('a',pre('b')),'c')"},
      // An end tag closing what was opened inside it leaves the outer of
      // two open elements of one name open.
      {"<span><b><span>x</b>y</span>z", "#root(span(b(span('x')),'y'),'z')"},
      {"<li>a<ul><li>b<ul><li>c</ul>d</ul>e<li>f", "#root(li('a',ul(li('b',ul(li('c')),'d')),'e'),li('f'))"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(show(parse_html(in)), out) << in;
}

// Names in capitals or beyond ASCII, white space beyond ASCII inside tags,
// references and malformed UTF-8: the tree reads them as written in lower
// case (capital names close their predecessors like the lower-case ones).
TEST(ParseHtml, NamesSpacesAndBytesBeyondPlainAscii) {
  const std::pair<const char*, const char*> cases[] = {
      {"<P>a<P>b", "#root(p('a'),p('b'))"},
      {"<UL><LI>a<li>b</Ul>c", "#root(ul(li('a'),li('b')),'c')"},
      {"<TABLE><TR><TD>a<Td>b<TR><th>c</TABLE>", "#root(table(tr(td('a'),td('b')),tr(th('c'))))"},
      {"<\u00C9lan>x</\u00E9LAN>y", "#root(\u00E9lan('x'),'y')"},
      {"<a\u00A0HREF=x\u2003Title='&lt;&amp;'>", "#root(a[href=x][title=<&]())"},
      {"<b title='\xFF'>\xC3</b>\xE2\x82", "#root(b[title=\uFFFD]('\uFFFD'),'\uFFFD')"},
      {"<b>\xEF\xBF\xBD &amp;</b>", "#root(b('\uFFFD &'))"},
      {"<STYLE>a</Style\t>b", "#root(style(),'b')"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(show(parse_html(in)), out) << in;
}

// The tree holds what it shows: the input may go, and the tree may move.
TEST(ParseHtml, TreeOutlivesItsInputAndMoves) {
  HtmlArena moved;
  {
    std::string input = "<P Class=A>x &amp; y</P>&lt;<B>z";
    HtmlArena first = parse_html(input);
    input.assign(input.size(), '#');
    moved = std::move(first);
  }
  EXPECT_EQ(show(moved), "#root(p[class=A]('x & y'),'<',b('z'))");
}

// Read in place, the tree is the one a copy gives; where the bytes had to
// be mended first, it holds the mended copy rather than the input.
TEST(ParseHtml, InPlaceReadingGivesTheSameTree) {
  const char* cases[] = {
      "<P Class=A>x &amp; y</P>&lt;<B>z",
      "<ul><li>one<li>two</ul><table><tr><td>a<td>b</table>",
      "<b title='\xFF'>\xC3</b>\xE2\x82",
  };
  for (const char* in : cases) {
    std::string input = in;
    const HtmlArena copied = parse_html(input);
    const HtmlArena in_place = parse_html_in_place(input);
    EXPECT_EQ(show(in_place), show(copied)) << in;
  }
  std::string broken = "<i>\xC3 x</i>";
  const HtmlArena mended = parse_html_in_place(broken);
  broken.assign(broken.size(), '#');
  EXPECT_EQ(show(mended), "#root(i('\uFFFD x'))");
}

TEST(ParseHtml, LookupsAndStyles) {
  auto a = parse_html("<div><p style='Color: Red; font-weight:bold;color:blue;bad;:x'>t<b id=k>u</b></p></div>");
  auto b = find_element(a, 0, "b");
  ASSERT_TRUE(b);
  EXPECT_EQ(attr(a[*b], "id"), "k");
  EXPECT_EQ(attr(a[*b], "x"), std::nullopt);
  auto p = find_element(a, 0, "p");
  ASSERT_TRUE(p);
  EXPECT_EQ(style_value(a[*p], "color"), "blue");
  EXPECT_EQ(style_value(a[*p], "font-weight"), "bold");
  // A style without a value, and one ending with its separator.
  EXPECT_EQ(style_value(parse_html("<i style>x</i>")[1], "color"), std::nullopt);
  EXPECT_EQ(style_value(parse_html("<i style=' COLOR : red ;'>x</i>")[1], "color"), "red");
  EXPECT_EQ(parse_style("Color: Red; font-weight:bold;color:blue;bad;:x").front().first, "color");
  EXPECT_EQ(parse_style("a:1;b:2").size(), 2u);
  EXPECT_EQ(find_element(a, 0, "table"), std::nullopt);
}

// Implied ends, void and raw-text elements and elements left open all keep
// the numbering a pre-order walk gives, which lookups rely on.
TEST(ParseHtml, NodesAreNumberedInTheOrderTheyStart) {
  const HtmlArena a = parse_html(
      "<div><p>a<p>b<ul><li>c<li>d<table><tr><td>e<td>f<tr><th>g</table></ul><br><img src=x>"
      "<script>s</script><b><i>h</b>k</div><blockquote><p>q<DIV>r");
  std::vector<size_t> order, todo{0};
  while (!todo.empty()) {
    const size_t k = todo.back();
    todo.pop_back();
    order.push_back(k);
    const HtmlChildren kids = a[k].children;
    for (auto it = kids.rbegin(); it != kids.rend(); ++it)
      if (it->kind == HtmlChild::Element) todo.push_back(it->element);
  }
  ASSERT_EQ(order.size(), a.size());
  for (size_t k = 0; k < order.size(); ++k) EXPECT_EQ(order[k], k);
  // The first of each name is the one a walk meets first.
  for (const char* name : {"div", "p", "li", "td", "th", "tr", "br", "script", "b", "i", "blockquote", "section"})
    EXPECT_EQ(a.first_named(name), find_element(a, 0, name)) << name;
}

// Markup denser in elements, children and attributes than ordinary HTML
// fills more than one of the arena's blocks: every list stays whole.
TEST(ParseHtml, DenseMarkupKeepsEveryList) {
  std::string input, expected = "#root(";
  for (int k = 0; k < 3000; ++k) {
    const std::string n = std::to_string(k);
    input += "<a h=" + n + " t=v>" + n + "<b></b></a>";
    expected += (k ? "," : "") + ("a[h=" + n + "][t=v]('" + n + "',b())");
  }
  EXPECT_EQ(show(parse_html(input)), expected + ")");
}

}  // namespace html_test
}  // namespace plumwick::io::html
