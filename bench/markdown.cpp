// Markdown parsing figures: inline parsing of 100 KB and 1 MB of inline text
// (linear: the 1 MB figure should stay within 12 times the 100 KB one), and
// block parsing of a 1 MB document, conversion of a 1 MB document to blocks,
// the export of 5000 blocks as Markdown and 2 MB of HTML to blocks (the flat
// blocks a paste writes out; "as_records_ms" gives the same blocks as
// records, as an import takes them). Each figure is the median of several
// runs.
//
// Usage: markdown [FILE], or markdown --first-paste for the one figure of
// the HTML conversion made once in a fresh process
// ("html_to_blocks_2mb_first", judged by one pass over the same HTML; its
// "minor_faults", and the process's next conversion beside it).
// `parse_blocks_inline` reads FILE (or the generated 1 MB document): the
// block parse and the inline parse of every line and table cell. The parsing figures have as their reference libcmark's parse
// of the same text in the same process (a whole CommonMark tree, blocks and
// inlines), as "ref_ms" and "ratio". The export's reference is libcmark
// writing the exported text's own tree back as CommonMark (the tree built
// beforehand); the HTML figure's, one pass over the same HTML that finds
// every tag and the text between them, with the HTML reader's own parse of
// it ("parse_ms", "ratio_to_parse"), the blocks it gives copied and freed
// ("records_ms", "ratio_to_records": allocating the output alone) and the
// time of the same conversion through a Markdown text ("via_markdown_ms").
//
// The figures are taken in a warm process: the allocator keeps the memory it
// got from the system instead of handing it back after every parse, so what
// is measured is the parsing, not the first-touch page faults of a fresh
// mapping (which dominate on virtual machines).
//
// On a shared virtual machine the HTML conversion (and the parse, the
// records copy and the JSON beside it) can run at half speed or less for
// seconds at a time, in any process and mid-process, while the one pass it
// is judged by barely changes, the mark of a host core shared with another
// busy thread (a pointer chase within L1 then takes twice as long, a
// streaming scan does not). Compare such figures in alternated runs, fast
// runs with fast ones and slow with slow.
#include <cmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/figure.h"
#include "crdt/json/json.h"
#include "engine/io/blocks.h"
#include "engine/io/from_blocks.h"
#include "engine/io/html_blocks.h"
#include "engine/io/html_writer.h"
#include "engine/io/to_blocks.h"
#include "engine/io/inline.h"

