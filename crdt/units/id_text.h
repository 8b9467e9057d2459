// Integers and actor ids appended to a text being written, without a
// temporary string: shared by the change and snapshot writers.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

#include "crdt/units/ids.h"

namespace plumwick::id_text {

inline void put_int(std::int64_t n, std::string& out) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// The 16 lower-case hex digits of an actor, without quotes.
inline void put_hex(ActorId a, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  char buf[16];
  std::uint64_t v = a.value;
  for (int i = 15; i >= 0; --i) {
    buf[i] = kHex[v & 0xf];
    v >>= 4;
  }
  out.append(buf, sizeof buf);
}

}  // namespace plumwick::id_text
