/*
 * Checks valid_server_id by alphabet, trying every byte value in three positions, and by length,
 * on both sides of the limits.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/sync/base/server_ids.h"

namespace plumwick::sync {
namespace server_ids_test {

TEST(ValidServerId, LettersDigitsDashAndUnderscoreOnly) {
  // Every byte value, alone and between valid bytes.
  for (int c = 0; c < 256; ++c) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    // Built from a count and a char, so byte zero gives a one-byte string and not an empty one.
    const std::string one(1, static_cast<char>(c));
    SCOPED_TRACE(c);
    EXPECT_EQ(valid_server_id(one), allowed);
    EXPECT_EQ(valid_server_id("doc" + one + "id"), allowed);
    // This makes 41 bytes, under the limit of 64, so only the last byte can decide.
    EXPECT_EQ(valid_server_id(std::string(40, 'a') + one), allowed);
  }
}

TEST(ValidServerId, OneToSixtyFourBytes) {
  // The explicit length of 4 in the last case keeps the zero byte inside the id.
  const struct {
    std::string id;
    bool valid;
  } cases[] = {
      {"", false},
      {"a", true},
      {std::string(64, 'z'), true},
      {std::string(65, 'z'), false},
      {std::string(63, '0') + "-", true},
      {"9b2c6f0e-3d41-4b7a-9f2e-6a1d5c8b7e40", true},
      {"sync2.gone", false},
      {"../doc", false},
      {std::string("do\0c", 4), false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_server_id(c.id), c.valid) << c.id;
}

}  // namespace server_ids_test
}  // namespace plumwick::sync