namespace {

using plumwick::bench::print_figure;
using plumwick::bench::ref_members;
using plumwick::bench::time_ms;

// Inline text with the usual mix of constructs.
std::string inline_text(size_t bytes) {
  static const char* pieces[] = {
      "Plain words and more plain words, ",
      "some *emphasis* here ",
      "and **strong text** there, ",
      "a [link to a page](https://example.com/a/b?c=d) ",
      "with `inline code` inside, ",
      "~~struck~~ words, snake_case_names ",
      "a bare https://example.org/path link, ",
      "<u>underlined</u> bits, ",
      "an escaped \\*star\\* and ",
      "![an image](pics/cat.png) too. ",
  };
  std::string out;
  size_t k = 0;
  while (out.size() < bytes) out += pieces[k++ % std::size(pieces)];
  out.resize(bytes);
  return out;
}

std::string block_text(size_t bytes) {
  static const char* pieces[] = {
      "# A heading\n\n",
      "A paragraph line with *emphasis* and a [link](x).\nAnother line of the same paragraph.\n\n",
      "- a bullet item\n- another item\n  - nested item\n",
      "1. first\n2. second\n",
      "- [ ] a task\n- [x] done task\n\n",
      "> quoted text\n> more quote\n\n",
      "```cpp\nint main() { return 0; }\n```\n\n",
      "| a | b |\n|---|:-:|\n| 1 | 2 |\n| 3 | 4 |\n\n",
      "---\n\n",
      "![image](a.png)\n\n",
      "<div>\nhtml block\n</div>\n\n",
  };
  std::string out;
  size_t k = 0;
  while (out.size() < bytes) out += pieces[k++ % std::size(pieces)];
  return out;
}

template <class F>
double median_ms(int runs, F&& f) {
  std::vector<double> t;
  for (int k = 0; k < runs; ++k) t.push_back(time_ms(f));
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// libcmark parsing `text` into its tree (median of `runs`).
double cmark_ms(const std::string& text, int runs) {
  return median_ms(runs, [&] { cmark_node_free(cmark_parse_document(text.data(), text.size(), CMARK_OPT_DEFAULT)); });
}

// libcmark writing the tree of `markdown` back as CommonMark (median of
// `runs`; the tree is parsed once, untimed).
double cmark_render_ms(const std::string& markdown, int runs) {
  cmark_node* root = cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT);
  size_t sink = 0;
  const double ms = median_ms(runs, [&] {
    char* out = cmark_render_commonmark(root, CMARK_OPT_DEFAULT, 0);
    sink += std::strlen(out);
    std::free(out);
  });
  cmark_node_free(root);
  return sink > 0 ? ms : 0;
}

// One pass over `html` splitting it into tags and the text between them
// (median of `runs`): the floor of reading it.
double html_scan_ms(const std::string& html, int runs) {
  size_t tags = 0, text = 0;
  const double ms = median_ms(runs, [&] {
    tags = text = 0;
    const char* p = html.data();
    const char* end = p + html.size();
    while (p < end) {
      const char* open = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
      if (!open) open = end;
      text += static_cast<size_t>(open - p);
      if (open == end) break;
      const char* close = static_cast<const char*>(std::memchr(open, '>', static_cast<size_t>(end - open)));
      if (!close) break;
      ++tags;
      p = close + 1;
    }
  });
  return tags > 0 && text > 0 ? ms : 0;
}

// 2 MB of HTML with the usual mix of blocks and inline markup.
std::string bench_html() {
  std::string html = "<html><body>";
  static const char* html_pieces[] = {
      "<h2>A heading</h2>",
      "<p>Some <b>bold</b> and <i>italic</i> text with a <a href='https://example.com/a_(b)'>link</a>.</p>",
      "<ul><li>one</li><li>two<ul><li>nested</li></ul></li></ul>",
      "<ol start='3'><li>three</li><li>four</li></ol>",
      "<table><tr><th>A</th><th>B</th></tr><tr><td>1</td><td>2 | 3</td></tr></table>",
      "<blockquote><p>quoted</p></blockquote>",
      "<pre>int main() {\n  return 0;\n}</pre>",
      "<div>a div with <span style='font-weight:700'>styled</span> text &amp; more</div>",
      "<p><img src='pics/a cat (1).png' alt='cat'></p>",
  };
  for (size_t k = 0; html.size() < 2 * 1024 * 1024; ++k) html += html_pieces[k % std::size(html_pieces)];
  html += "</body></html>";
  return html;
}

// The first paste after start: the bench HTML converted once in this fresh
// process (the allocator as the application leaves it), beside one pass
// over the same HTML, the page faults the conversion takes, and the next
// conversion of the same process.
int first_paste() {
  using namespace plumwick::io;
  const std::string html = bench_html();
  const double scan = html_scan_ms(html, 1);
  size_t sink = 0;
  const auto faults = [] {
    rusage now{};
    getrusage(RUSAGE_SELF, &now);
    return now.ru_minflt;
  };
  const long before = faults();
  const double first = time_ms([&] { sink += html::html_to_flat_blocks(html).blocks.size(); });
  const long between = faults();
  const double second = time_ms([&] { sink += html::html_to_flat_blocks(html).blocks.size(); });
  char more[200];
  std::snprintf(more, sizeof more, ",\"minor_faults\":%ld,\"second_ms\":%.6g,\"second_minor_faults\":%ld",
                between - before, second, faults() - between);
  print_figure("html_to_blocks_2mb_first", first, "ms", ref_members(first, scan) + more);
  return sink == 0 ? 1 : 0;
}

// The block parse, then the inline parse of every line and table cell.
size_t parse_blocks_inline(const std::string& text) {
  using namespace plumwick::io;
  const blocks::MdDocument d = blocks::parse_blocks(text);
  size_t n = 0;
  for (const blocks::MdBlock& b : d.blocks) {
    if (const auto* line = std::get_if<blocks::Line>(&b)) {
      n += inline_md::parse_inline(line->content, d.link_refs).text.size();
    } else if (const auto* table = std::get_if<blocks::Table>(&b)) {
      for (const std::string& cell : table->header) n += inline_md::parse_inline(cell, d.link_refs).text.size();
      for (const auto& row : table->rows)
        for (const std::string& cell : row) n += inline_md::parse_inline(cell, d.link_refs).text.size();
    }
  }
  return n + d.blocks.size();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace plumwick::io;
  if (argc > 1 && std::string_view(argv[1]) == "--first-paste") return first_paste();
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const std::string small = inline_text(100 * 1024);
  const std::string large = inline_text(1024 * 1024);
  const std::string doc = block_text(1024 * 1024);
  std::string input = doc;
  std::string input_name = "generated_1mb";
  if (argc > 1) {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "markdown: cannot read %s\n", argv[1]);
      return 2;
    }
    std::ostringstream all;
    all << in.rdbuf();
    input = all.str();
    input_name = argv[1];
    input_name = input_name.substr(input_name.find_last_of('/') + 1);
  }

  size_t sink = 0;
  double t100 = median_ms(15, [&] { sink += inline_md::parse_inline(small, false).text.size(); });
  print_figure("parse_inline_100kb", t100, "ms", ref_members(t100, cmark_ms(small, 15)));
  double t1m = median_ms(7, [&] { sink += inline_md::parse_inline(large, false).text.size(); });
  print_figure("parse_inline_1mb", t1m, "ms",
               ref_members(t1m, cmark_ms(large, 7)) + ",\"ratio_to_100kb\":" + std::to_string(t1m / t100));
  const double doc_ref = cmark_ms(doc, 7);
  double tb = median_ms(7, [&] { sink += blocks::parse_blocks(doc).blocks.size(); });
  print_figure("parse_blocks_1mb", tb, "ms", ref_members(tb, doc_ref));
  double tbi = median_ms(7, [&] { sink += parse_blocks_inline(input); });
  print_figure("parse_blocks_inline", tbi, "ms",
               ref_members(tbi, input == doc ? doc_ref : cmark_ms(input, 7)) + ",\"input\":" +
                   plumwick::json::to_text(plumwick::json::Value(input_name)) + ",\"bytes\":" + std::to_string(input.size()));
  auto no_pages = [](std::string_view) { return false; };
  double tm = median_ms(5, [&] {
    sink += to_blocks::markdown_to_blocks(doc, bridge::default_target_resolver(), no_pages, true, true).size();
  });
  print_figure("markdown_to_blocks_1mb", tm, "ms", ref_members(tm, doc_ref));

  auto records = to_blocks::markdown_to_blocks(doc, bridge::default_target_resolver(), no_pages, true, true);
  records.resize(std::min<size_t>(records.size(), 5000));
  while (records.size() < 5000) records.push_back(records[records.size() % 100]);
  from_blocks::MarkdownContext ctx;
  ctx.export_mode = true;
  double te = median_ms(7, [&] { sink += from_blocks::blocks_to_markdown(ctx, records, "", false).size(); });
  print_figure("export_5000_blocks", te, "ms",
               ref_members(te, cmark_render_ms(from_blocks::blocks_to_markdown(ctx, records, "", false), 7)) +
                   ",\"blocks\":5000");

  const std::string html = bench_html();
  // The conversion a paste makes: the blocks in their flat form, built and
  // freed.
  double th = median_ms(5, [&] { sink += html::html_to_flat_blocks(html).blocks.size(); });
  // The same blocks as records, as an import takes them.
  const double as_records = median_ms(5, [&] { sink += html::html_to_blocks(html).size(); });
  // Beside the one pass: the HTML reader's own parse of the same HTML into
  // its element tree (built and freed, as the conversion does), the floor
  // of any conversion from that tree; and the earlier road through a
  // Markdown text written out and parsed again.
  const double parse = median_ms(5, [&] { sink += html::parse_html(html).size(); });
  // And the blocks out alone: the same records copied and freed, which
  // every conversion has to allocate and the caller to free.
  const std::vector<plumwick::BlockRecord> out = html::html_to_blocks(html);
  const double records_ms = median_ms(5, [&] {
    const std::vector<plumwick::BlockRecord> copy = out;
    sink += copy.size();
  });
  // And the answer a paste gives: the blocks' JSON text, written from the
  // flat form.
  const plumwick::io::FlatBlocks flat = html::html_to_flat_blocks(html);
  const double json_ms = median_ms(5, [&] {
    std::string text;
    flat.write_json(text);
    sink += text.size();
  });
  const double via_markdown = median_ms(3, [&] {
    html::HtmlConverter conv;
    const std::string md = html::html_to_markdown(conv, html);
    sink += to_blocks::markdown_to_blocks(md, bridge::default_target_resolver(), no_pages, true, true).size();
  });
  char more[300];
  std::snprintf(more, sizeof more,
                ",\"parse_ms\":%.6g,\"ratio_to_parse\":%.4g,\"records_ms\":%.6g,\"ratio_to_records\":%.4g,"
                "\"as_records_ms\":%.6g,\"json_ms\":%.6g,\"via_markdown_ms\":%.6g",
                parse, th / parse, records_ms, th / records_ms, as_records, json_ms, via_markdown);
  print_figure("html_to_blocks_2mb", th, "ms", ref_members(th, html_scan_ms(html, 5)) + more);
  return sink == 0 ? 1 : 0;
}
