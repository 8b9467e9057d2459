/*
 * Runs the lexer over short sources and compares the whole token stream, or the error, as one
 * string written by show. Offsets count UTF-16 units, not bytes, so a character outside the basic
 * plane is two wide. Number values are checked separately, since show prints a number token's
 * text.
 */
#include "engine/db/formula/lexer.h"

#include <gtest/gtest.h>

#include "engine/db/formula/tests/check_fixture.h"

namespace plumwick::formula {
namespace lexer_test {

using K = Token::Kind;

// "kind:text@start-end" for every token but End.
std::string show(std::string_view source) {
  auto tokens = lex(source);
  if (!tokens) return testing::error_text(tokens.error());
  EXPECT_EQ(tokens->back().kind, K::End);
  std::string out;
  for (const Token& t : *tokens) {
    // The loop has to stop before End, because kNames has four entries, in the order of the Kind
    // values, and none for End.
    if (t.kind == K::End) break;
    static constexpr const char* kNames[] = {"N", "T", "W", "S"};
    if (!out.empty()) out += ' ';
    out += std::string(kNames[static_cast<int>(t.kind)]) + ":" + t.text + "@" + std::to_string(t.start) + "-" +
           std::to_string(t.end);
  }
  return out;
}

TEST(FormulaLexer, TokensAndOffsets) {
  struct Case {
    std::string_view source, expected;
  };
  // A dot or exponent joins a number only where it fits: 5.x gives the dot back for member access,
  // and 1e leaves e as a word. Operator spellings collapse to one text, so <> becomes != but keeps
  // its width of two. A string token's text is unescaped while its span includes the quotes. A
  // curly double quote may close a straight one, yet U+2019 does not close a straight single
  // quote. A line comment ends at a newline, not at a carriage return.
  const Case cases[] = {
      {".5", "N:.5@0-2"},
      {"5.", "N:5.@0-2"},
      {"5.x", "N:5@0-1 S:.@1-2 W:x@2-3"},
      {"1.5.x", "N:1.5@0-3 S:.@3-4 W:x@4-5"},
      {"1e3 1E3", "N:1e3@0-3 N:1E3@4-7"},
      {"1e", "N:1@0-1 W:e@1-2"},
      {"1e+", "N:1@0-1 W:e@1-2 S:+@2-3"},
      {".5e1", "N:.5e1@0-4"},
      {"a\u2260b", "W:a@0-1 S:!=@1-2 W:b@2-3"},
      {"a<>b", "W:a@0-1 S:!=@1-3 W:b@3-4"},
      {"a && b || c", "W:a@0-1 S:and@2-4 W:b@5-6 S:or@7-9 W:c@10-11"},
      {"= \u2264 \u2265 \u00d7 \u00b7 \u00f7 \u2212", "S:==@0-1 S:<=@2-3 S:>=@4-5 S:*@6-7 S:*@8-9 S:/@10-11 S:-@12-13"},
      {"\U0001D465 + y", "W:\U0001D465@0-2 S:+@3-4 W:y@5-6"},
      {"a\u00a0\u200b\ufeffb", "W:a@0-1 W:b@4-5"},
      {"x // note\ny", "W:x@0-1 W:y@10-11"},
      {"x // note\r y", "W:x@0-1"},
      {"/**/x/y", "W:x@4-5 S:/@5-6 W:y@6-7"},
      {"$a_1 \u00e9t\u00e9 \u540d", "W:$a_1@0-4 W:\u00e9t\u00e9@5-8 W:\u540d@9-10"},
      {"\u201chi\" \"hi\u201d \u201elo\u201c 'a' \u2018b\u2019", "T:hi@0-4 T:hi@5-9 T:lo@10-14 T:a@15-18 T:b@19-22"},
      {"'\\'\\\\\\n\\t\\u00e9\\q'", "T:'\\\n\t\u00e9q@0-18"},
      {"\"line\nbreak\"", "T:line\nbreak@0-12"},
      // Errors.
      {"1e400", "error invalid_number 1e400 @0-5"},
      {"\u0661\u0662", "error invalid_number \u0661\u0662 @0-2"},
      {"a & b", "error unexpected_char & @2-3"},
      {"\U0001F600", "error unexpected_char \U0001F600 @0-2"},
      {"e\u0301", "error unexpected_char \u0301 @1-2"},
      {"\u2019x\u2019", "error unexpected_char \u2019 @0-1"},
      {"'abc\u2019", "error unterminated_string @0-5"},
      {"x \"abc\\", "error unterminated_string @2-7"},
      {"\"\\uD83D\"", "error unexpected_char \\u @1-3"},
      {"\"\\u12\"", "error unexpected_char \\u @1-3"},
      {"1 /* open", "error expected */ @9-9"},
      {"1 + ; 2", "error unexpected_char ; @4-5"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(c.source), c.expected) << c.source;
}

TEST(FormulaLexer, NumberValues) {
  // Underflow is accepted, so 1e-400 becomes 0, whereas 1e400 in the table above is an error.
  const std::pair<std::string_view, double> cases[] = {
      {".5", 0.5}, {"5.", 5}, {"1e3", 1000}, {".5e1", 5}, {"0.1", 0.1}, {"1e-400", 0}, {"2.5E-3", 0.0025}};
  for (auto [source, value] : cases) {
    auto tokens = lex(source);
    ASSERT_TRUE(tokens) << source;
    EXPECT_EQ(tokens->front().value, value) << source;
  }
  auto end = lex("  ");
  ASSERT_TRUE(end);
  // Blank input still yields the End token, placed at the end of the source, so a successful
  // result has a front and a back here too.
  ASSERT_EQ(end->size(), 1u);
  EXPECT_EQ(end->front().start, 2);
  EXPECT_EQ(end->front().end, 2);
}

}  // namespace lexer_test
}  // namespace plumwick::formula
