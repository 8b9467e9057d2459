// A strict reader for the few JSON records the cryptography opens itself
// (profiles, invitation packages, sealed invitation codes, legacy snapshot
// bodies): the object form matches members by name, skips unknown names and
// counts null as absent; a member repeated at any depth is refused; the
// array form gives
// the members in declaration order, missing trailing values absent. Messages
// carry the line and column of the fault when one is known.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "crdt/json.h"

namespace plumwick::crypto {

class RecordReader {
 public:
  // `fields`: the record's member names in declaration order.
  RecordReader(std::string_view text, std::vector<std::string_view> fields);
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // The fault of the text as a whole (not JSON, not an object or array, a
  // repeated member, too many array elements).
  Result<void> status() const;

  // The member's value; nothing when absent or null.
  const json::Value* get(std::string_view field) const;

  Result<std::string> required_string(std::string_view field) const;
  Result<std::optional<std::string>> optional_string(std::string_view field) const;
  Result<std::int64_t> required_i64(std::string_view field) const;
  Result<std::optional<std::int64_t>> optional_i64(std::string_view field) const;
  // A fault in a nested value of `field` ("expected ...").
  Error type_error(std::string_view field, std::string_view expected) const;

 private:
  std::string text_;
  std::vector<std::string_view> fields_;
  std::vector<const json::Value*> values_;
  std::vector<std::size_t> offsets_;
  json::Value root_;
  std::optional<Error> fault_;
};

}  // namespace plumwick::crypto
