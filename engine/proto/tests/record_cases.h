// Helpers for the record tests: the fault text of a read, and a round trip
// through the compact text.
#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <optional>
#include <string>
#include <string_view>

#include "engine/proto/codec.h"

namespace plumwick::proto::testing {

// The one-pass read agrees with the read through the located value tree:
// it reads exactly the texts the tree reads, to the same record.
template <class T>
void expect_paths_agree(std::string_view text) {
  const std::optional<T> scanned = detail::scan_text<T>(text);
  auto tree = detail::read_document<T>(text);
  EXPECT_EQ(scanned.has_value(), tree.has_value())
      << text << ": " << (tree ? std::string("the one-pass read refused it") : tree.error().message);
  if constexpr (std::equality_comparable<T>) {
    if (scanned && tree) {
      EXPECT_TRUE(*scanned == *tree) << text;
    }
  }
}

// The reader's message, or "(read)" when the text reads.
template <class T>
std::string fault_of(std::string_view text) {
  expect_paths_agree<T>(text);
  auto r = read<T>(text);
  return r ? std::string("(read)") : r.error().message;
}

// Reads `text`, expects its compact text to be `written`, and reads that
// back to the same record.
template <class T>
T expect_round_trip(std::string_view text, std::string_view written) {
  expect_paths_agree<T>(text);
  auto r = read<T>(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message);
  if (!r) return T{};
  EXPECT_EQ(to_text(*r), written) << text;
  auto back = read<T>(std::string_view(to_text(*r)));
  EXPECT_TRUE(back && *back == *r) << text;
  return *r;
}

struct FaultCase {
  const char* text;
  const char* fault;
};

// The reader's message without its " at line L column C", or "(read)".
template <class T>
std::string fault_text(std::string_view text) {
  std::string m = fault_of<T>(text);
  return m.substr(0, m.find(" at line "));
}

template <class T>
void expect_faults(std::initializer_list<FaultCase> cases) {
  for (const FaultCase& c : cases) EXPECT_EQ(fault_text<T>(c.text), c.fault) << c.text;
}

// Reads `text`, which must read.
template <class T>
T must_read(std::string_view text) {
  expect_paths_agree<T>(text);
  auto r = read<T>(text);
  EXPECT_TRUE(r) << text << ": " << (r ? std::string() : r.error().message);
  return r ? std::move(*r) : T{};
}

}  // namespace plumwick::proto::testing
