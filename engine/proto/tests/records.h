// Helpers for the record tests: a record's fault text without its position,
// and a round trip through the compact text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engine/proto/codec.h"

namespace plumwick::proto::testing {

// The reader's fault for `text` without " at line L column C", or "(read)".
template <class T>
std::string fault(std::string_view text) {
  auto r = read<T>(text);
  if (r) return "(read)";
  std::string m = r.error().message;
  return m.substr(0, m.find(" at line "));
}

// Reads `text`, which must read.
template <class T>
T must_read(std::string_view text) {
  auto r = read<T>(text);
  EXPECT_TRUE(r) << text << ": " << (r ? std::string() : r.error().message);
  return r ? std::move(*r) : T{};
}

// One refusal: the text and the fault it gives.
struct Refusal {
  const char* text;
  const char* fault;
};

template <class T>
void expect_refusals(std::initializer_list<Refusal> cases) {
  for (const Refusal& c : cases) EXPECT_EQ(fault<T>(c.text), c.fault) << c.text;
}

}  // namespace plumwick::proto::testing
