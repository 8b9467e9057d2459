// Markdown parsing figures: inline parsing of 100 KB and 1 MB of inline text
// (linear: the 1 MB figure should stay within 12 times the 100 KB one), and
// block parsing of a 1 MB document. Each figure is the median of several runs.
//
// The figures are taken in a warm process: the allocator keeps the memory it
// got from the system instead of handing it back after every parse, so what
// is measured is the parsing, not the first-touch page faults of a fresh
// mapping (which dominate on virtual machines).
#include <malloc.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/figure.h"
#include "engine/io/blocks.h"
#include "engine/io/inline.h"

namespace {

using plumwick::bench::print_figure;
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

}  // namespace

int main() {
  using namespace plumwick::io;
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const std::string small = inline_text(100 * 1024);
  const std::string large = inline_text(1024 * 1024);
  const std::string doc = block_text(1024 * 1024);

  size_t sink = 0;
  double t100 = median_ms(15, [&] { sink += inline_md::parse_inline(small, false).text.size(); });
  print_figure("parse_inline_100kb", t100, "ms");
  double t1m = median_ms(7, [&] { sink += inline_md::parse_inline(large, false).text.size(); });
  print_figure("parse_inline_1mb", t1m, "ms", "\"ratio_to_100kb\":" + std::to_string(t1m / t100));
  double tb = median_ms(7, [&] { sink += blocks::parse_blocks(doc).blocks.size(); });
  print_figure("parse_blocks_1mb", tb, "ms");
  return sink == 0 ? 1 : 0;
}
