// The life of a merge state's table of sequences.
//
// Names one life of a state's table of sequences: every copy, move and
// assignment of a state takes a new number (both sides of a move), so whoever
// keeps a pointer into the table beside the number (the editor's handle on
// the text being typed in) can tell that the table is still the one it
// pointed into. Entries of the table are never erased, and its nodes do not
// move when it grows.
#pragma once

#include <cstdint>

namespace plumwick {

class TableEpoch {
 public:
  TableEpoch() : value_(next()) {}
  TableEpoch(const TableEpoch&) : value_(next()) {}
  TableEpoch(TableEpoch&& other) noexcept : value_(next()) { other.value_ = next(); }
  TableEpoch& operator=(const TableEpoch&) {
    value_ = next();
    return *this;
  }
  TableEpoch& operator=(TableEpoch&& other) noexcept {
    value_ = next();
    other.value_ = next();
    return *this;
  }
  std::uint64_t value() const { return value_; }

 private:
  static std::uint64_t next();
  std::uint64_t value_;
};

}  // namespace plumwick
