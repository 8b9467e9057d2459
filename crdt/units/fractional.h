// Fractional order keys: short texts whose byte order is the order of the
// items that carry them, so an item goes between two others by taking a new
// key strictly between theirs, without renumbering anything.
//
// A key is an integer part (a head letter giving the part's length, then
// base-62 digits) followed by a fraction that never ends in "0". The digits
// are "0-9A-Za-z", in byte order. The first key is "a0". Every failure is an
// error text; nothing here stops the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace plumwick::fractional {

inline constexpr std::string_view kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// A key strictly between `a` and `b` (either may be absent: no bound).
Result<std::string> key_between(std::optional<std::string_view> a, std::optional<std::string_view> b);

// `n` ascending keys strictly between `a` and `b`, spread evenly.
Result<std::vector<std::string>> n_keys_between(std::optional<std::string_view> a,
                                                std::optional<std::string_view> b, std::size_t n);

Result<void> validate_key(std::string_view key);

// The integer part of `key` (head letter and its digits).
Result<std::string> integer_part(std::string_view key);

// The next larger / smaller integer part; none past the ends of the range.
std::optional<std::string> increment_integer(std::string_view x);
std::optional<std::string> decrement_integer(std::string_view x);

// A fraction strictly between fractions `a` and `b` (`b` absent: no upper
// bound).
Result<std::string> midpoint(std::string_view a, std::optional<std::string_view> b);

// "A" followed by 26 "0": the smallest integer part, never a valid key.
std::string smallest_integer();

// The value (0..61) of a digit, or none.
std::optional<int> digit_index(char c);

}  // namespace plumwick::fractional
