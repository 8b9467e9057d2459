/*
 * Converts HTML to blocks and checks the result in two ways. Corpus documents and fragments must
 * give the same blocks as the longer path through Markdown, and the flat form must write the same
 * JSON as the records. Where the direct path keeps more than Markdown can, the expected JSON is
 * written out by hand. Blocks are compared as JSON text, one record a line, so the order of keys
 * counts as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/io/block_store.h"
#include "engine/io/html_blocks.h"
#include "engine/io/html_writer.h"
#include "engine/io/text.h"
#include "engine/io/to_blocks.h"

namespace plumwick::io::html {
namespace html_blocks_test {

// A relative path, so the tests must start in the directory that holds engine; otherwise the
// directory iterator throws.
const char* const kCorpus = "engine/io/tests/data/html_corpus";

// The blocks of the HTML's Markdown form read back.
std::vector<BlockRecord> through_markdown(std::string_view html) {
  HtmlConverter conv;
  std::string md = html_to_markdown(conv, html);
  // Blank Markdown counts as no blocks here and never reaches the reader.
  if (is_blank(md)) return {};
  // Pairs are replaced before lone carriage returns; the other way round, each pair would turn
  // into two line feeds.
  md = replace_all(md, "\r\n", "\n");
  std::replace(md.begin(), md.end(), '\r', '\n');
  return to_blocks::markdown_to_blocks(md, bridge::default_target_resolver(), [](std::string_view) { return false; },
                                       true, true);
}

// Each record ends with a line feed, the last one too, so the expected strings do the same and no
// blocks give an empty string.
std::string shown(const std::vector<BlockRecord>& blocks) {
  std::string out;
  for (const BlockRecord& b : blocks) out += json::to_text(block_record_to_json(b)) + "\n";
  return out;
}

// Binary mode keeps the line endings as stored. A file that cannot be opened gives an empty
// string, not an error.
std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The JSON a paste writes from the flat blocks, and the records' own.
void expect_flat_json_of_records(std::string_view html, const std::string& where) {
  // The HTML is converted twice, through separate entry points, and the two texts must match byte
  // for byte.
  const FlatBlocks flat = html_to_flat_blocks(html);
  std::string written, expected;
  flat.write_json(written);
  write_block_records(html_to_blocks(html), expected);
  EXPECT_EQ(written, expected) << where;
}

struct Case {
  const char* html;
  const char* blocks;  // one JSON record a line
};

// Checks the record form only; neither the Markdown path nor the flat form is run on these cases.
void expect_blocks(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(shown(html_to_blocks(c.html)), c.blocks) << c.html;
}

// Documents as note applications, editors, mail and web pages write them.
TEST(HtmlBlocks, DocumentsGiveTheBlocksOfTheirMarkdownForm) {
  size_t documents = 0;
  for (const auto& e : std::filesystem::directory_iterator(kCorpus)) {
    if (e.path().extension() != ".html") continue;
    ++documents;
    const std::string html = read(e.path());
    EXPECT_EQ(shown(html_to_blocks(html)), shown(through_markdown(html))) << e.path().filename();
    expect_flat_json_of_records(html, e.path().filename());
  }
  // A floor on the count, so that a folder without documents cannot pass.
  EXPECT_GE(documents, 10u);
}

TEST(HtmlBlocks, FragmentsGiveTheBlocksOfTheirMarkdownForm) {
  // One fragment a line; empty lines and those starting with "#" are skipped.
  std::istringstream lines(read(std::filesystem::path(kCorpus) / "snippets.txt"));
  std::string line;
  size_t fragments = 0;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    ++fragments;
    // A fragment cannot span lines in the file, so a backslash followed by n stands for a line
    // feed.
    const std::string html = replace_all(line, "\\n", "\n");
    EXPECT_EQ(shown(html_to_blocks(html)), shown(through_markdown(html))) << line;
    expect_flat_json_of_records(html, line);
  }
  // Also catches a snippets file that could not be opened, since that reads as empty and gives no
  // fragments.
  EXPECT_GE(fragments, 100u);
}

// Where the Markdown form lost or changed what the HTML says.
TEST(HtmlBlocks, TextNeverTurnsIntoMarkup) {
  // References are decoded exactly once, so "&amp;amp;" stays as "&amp;" in the text and
  // "&lt;br&gt;" is not a line break. A real break inside a list item ends the item's text, and
  // what follows becomes a child paragraph. A table inside a cell is flattened to "n | m", since a
  // cell holds text and not blocks.
  expect_blocks({
           // Lines that read as block syntax once written out.
           {"<p>#</p><p>-</p><p>1.</p>",
            "{\"t\":\"p\",\"text\":[{\"t\":\"#\"}]}\n{\"t\":\"p\",\"text\":[{\"t\":\"-\"}]}\n"
            "{\"t\":\"p\",\"text\":[{\"t\":\"1.\"}]}\n"},
           {"<div>Title</div><div>--</div>",
            "{\"t\":\"p\",\"text\":[{\"t\":\"Title\"}]}\n{\"t\":\"p\",\"text\":[{\"t\":\"--\"}]}\n"},
           {"<div>a|b</div><div>-|-</div>",
            "{\"t\":\"p\",\"text\":[{\"t\":\"a|b\"}]}\n{\"t\":\"p\",\"text\":[{\"t\":\"-|-\"}]}\n"},
           {"<p><span>&lt;</span>details&gt;</p>", "{\"t\":\"p\",\"text\":[{\"t\":\"<details>\"}]}\n"},
           {"<ul><li>a<br>b</li><li></li></ul>",
            "{\"t\":\"ul\",\"text\":[{\"t\":\"a\"}],\"kids\":[{\"t\":\"p\",\"text\":[{\"t\":\"b\"}]}]}\n"
            "{\"t\":\"ul\",\"text\":[]}\n"},
           {"<pre>a\n```\nb</pre><p>after</p>",
            "{\"t\":\"code\",\"text\":[{\"t\":\"a\\n```\\nb\"}]}\n{\"t\":\"p\",\"text\":[{\"t\":\"after\"}]}\n"},
           // Literal text that the Markdown form read as line breaks or references.
           {"<p>&lt;br&gt; <code>&lt;br&gt;</code></p>",
            "{\"t\":\"p\",\"text\":[{\"t\":\"<br> \"},{\"t\":\"<br>\",\"m\":{\"code\":true}}]}\n"},
           {"<p>x&#xFFFC;y &amp;amp;</p>", "{\"t\":\"p\",\"text\":[{\"t\":\"x\xEF\xBF\xBCy &amp;\"}]}\n"},
           {"<p><en-crypt>s</en-crypt>(x)</p>", "{\"t\":\"p\",\"text\":[{\"t\":\"[encrypted content](x)\"}]}\n"},
           {"<table><tr><td>&lt;br&gt;</td><td><table><tr><td>n</td><td>m</td></tr></table></td></tr></table>",
            "{\"t\":\"table\",\"a\":{\"header_row\":true},\"kids\":[{\"t\":\"row\",\"cells\":[[{\"t\":\"<br>\"}],"
            "[{\"t\":\"n | m\"}]]}],\"cols\":[null,null]}\n"},
           // Subscripts and superscripts keep their text, not their tags.
           {"<p>H<sub>2</sub>O &amp;lt; mc<sup>2</sup></p>", "{\"t\":\"p\",\"text\":[{\"t\":\"H2O &lt; mc2\"}]}\n"},
  });
}

TEST(HtmlBlocks, MarksAndLinksSurviveWhereMarkdownDelimitersFailed) {
  // Neighbouring runs with the same marks merge, so two struck letters become one "ab". White
  // space at the edge of bold text or a link moves outside the mark, a tab becoming a space, but
  // code keeps its padding. A break inside a link gives two paragraphs, each with the link. Runs
  // of spaces shrink in an image's alt text and not in its address.
  expect_blocks({
           {"<p>x<b>(a)</b> y</p>",
            "{\"t\":\"p\",\"text\":[{\"t\":\"x\"},{\"t\":\"(a)\",\"m\":{\"bold\":true}},{\"t\":\" y\"}]}\n"},
           {"<p><s>a</s><s>b</s> <b>c</b><b>d</b> <i>e</i><i>f</i></p>",
            "{\"t\":\"p\",\"text\":[{\"t\":\"ab\",\"m\":{\"strike\":true}},{\"t\":\" \"},{\"t\":\"cd\",\"m\":{\"bold\":"
            "true}},{\"t\":\" \"},{\"t\":\"ef\",\"m\":{\"italic\":true}}]}\n"},
           {"<p>tab<b>\ta</b> <code>a</code><code>b</code></p>",
            "{\"t\":\"p\",\"text\":[{\"t\":\"tab \"},{\"t\":\"a\",\"m\":{\"bold\":true}},{\"t\":\" \"},{\"t\":\"ab\","
            "\"m\":{\"code\":true}}]}\n"},
           {"<p>x <code> padded </code></p>",
            "{\"t\":\"p\",\"text\":[{\"t\":\"x \"},{\"t\":\" padded \",\"m\":{\"code\":true}}]}\n"},
           // The spaces around a link's words stay, outside the link.
           {"<p>see<a href='https://e.com'> link </a>here</p>",
            "{\"t\":\"p\",\"text\":[{\"t\":\"see \"},{\"t\":\"link\",\"m\":{\"link\":\"https://e.com\"}},{\"t\":\" "
            "here\"}]}\n"},
           {"<p><a href='https://e.com'>a<br>b</a></p>",
            "{\"t\":\"p\",\"text\":[{\"t\":\"a\",\"m\":{\"link\":\"https://e.com\"}}]}\n"
            "{\"t\":\"p\",\"text\":[{\"t\":\"b\",\"m\":{\"link\":\"https://e.com\"}}]}\n"},
           // Addresses are kept as written.
           {"<p><a href='https://e.com/$x$y'>d</a> <a href='a\\(b'>b</a> <a href='https://e.com/a\tb'>t</a></p>",
            "{\"t\":\"p\",\"text\":[{\"t\":\"d\",\"m\":{\"link\":\"https://e.com/$x$y\"}},{\"t\":\" \"},{\"t\":\"b\","
            "\"m\":{\"link\":\"a\\\\(b\"}},{\"t\":\" \"},{\"t\":\"t\",\"m\":{\"link\":\"https://e.com/a\\tb\"}}]}\n"},
           {"<p><img src=' a  b.png' alt='x  y'></p><p><img src='a.png' alt='x\ny'></p>",
            "{\"t\":\"image\",\"text\":[{\"t\":\"x y\"}],\"a\":{\"url\":\" a  b.png\"}}\n"
            "{\"t\":\"image\",\"text\":[{\"t\":\"x y\"}],\"a\":{\"url\":\"a.png\"}}\n"},
           // A link without words shows its address, a mail address as mail.
           {"<p><a href='#top'></a></p><p><a href='a@b.com'></a></p>",
            "{\"t\":\"p\",\"text\":[{\"t\":\"#top\",\"m\":{\"link\":\"#top\"}}]}\n"
            "{\"t\":\"p\",\"text\":[{\"t\":\"a@b.com\",\"m\":{\"link\":\"mailto:a@b.com\"}}]}\n"},
  });
}

TEST(HtmlBlocks, ListItemsOpeningWithBlocksHoldThem) {
  // A heading that opens an item becomes the item's own text. Code, lists, dividers, quotes and
  // tables become children, and the item keeps an empty text. In a table cell, which has no
  // children, preformatted text turns into a run marked as code.
  expect_blocks({
           {"<ul><li><pre>x</pre></li></ul>",
            "{\"t\":\"ul\",\"text\":[],\"kids\":[{\"t\":\"code\",\"text\":[{\"t\":\"x\"}]}]}\n"},
           {"<ul><li><h2>head</h2></li></ul>", "{\"t\":\"ul\",\"text\":[{\"t\":\"head\"}]}\n"},
           {"<ul><li><ul><li>inner</li></ul></li></ul>",
            "{\"t\":\"ul\",\"text\":[],\"kids\":[{\"t\":\"ul\",\"text\":[{\"t\":\"inner\"}]}]}\n"},
           {"<ul><li><hr></li></ul>", "{\"t\":\"ul\",\"text\":[],\"kids\":[{\"t\":\"divider\"}]}\n"},
           {"<ul><li><blockquote>q</blockquote></li></ul>",
            "{\"t\":\"ul\",\"text\":[],\"kids\":[{\"t\":\"quote\",\"text\":[{\"t\":\"q\"}]}]}\n"},
           {"<ul><li><table><tr><td>c</td></tr></table></li></ul>",
            "{\"t\":\"ul\",\"text\":[],\"kids\":[{\"t\":\"table\",\"a\":{\"header_row\":true},\"kids\":[{\"t\":\"row\","
            "\"cells\":[[{\"t\":\"c\"}]]}],\"cols\":[null]}]}\n"},
           {"<ol start='-2'><li>b</li></ol>", "{\"t\":\"ol\",\"text\":[{\"t\":\"b\"}],\"a\":{\"start\":-2}}\n"},
           {"<table><tr><td><pre>c</pre></td></tr></table>",
            "{\"t\":\"table\",\"a\":{\"header_row\":true},\"kids\":[{\"t\":\"row\",\"cells\":[[{\"t\":\"c\",\"m\":{"
            "\"code\":true}}]]}],\"cols\":[null]}\n"},
  });
}

// Check boxes of note markup read "[ ]" or "[x]" wherever they stand, and one
// opening a line or a paragraph of its own is a to-do.
TEST(HtmlBlocks, CheckBoxes) {
  // The heading row shows the limit: a box opening a heading stays text, because the block is
  // already an h2.
  expect_blocks({
           {"<p>a <en-todo/></p>", "{\"t\":\"p\",\"text\":[{\"t\":\"a [ ] \"}]}\n"},
           {"<p><en-todo/></p>", "{\"t\":\"todo\",\"text\":[]}\n"},
           {"<h2><en-todo/> h</h2>", "{\"t\":\"h2\",\"text\":[{\"t\":\"[ ] h\"}]}\n"},
           {"<div>a <en-todo checked='true'/> b</div>", "{\"t\":\"p\",\"text\":[{\"t\":\"a [x] b\"}]}\n"},
  });
}

// The note element, wherever it stands, else the first body, holds the
// document; quotes nest in quotes, lists and table cells.
TEST(HtmlBlocks, DocumentRootsAndNestedQuotes) {
  // Text outside the chosen root is dropped: the first row keeps only "n", though that element
  // stands inside the body.
  const char* const cases[] = {
      "<p>out</p><body><p>b</p><div><en-note><p>n</p></en-note></div></body>",
      "<p>out</p><body><p>first</p></body><body><p>second</p></body>",
      "<en-note>n</en-note><body>b</body>",
      "<blockquote>a<blockquote>b<blockquote>c</blockquote>d</blockquote>e</blockquote><blockquote>f</blockquote>",
  };
  for (const char* html : cases) {
    // These rows show only that the two paths agree, not what the blocks are.
    EXPECT_EQ(shown(html_to_blocks(html)), shown(through_markdown(html))) << html;
    expect_flat_json_of_records(html, html);
  }
  // In a list item the inner quote is a child of the outer one. In a cell both are written as text
  // with quote marks, one for "a" and two for "b".
  expect_blocks({
      {"<ul><li><blockquote>q<blockquote>r</blockquote></blockquote></li></ul>",
       "{\"t\":\"ul\",\"text\":[],\"kids\":[{\"t\":\"quote\",\"text\":[{\"t\":\"q\"}],\"kids\":"
       "[{\"t\":\"quote\",\"text\":[{\"t\":\"r\"}]}]}]}\n"},
      {"<table><tr><td><blockquote>a<blockquote>b</blockquote></blockquote></td><td>c</td></tr></table>",
       "{\"t\":\"table\",\"a\":{\"header_row\":true},\"kids\":[{\"t\":\"row\",\"cells\":"
       "[[{\"t\":\"> a\\n> > b\"}],[{\"t\":\"c\"}]]}],\"cols\":[null,null]}\n"},
  });
}

}  // namespace html_blocks_test
}  // namespace plumwick::io::html
