// Test helpers: hexadecimal text and "name: hex" vector files under data/.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/crypto/tests/hex.h"

namespace plumwick::crypto::test {

// Two digits make one byte, so "0aff" gives 0x0a and 0xff. Upper and lower case both work, and
// empty text gives no bytes.
inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex length");
  std::vector<std::uint8_t> out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

template <class Range>
std::string to_hex(const Range& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    // The high half comes first: 0xa5 becomes "a5". The cast keeps a negative char from giving a
    // negative index.
    out.push_back(digits[static_cast<std::uint8_t>(b) >> 4]);
    out.push_back(digits[static_cast<std::uint8_t>(b) & 15]);
  }
  return out;
}

// Reads "name: value" lines (comments start with "#") from
// engine/crypto/tests/data/NAME; tests run from the source root.
inline std::map<std::string, std::string> read_vectors(const std::string& name) {
  std::ifstream in("engine/crypto/tests/data/" + name);
  if (!in) throw std::runtime_error("missing test vectors " + name);
  std::map<std::string, std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The first colon splits the line, so a value may contain further colons.
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    auto value = line.substr(colon + 1);
    // With nothing but spaces the search returns npos, and erase then leaves an empty value.
    value.erase(0, value.find_first_not_of(' '));
    // If a name is repeated, the last line wins.
    out[line.substr(0, colon)] = value;
  }
  return out;
}

}  // namespace plumwick::crypto::test
