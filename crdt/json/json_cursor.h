// A one-pass reader of one JSON text, for record readers that fill their own
// types straight from the text instead of building a value tree first.
//
// It keeps the reader's rules exactly (syntax, string escapes and UTF-8,
// 127 levels of nesting, whitespace) but keeps no positions and writes no
// fault texts: a step that fails returns false, and the cursor is then spent.
// A caller that needs the fault reads the text again with `Document`, whose
// faults are located.
//
//   json::Cursor c(text);
//   if (!c.enter('{')) return false;
//   for (bool first = true, more; c.next('}', first, more) && more;) {
//     std::string_view key;
//     if (!c.key(key)) return false;
//     ...  // c.string(s), c.integer(n), c.skip(), ...
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crdt/json/json.h"

namespace plumwick::json {

class Cursor {
 public:
  explicit Cursor(std::string_view text) : s_(text) {}

  // The first byte of the next token, or 0 at the end of the text.
  char peek();

  // Opens an array ('[') or an object ('{') one level deeper.
  bool enter(char open);
  // Before each element or member of the open array or object: sets `more`
  // when one follows, or closes it (eating `close`). `first` is true before
  // the first and is cleared.
  bool next(char close, bool& first, bool& more);
  // A member's key and its colon. The view holds until the next key.
  bool key(std::string_view& out);

  bool null();
  bool boolean(bool& out);
  // A string, replacing `out`.
  bool string(std::string& out);
  // An integer written without fraction or exponent that fits in 64 signed
  // bits ("-0" is a floating value, so it is refused).
  bool integer(std::int64_t& out);
  // Any value, as `parse` reads it.
  bool value(Value& out);
  // Any value, checked and dropped.
  bool skip();

  // Whether only whitespace is left.
  bool end();

 private:
  void skip_ws();

  std::string_view s_;
  std::size_t i_ = 0;
  int depth_ = 0;
  std::string key_;
};

}  // namespace plumwick::json
