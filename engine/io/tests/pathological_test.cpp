// Foreign text must not hang or crash: inputs known to make naive Markdown
// and HTML readers quadratic or recurse without bound. Time bounds here are
// only a guard against hangs; the figures that matter are in bench/markdown.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "engine/io/blocks.h"
#include "engine/io/html_reader.h"
#include "engine/io/import_links.h"
#include "engine/io/inline.h"

namespace plumwick::io {
namespace pathological_test {

// At this count a quadratic pass costs about 2.5 billion steps where a linear one costs 50000,
// which is enough for the time bound to tell them apart.
constexpr int kReps = 50000;
#if defined(__SANITIZE_ADDRESS__)
constexpr double kGuardMs = 120000;  // instrumented builds run many times slower
#else
constexpr double kGuardMs = 60000;  // a loaded two-core machine runs these many times slower
#endif

// `n` must not be negative, because the cast to size_t would turn it into a huge reservation.
std::string rep(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) out += s;
  return out;
}

// The steady clock is used because a change of the system time cannot move it.
double time_ms(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct Input {
  const char* name;
  std::string text;
};

std::vector<Input> inline_inputs() {
  std::string backticks;
  // Runs of 1 to 1999 backticks, each length once, so no run ever finds a closing run of its own
  // length. A parser that searches to the end for each one reads some two million backticks over
  // and over.
  for (int i = 1; i < 2000; ++i) backticks += "e" + std::string(static_cast<size_t>(i), '`');
  return {
      {"nested strong emphasis", rep("*a **a ", kReps) + "b" + rep(" a** a*", kReps)},
      {"emphasis closers without openers", rep("a_ ", kReps)},
      {"emphasis openers without closers", rep("_a ", kReps)},
      {"link closers without openers", rep("a]", kReps)},
      {"link openers without closers", rep("[a", kReps)},
      {"mismatched openers and closers", rep("*a_ ", kReps)},
      {"openers and closers multiple of 3", "a**b" + rep("c* ", kReps)},
      {"link openers and emphasis closers", rep("[ a_", kReps)},
      {"pattern [ (](", rep("[ (](", kReps)},
      {"pattern ![[]()", rep("![[]()", kReps)},
      {"nested brackets", rep("[", kReps) + "a" + rep("]", kReps)},
      {"nested links", rep("[", kReps) + "a" + rep("](b)", kReps)},
      {"backtick runs of every length", backticks},
      {"unclosed angle destinations", rep("[a](<b", kReps)},
      {"unclosed destinations", rep("[a](b", kReps)},
      {"unclosed titles", rep("[a](b \"", kReps)},
      {"destination parentheses", "[a](" + rep("(", kReps)},
      {"tags without end", rep("<a ", kReps) + ">"},
      {"autolink starts", rep("<a:b", kReps)},
      {"character reference starts", rep("&a", kReps)},
      {"backslashes", rep("\\", kReps)},
      {"strike runs", rep("~a~~", kReps)},
      {"bare URL with parentheses", "http://a.b/" + rep(")", kReps)},
      {"bare URLs", rep("www.a.b ", kReps)},
      {"underline tags", rep("<u>", kReps) + rep("</u>a", kReps)},
      {"one megabyte line", rep("word *em* **strong** [l](u) `c` ", 1 << 15)},
      {"nul characters", std::string("abc\0de\0", 7)},
  };
}

TEST(Pathological, InlineParserStaysFast) {
  for (const auto& in : inline_inputs()) {
    SCOPED_TRACE(in.name);
    inline_md::InlineParse r;
    double ms = time_ms([&] { r = inline_md::parse_inline(in.text, false); });
    EXPECT_LT(ms, kGuardMs);
    // The variable only has to be set; its value is not read. It adds printed times and changes no
    // check.
    if (std::getenv("PLUMWICK_TIMES")) std::printf("%8.1f ms  %s\n", ms, in.name);
    // Guards against a parser that is fast because it gives up and returns nothing.
    EXPECT_FALSE(r.text.empty());
  }
}

// Twelve nested links exceed the depth the parser accepts, so some brackets stay as text and the
// result is marked lossy.
TEST(Pathological, NestedLinksStayLiteralPastTheCap) {
  auto r = inline_md::parse_inline(rep("[", 12) + "a" + rep("](b)", 12), false);
  EXPECT_TRUE(r.lossy);
  // The outermost link still forms and covers everything inside it.
  ASSERT_FALSE(r.text.empty());
  // This is the link of the very first character, so a null pointer would mean that the outermost
  // bracket pair had not formed a link.
  EXPECT_TRUE(r.text.links[0]);
}

TEST(Pathological, WriterStaysFast) {
  // Parsed outside the timed call, so that the bound applies to the writer alone.
  auto parsed = inline_md::parse_inline(rep("a *b* **c** ~~d~~ `e` [f](g) _h_ ", 20000), false);
  std::string out;
  double ms = time_ms([&] { out = inline_md::write_inline(parsed.text, false); });
  EXPECT_LT(ms, kGuardMs);
  EXPECT_FALSE(out.empty());
}

TEST(Pathological, BlockParserStaysFast) {
  std::string staircase;
  // The indentation climbs from 0 to 199 spaces and drops back to 0, 500 times over, so many list
  // levels are opened and then closed at once.
  for (int i = 0; i < 100000; ++i) staircase += std::string(static_cast<size_t>(i % 200), ' ') + "- a\n";
  const Input inputs[] = {
      {"one megabyte line", rep("a *b* | c ", 100000)},
      {"indentation staircase", staircase},
      {"nested block quotes", rep("> ", kReps) + "a"},
      {"fence openers", rep("```\n", kReps)},
      {"quoted fence openers", rep("> ```\n", kReps)},
      {"unclosed comments", rep("<!--\n", kReps)},
      {"html block starts", rep("<div>\n", kReps)},
      {"table candidates", rep("a|b\n-|-\n", kReps)},
      {"link reference lines", rep("[a]: b\n", kReps)},
  };
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.name);
    // Declared outside the lambda so that the result outlives the timed call and can be checked.
    blocks::MdDocument d;
    double ms = time_ms([&] { d = blocks::parse_blocks(in.text); });
    EXPECT_LT(ms, kGuardMs);
    if (std::getenv("PLUMWICK_TIMES")) std::printf("%8.1f ms  %s\n", ms, in.name);
    EXPECT_FALSE(d.blocks.empty());
  }
}

