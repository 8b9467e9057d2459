/*
 * Splits a text into its front matter map and body, then checks the readers for quoted values,
 * tags and times. Text without a complete block must come back whole as the body.
 */
#include "engine/io/front_matter.h"

#include <gtest/gtest.h>

namespace plumwick::io::page_tree {
namespace front_matter_test {

TEST(FrontMatter, BlockBoundariesAndLines) {
  struct Case {
    std::string text;
    FrontMatter map;
    std::string body;
  };
  // The closing line must be exactly three hyphens, so a fourth one or a carriage return leaves no
  // block. Title and title end up as one entry with the later value. List items are joined with a
  // comma and a space, which is why an empty last item leaves "x, ".
  for (const Case& c : std::vector<Case>{
           {"---\n---\nbody", {}, "body"},
           {"---\n\n---\n\nbody", {}, "body"},
           {"---\ntitle: A\n---", {{"title", "A"}}, ""},
           {"---\ntitle: A\n----\nx", {}, "---\ntitle: A\n----\nx"},
           {"---\r\ntitle: A\r\n---\r\nx", {}, "---\r\ntitle: A\r\n---\r\nx"},
           {"---\nTitle: B\ntitle:  C \n---\n", {{"title", "C"}}, ""},
           {"---\ntags:\n  - a\n  - b\n---\n", {{"tags", "a, b"}}, ""},
           {"---\ntags:\n  - x\n  - \n---\n", {{"tags", "x, "}}, ""},
           {"---\na:\n  b: c\n# comment\n1x: y\n- item\n---\n", {{"a", ""}}, ""},
           {"no block", {}, "no block"},
       }) {
    const SplitFrontMatter r = split_front_matter(c.text);
    EXPECT_EQ(r.map, c.map) << c.text;
    EXPECT_EQ(r.body, c.body) << c.text;
  }
}

TEST(FrontMatter, UnquotingTagsAndTimes) {
  // A lone or unmatched quote is kept as text.
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {" \"say \\\"hi\\\" \\\\ ok\" ", "say \"hi\" \\ ok"},
           {"'It''s'", "It's"},
           {"\"", "\""},
           {"'half", "'half"},
           {"plain", "plain"}}) {
    EXPECT_EQ(unquote_yaml(in), out) << in;
  }
  // The comma inside quotes does not split, a leading "#" is dropped, and so is the empty last
  // item.
  EXPECT_EQ(parse_tags("[a, \"b, c\", #d, ]"), (std::vector<std::string>{"a", "b, c", "d"}));
  EXPECT_EQ(parse_tags("#work"), std::vector<std::string>{"work"});
  EXPECT_TRUE(parse_tags(std::nullopt).empty());
  EXPECT_TRUE(parse_tags("  ").empty());

  ::setenv("TZ", "Europe/Madrid", 1);
  // The Z fixes the instant whatever TZ says. The next two have no zone and are read as Madrid
  // time, so 14:30 there comes out 3600000 ms earlier.
  EXPECT_EQ(parse_front_matter_time("2024-03-05T14:30:00Z"), 1709649000000);
  EXPECT_EQ(parse_front_matter_time("\"2024-03-05 14:30\""), 1709645400000);
  EXPECT_EQ(parse_front_matter_time("2024-03-05"), 1709593200000);
  EXPECT_EQ(parse_front_matter_time("yesterday"), std::nullopt);
  ::unsetenv("TZ");
}

}  // namespace front_matter_test
}  // namespace plumwick::io::page_tree
