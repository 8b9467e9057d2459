/*
 * Takes Markdown to block records and back, and checks both the records and the text written from
 * them. One helper, rt, stops at the records and gives them as JSON, while back goes on to write
 * Markdown again. Both build a new context on each call, so cases cannot affect one another. The
 * last test bounds the time for deeply nested and unclosed sections.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine/io/block_store.h"
#include "engine/io/from_blocks.h"
#include "engine/io/roundtrip.h"

namespace plumwick::io {
namespace roundtrip_test {

// The ids refer to nodes held in the context, so the context has to live until the records have
// been built from them.
std::string rt(std::string_view text, bool preserve = false) {
  to_blocks::RoundTripContext ctx;
  ctx.preserve = preserve;
  auto ids = to_blocks::convert_markdown(ctx, text);
  json::Array a;
  for (const BlockRecord& r : to_blocks::records_from_ids(ctx.nodes, ids)) a.push_back(block_record_to_json(r));
  return json::to_text(json::Value(std::move(a)));
}

// With `preserve` set the result is expected to equal the input. Without it, equivalent spellings
// may change, as _a_ comes back as *a*.
std::string back(std::string_view text, bool preserve = false) {
  to_blocks::RoundTripContext ctx;
  ctx.preserve = preserve;
  auto ids = to_blocks::convert_markdown(ctx, text);
  return from_blocks::blocks_to_markdown({}, to_blocks::records_from_ids(ctx.nodes, ids), "", true);
}

// Markdown that has no matching block, such as a nested quote, a level four heading, an unclosed
// fence or a row with too many cells, is kept as a raw block with its source. In the preserving
// mode, "***" and "_a_" also go raw because a divider or an italic run does not record which
// spelling was used.
TEST(RoundTrip, BlockLayer) {
  struct Case {
    const char* in;
    bool preserve;
    const char* out;
  };
  // A list number is stored only where it breaks the count: 1, 2, 5 gives the third item a start
  // of 5 and the others none. A following line belongs to an item only at the exact width of its
  // marker, so three spaces fit "1. " and four do not, while "10. " needs four.
  for (const Case& c : std::initializer_list<Case>{
           {"", false, R"([{"t":"p","text":[]}])"},
           {"- a\n  - b\n  c", false, R"([{"t":"ul","text":[{"t":"a"}],"kids":[{"t":"ul","text":[{"t":"b"}]},{"t":"p","text":[{"t":"c"}]}]}])"},
           {"1. one\n2. two\n5. five", false, R"([{"t":"ol","text":[{"t":"one"}]},{"t":"ol","text":[{"t":"two"}]},{"t":"ol","text":[{"t":"five"}],"a":{"start":5}}])"},
           {"3. x", false, R"([{"t":"ol","text":[{"t":"x"}],"a":{"start":3}}])"},
           {"1. a\n   text", false, R"([{"t":"ol","text":[{"t":"a"}],"kids":[{"t":"p","text":[{"t":"text"}]}]}])"},
           {"1. a\n    text", false, R"([{"t":"ol","text":[{"t":"a"}]},{"t":"p","text":[{"t":"    text"}]}])"},
           {"10. x\n    y", false, R"([{"t":"ol","text":[{"t":"x"}],"a":{"start":10},"kids":[{"t":"p","text":[{"t":"y"}]}]}])"},
           {"> quoted", false, R"([{"t":"quote","text":[{"t":"quoted"}]}])"},
           {"> > twice", false, R"([{"t":"raw","text":[{"t":"> > twice"}]}])"},
           {"#### four\n### three", false, R"([{"t":"raw","text":[{"t":"#### four"}]},{"t":"h3","text":[{"t":"three"}]}])"},
           {"```\nx", false, R"([{"t":"raw","text":[{"t":"```\nx"}]}])"},
           {"1. [ ] task", false, R"([{"t":"raw","text":[{"t":"1. [ ] task"}]}])"},
           {"- [x] task", false, R"([{"t":"todo","text":[{"t":"task"}],"a":{"checked":true}}])"},
           {"***", false, R"([{"t":"divider"}])"},
           {"***", true, R"([{"t":"raw","text":[{"t":"***"}]}])"},
           {"_a_", false, R"([{"t":"p","text":[{"t":"a","m":{"italic":true}}]}])"},
           {"_a_", true, R"([{"t":"raw","text":[{"t":"_a_"}]}])"},
           {"![x](att:abc)", false, R"([{"t":"image","text":[{"t":"x"}],"a":{"att":"abc"}}])"},
           {"![x](pic.png)", false, R"([{"t":"image","text":[{"t":"x"}],"a":{"url":"pic.png"}}])"},
           {"| a | b |\n| --- | --- |\n| 1 | 2 | 3 |", false, R"([{"t":"raw","text":[{"t":"| a | b |\n| --- | --- |\n| 1 | 2 | 3 |"}]}])"},
           {"| a<br>b |\n| --- |", false, R"([{"t":"table","a":{"header_row":true},"kids":[{"t":"row","cells":[[{"t":"a\nb"}]]}],"cols":[null]}])"},
       }) {
    EXPECT_EQ(rt(c.in, c.preserve), c.out) << c.in;
  }
}

// Equations, callouts and toggles are read from groups of lines. The emoji at the start of a
// callout becomes its icon, and a heading marker inside a summary turns the toggle into a heading
// that can be folded.
TEST(RoundTrip, Sections) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"$$\nx^2\n$$", R"([{"t":"equation","a":{"tex":"x^2"}}])"},
           {"<aside>\n💡 Tip\n\n</aside>", R"([{"t":"callout","text":[{"t":"Tip"}],"a":{"icon":{"emoji":"💡"}}}])"},
           {"<aside>\nTip\n\na\n\n</aside>", R"([{"t":"callout","text":[{"t":"Tip"}],"kids":[{"t":"p","text":[{"t":"a"}]}]}])"},
           {"<details>\n<summary>More</summary>\n\n</details>", R"([{"t":"toggle","text":[{"t":"More"}]}])"},
           {"<details>\n<summary>## More</summary>\n\n</details>", R"([{"t":"h2","text":[{"t":"More"}],"a":{"toggle":true}}])"},
       }) {
    EXPECT_EQ(rt(c.in), c.out) << c.in;
  }
  // Near misses that must stay ordinary text: an equation without a body or with text on its
  // opening line, and elements lacking the blank lines. The search covers the whole JSON, so a
  // sample must not contain any of the three words itself.
  for (const char* ordinary : {"$$\n$$", "$$ x", "<aside>\nTip\n</aside>", "<details>\n<summary>More</summary>\nx\n</details>"}) {
    const std::string j = rt(ordinary);
    EXPECT_EQ(j.find("equation"), std::string::npos) << ordinary;
    EXPECT_EQ(j.find("callout"), std::string::npos) << ordinary;
    EXPECT_EQ(j.find("toggle"), std::string::npos) << ordinary;
  }
  // A rejected outer element leaves the inner one to be a section of its own.
  EXPECT_NE(rt("<details>\n<summary>O</summary>\nx\n<details>\n<summary>I</summary>\n\n</details>\n</details>")
                .find(R"({"t":"toggle","text":[{"t":"I"}]})"),
            std::string::npos);
  // Line endings must not influence whether a section is recognised.
  EXPECT_EQ(rt("a\r\n$$\r\nx\r\n$$"), rt("a\n$$\nx\n$$"));
}

TEST(RoundTrip, WritesBackWhatItRead) {
  // Written in the spellings that the writer itself uses, such as "-" for bullets and "---" for a
  // divider, so that even the mode without preserving returns it unchanged.
  const char* text =
      "# Title\n- a\n  - b\n  c\n1. one\n2. two\n> quoted\n```sql\nselect 1\n```\n---\n"
      "<aside>\n💡 Tip\n\n- x\n\n</aside>\n<details>\n<summary>## More</summary>\n\n$$\ny\n$$\n\n</details>\n"
      "| a | `b\\|c` |\n| --- | --- |\n| 1 | 2 |\n#### kept raw";
  EXPECT_EQ(back(text), text);
  EXPECT_EQ(back(text, true), text);
  // Lines of a list item's indentation alone inside its code, closed or not.
  for (const char* kept : {"- a\n  ```\n  \n  x\n  ```\n- b", "1. a\n   ```\n   x\n   ", "- \n  ```\n  "})
    EXPECT_EQ(back(kept, true), kept) << kept;
  // Outside the preserving mode such code stays the item's.
  EXPECT_EQ(rt("- a\n  ```\n  \n  x\n  ```"),
            R"([{"t":"ul","text":[{"t":"a"}],"kids":[{"t":"raw","text":[{"t":"```\n\nx\n```"}]}]}])");
}

TEST(RoundTrip, NestedSectionsAreNotExponential) {
  std::string text = "_a_";
  // If each level read its content twice, 25 levels would mean 2^25, or about 33 million, readings
  // of the innermost text.
  for (int k = 0; k < 25; ++k) text = "<details>\n<summary>S</summary>\n\n" + text + "\n\n</details>";
  const auto start = std::chrono::steady_clock::now();
  std::string out = back(text);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The stars show that the innermost text was reached and parsed as emphasis, since the source
  // has underscores.
  EXPECT_NE(out.find("*a*"), std::string::npos);
  std::string deep;
  // At 3000 levels the concern is depth and not time, so it is enough that some text comes back.
  for (int k = 0; k < 3000; ++k) deep += "<details>\n<summary>S</summary>\n\n";
  deep += "x";
  for (int k = 0; k < 3000; ++k) deep += "\n\n</details>";
  EXPECT_FALSE(back(deep).empty());
  // Many openers without a closing line stay linear.
  std::string open;
  // This makes 90000 opening lines. Searching from each one to the end for its closing line would
  // look at about four billion lines.
  for (int k = 0; k < 30000; ++k) open += "<aside>\n<details>\n$$\n";
  const auto t0 = std::chrono::steady_clock::now();
  // The expected text equals the input: substr takes off the final newline and the "\n" puts it
  // back.
  EXPECT_EQ(back(open, true), open.substr(0, open.size() - 1) + "\n");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

}  // namespace roundtrip_test
}  // namespace plumwick::io