TEST(Pathological, ImportLinkPassesStayFast) {
  std::vector<Input> inputs = inline_inputs();
  // These put link openers inside or next to code, with the only "]]" at the very end. A pass that
  // looks for the closer, or for the bounds of the code, afresh at each opener would become
  // quadratic.
  inputs.push_back({"wiki openers in code spans", rep("`[[` ", kReps) + "]]"});
  inputs.push_back({"wiki openers before code", rep("[[a `x` ", kReps) + "]]"});
  inputs.push_back({"embed openers in code blocks", rep("```\n![[a\n```\n", kReps) + "]]"});
  inputs.push_back({"indented code lines", "\n" + rep("    [[a\n", kReps) + "]]"});
  // Resolves every target, so each link found is also rewritten and that cost is timed too.
  const auto some = [](std::string_view) -> std::optional<std::string> { return "X"; };
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.name);
    std::string out;
    double ms = time_ms([&] {
      // Each pass reads the output of the one before, embeds first, so the time covers the whole
      // chain and includes any growth of the text.
      out = page_tree::rewrite_wiki_links(page_tree::rewrite_embeds(in.text), some);
      out = page_tree::rewrite_inline_links(out, some);
      out = page_tree::escape_link_targets(out, [](std::string_view) { return true; });
    });
    EXPECT_LT(ms, kGuardMs);
    if (std::getenv("PLUMWICK_TIMES")) std::printf("%8.1f ms  %s\n", ms, in.name);
    EXPECT_FALSE(out.empty());
  }
}

TEST(Pathological, HtmlReaderStaysFastAndShallow) {
  // Unclosed tags, end tags that match nothing and implied closings each tempt a reader to search
  // all open elements or the rest of the input again. The first case nests 100000 deep, where one
  // stack frame per level could exhaust the stack.
  const Input inputs[] = {
      {"nested div", rep("<div>", 100000) + "x" + rep("</div>", 100000)},
      {"unmatched end tags", rep("<b>", kReps) + rep("</x>", kReps)},
      {"cells under a boundary", "<th><tr>" + rep("<b>", kReps) + rep("<td>", kReps)},
      {"abandoned tags", rep("<a x=1 ", kReps)},
      {"abandoned quoted tags", rep("<a x='1' ", kReps)},
      {"comment starts", "</" + rep("<!--", kReps)},
      {"end tag starts", rep("</", kReps)},
      {"paragraphs", rep("<p>", kReps)},
      {"list items", rep("<li><ul>", kReps)},
  };
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.name);
    html::HtmlArena a;
    double ms = time_ms([&] { a = html::parse_html(in.text); });
    EXPECT_LT(ms, kGuardMs);
    if (std::getenv("PLUMWICK_TIMES")) std::printf("%8.1f ms  %s\n", ms, in.name);
    EXPECT_FALSE(a.empty());
  }
  // Deep trees are walked without recursion.
  auto deep = html::parse_html(rep("<div>", 100000) + "<b>x</b>");
  // The search starts at node 0 and must go down through 100000 divs that are never closed to
  // reach the b element.
  EXPECT_TRUE(html::find_element(deep, 0, "b"));
}

}  // namespace pathological_test
}  // namespace plumwick::io
