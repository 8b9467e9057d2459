// Hexadecimal helpers for the test vectors.
#pragma once

#include <string>
#include <string_view>

#include "engine/crypto/secret.h"

namespace plumwick::crypto::test {

inline Bytes unhex(std::string_view s) {
  Bytes out;
  // Setting bit 0x20 lowers a letter, so 'A' and 'a' both give 10. Characters that are not
  // hexadecimal are not rejected.
  auto v = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  // Stops before an unpaired last digit, so "abc" gives the single byte 0xab.
  for (std::size_t i = 0; i + 1 < s.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(v(s[i]) * 16 + v(s[i + 1])));
  return out;
}

inline std::string hex(ByteView b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (auto c : b) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace plumwick::crypto::test
