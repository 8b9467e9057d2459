// Answer bodies read as text: well-formed UTF-8 as it is, each malformed
// sequence as U+FFFD, whether the body is lent or handed over.
#include <gtest/gtest.h>

#include "engine/sync/transport/text.h"

namespace plumwick::transport {
namespace text_test {

TEST(AnswerText, MalformedSequencesReadAsReplacement) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"{\"changes\":[]}", "{\"changes\":[]}"},
      {"r\xc3\xado \xe2\x9c\x93", "r\xc3\xado \xe2\x9c\x93"},
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},
      {std::string(40, 'x') + "\xc3", std::string(40, 'x') + "\xef\xbf\xbd"},
      {"\xed\xa0\x80!", "\xef\xbf\xbd!"},  // a surrogate: one sequence
  };
  for (const auto& [body, want] : cases) {
    EXPECT_EQ(lossy_utf8(std::string_view(body)), want);
    std::string handed = body;
    EXPECT_EQ(lossy_utf8(std::move(handed)), want);
  }
}

}  // namespace text_test
}  // namespace plumwick::transport
