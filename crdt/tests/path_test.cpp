/*
 * Pins how a place in a document is addressed by a list of text segments: what kind of content a
 * path may hold, how JSON scalars turn into segments, and which table entries sit directly below a
 * first segment. The tests share no state; they build their own values and compare the results
 * with literal ones. A last check counts the code points of a UTF-8 text.
 */
#include "crdt/doc/path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace plumwick {
namespace path_test {

// Length matters as much as the names: b/x/t is Text, but b/x and b/x/t/x are Any, and a key below
// pos is Any although one below a or col is a Register. Matching is case-sensitive, so B/x/t is
// Any, and the empty path gets Any too.
TEST(PathKind, Table) {
  struct Case {
    Path path;
    PathKind kind;
  };
  const Case cases[] = {
      {{"b", "x", "t"}, PathKind::Text},        {{"b", "x", "cell", "c"}, PathKind::Text},
      {{"b", "x"}, PathKind::Any},              {{"b", "x", "tt"}, PathKind::Any},
      {{"b", "x", "t", "x"}, PathKind::Any},    {{"b", "x", "pos"}, PathKind::Register},
      {{"b", "x", "del"}, PathKind::Register},  {{"b", "x", "type"}, PathKind::Register},
      {{"b", "x", "color"}, PathKind::Register}, {{"b", "x", "a", "k"}, PathKind::Register},
      {{"b", "x", "col", "k"}, PathKind::Register}, {{"b", "x", "pos", "k"}, PathKind::Any},
      {{"title"}, PathKind::Text},              {{"title", "x"}, PathKind::Any},
      {{"cmt", "c", "t"}, PathKind::Text},      {{"cmt", "c", "by"}, PathKind::Register},
      {{"cmt", "c"}, PathKind::Any},            {{"prop", "p"}, PathKind::Register},
      {{"prop", "p", "t"}, PathKind::Text},     {{"prop", "p", "n"}, PathKind::Register},
      {{"m", "icon"}, PathKind::Register},      {{"m"}, PathKind::Any},
      {{"m", "icon", "x"}, PathKind::Any},      {{"search", "s"}, PathKind::Register},
      {{"schema", "p"}, PathKind::Register},    {{"schema", "p", "opt", "o"}, PathKind::Register},
      {{"schema", "p", "x"}, PathKind::Any},    {{"schema", "p", "x", "o"}, PathKind::Any},
      {{"view", "v", "k"}, PathKind::Register}, {{"thread", "t", "k"}, PathKind::Register},
      {{"view", "v"}, PathKind::Any},           {{"x", "y"}, PathKind::Any},
      {{}, PathKind::Any},                      {{"B", "x", "t"}, PathKind::Any},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& s : c.path) shown += "/" + s;
    EXPECT_EQ(path_kind(c.path), c.kind) << shown;
  }
}

TEST(PathFromJson, Segments) {
  // Numbers keep a form that tells their kind: 3 becomes "3" but 100.0 becomes "100.0", so an
  // integer and a double of equal value give different paths.
  auto p = path::from_json(*json::parse(R"(["b",3,true,-2,false,1.5,1e21,100.0,1e-7,0.001])"));
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (Path{"b", "3", "true", "-2", "false", "1.5", "1e21", "100.0", "1e-7", "0.001"}));
  EXPECT_EQ(path::from_json(*json::parse("[]")), Path{});
  // One null or nested value refuses the whole path, and so does a top-level value that is not an
  // array.
  for (const char* bad : {R"(["a",null])", R"([["a"]])", R"([{}])", R"({"a":1})", R"("a")"})
    EXPECT_FALSE(path::from_json(*json::parse(bad))) << bad;
  EXPECT_EQ(json::to_text(path::to_json({"m", "font"})), R"(["m","font"])");
}

// Among these values, 0.00001 and 1e15 still get plain digits, while 0.000001 and 1e16 switch to
// an exponent. The sign of zero survives.
TEST(PathFromJson, DoubleText) {
  struct Case {
    double x;
    const char* text;
  };
  const Case cases[] = {{100.0, "100.0"},   {12.25, "12.25"},     {0.05, "0.05"},       {-0.5, "-0.5"},
                        {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {1.5e17, "1.5e17"}, {0.00001, "0.00001"},
                        {0.000001, "1e-6"}, {1.25e-7, "1.25e-7"}, {0.0, "0.0"},          {-0.0, "-0.0"},
                        {5e-324, "5e-324"}, {0.1 + 0.2, "0.30000000000000004"}};
  for (const Case& c : cases) EXPECT_EQ(path::double_text(c.x), c.text) << c.text;
}

TEST(PathFromJson, ScalarText) {
  EXPECT_EQ(json::scalar_text(json::Value()), "null");
  // This is above the signed 64-bit range and more than a double holds exactly, so a detour
  // through either type would change the digits.
  EXPECT_EQ(json::scalar_text(json::Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(json::scalar_text(json::Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(json::scalar_text(json::Value("x")), "x");
  EXPECT_FALSE(json::scalar_text(json::Value(json::Array{})));
  EXPECT_FALSE(json::scalar_text(json::Value(json::Object{})));
}

struct Reg {
  json::Value value;
};

TEST(RegistersUnder, SelectsTwoSegmentNonNullEntries) {
  std::unordered_map<Path, Reg, PathHash> table;
  table[{"tag"}] = {json::Value(true)};
  table[{"tag", "a"}] = {json::Value(true)};
  table[{"tag", "b"}] = {json::Value()};
  table[{"tag", "c", "x"}] = {json::Value(true)};
  table[{"tagx", "d"}] = {json::Value(true)};
  table[{"tag", "e"}] = {json::Value(5)};
  // Only tag/a and tag/e qualify: tag is too short, tag/c/x too long, tag/b holds null, and tagx
  // merely begins with the same letters.
  auto entries = path::entries_under(table, "tag");
  // An unordered_map has no fixed order, so the entries are sorted before they are indexed.
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.first < b.first; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, "a");
  EXPECT_EQ(entries[1].first, "e");
  EXPECT_EQ(entries[1].second, json::Value(5));
}

TEST(CodePoints, CountsLeadBytes) {
  EXPECT_EQ(count_code_points(""), 0u);
  // Seven bytes, 1 + 2 + 4, make three code points.
  EXPECT_EQ(count_code_points("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
}

}  // namespace path_test
}  // namespace plumwick
