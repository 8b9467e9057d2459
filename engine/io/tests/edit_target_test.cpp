/*
 * Parses JSON into an edit target, writes it back and compares the text, which tests both
 * directions at once.
 */
#include <gtest/gtest.h>

#include "engine/io/edit_target.h"

namespace plumwick::io {
namespace edit_target_test {

std::string text_of(const json::Value& v) { return json::to_text(v); }

TEST(EditTarget, ReadAndWrite) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: no target
  } cases[] = {
      {R"({"t":"title"})", R"({"t":"title"})"},
      {R"({"t":"x","b":"B"})", R"({"b":"B"})"},
      {R"({"b":5,"p":"P"})", R"({"p":"P"})"},
      {R"({"cell":["T","c","extra"]})", R"({"cell":["T","c"]})"},
      {R"({"cell":["T"],"p":"P"})", nullptr},
      {R"({"cell":[],"p":"P"})", nullptr},
      {"null", nullptr},
      {R"({"t":"Title"})", nullptr},
  };
  // A "b" that is not a string is passed over for "p", but a cell with too few items gives no
  // target even when "p" is present. Items past the second are dropped.
  for (const Case& c : cases) {
    auto target = edit_target_from_json(*json::parse(c.in));
    if (!c.out) {
      EXPECT_FALSE(target) << c.in;
      continue;
    }
    ASSERT_TRUE(target) << c.in;
    EXPECT_EQ(text_of(edit_target_to_json(*target)), c.out);
  }
}

}  // namespace edit_target_test
}  // namespace plumwick::io
