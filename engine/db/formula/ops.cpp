/*
 * Measures, re-encodes and cuts up UTF-8 texts, and turns formula values into numbers, pieces and
 * display texts. Reading a number takes two stages: a strict parse of the trimmed whole text, then
 * a search for a number-like run whose grouping and decimal marks are resolved before the same
 * strict parse runs again. The compiled pattern is the one thing kept between calls.
 */
#include "engine/db/formula/ops.h"

#include <re2/re2.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "crdt/units/text_units.h"
#include "engine/db/formula/datemath.h"
#include "engine/db/values.h"

namespace plumwick::formula::builtins {

namespace {

// Reads the whole text as a finite decimal number (an optional sign, digits,
// an optional fraction and exponent).
std::optional<double> plain_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string_view body = s;
  // from_chars accepts no leading plus, so it is dropped first. The check that follows keeps words
  // such as "inf" and "nan" out; "-inf" gets past it and is stopped by the isfinite test.
  if (body.front() == '+') body.remove_prefix(1);
  if (body.empty() || !(body.front() == '-' || body.front() == '.' || (body.front() >= '0' && body.front() <= '9')))
    return std::nullopt;
  double v = 0;
  const auto res = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  // The parse has to reach the last byte: "12 kg" stops at the space and gives none, and so does
  // "1e999", which is out of range.
  if (res.ec != std::errc() || res.ptr != body.data() + body.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

// Counts by lead byte without decoding: continuation bytes add nothing, and a lead byte of 0xF0 or
// more adds two for a surrogate pair. The two bytes C3 A9 give 1, the four bytes of U+1F600 give
// 2.
std::size_t utf16_len(std::string_view text) {
  std::size_t n = 0;
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) n += 1;
    else if (b < 0xC0) continue;
    else if (b < 0xF0) n += 1;
    else n += 2;
  }
  return n;
}

std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  // The byte count is always enough room, since no UTF-8 sequence yields more units than it has
  // bytes.
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto len = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < len) {
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c < 0) c = 0xFFFD;
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  }
  return out;
}

void push_utf16(std::u16string& buffer, std::u16string_view run) { buffer.append(run); }

std::string from_utf16(std::u16string_view run) {
  std::string out;
  out.reserve(run.size());
  for (std::size_t i = 0; i < run.size(); ++i) {
    char32_t c = run[i];
    if (U16_IS_LEAD(c) && i + 1 < run.size() && U16_IS_TRAIL(run[i + 1])) {
      c = U16_GET_SUPPLEMENTARY(c, run[i + 1]);
      ++i;
    } else if (U16_IS_SURROGATE(c)) {
      c = 0xFFFD;
    }
    char buf[4];
    std::int32_t n = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), n, 4, static_cast<UChar32>(c), error);
    if (error) continue;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

const re2::RE2& number_pattern() {
  static const re2::RE2 pattern("[-+]?[0-9][0-9,. ']*([eE][-+]?[0-9]+)?");
  return pattern;
}

std::optional<double> number_from_text(std::string_view text) {
  const std::string_view trimmed = utf::trim_white_space(text);
  if (auto v = plain_number(trimmed)) return v;
  re2::StringPiece input(trimmed.data(), trimmed.size()), match;
  if (!number_pattern().Match(input, 0, input.size(), re2::RE2::UNANCHORED, &match, 1)) return std::nullopt;
  std::string m;
  for (char c : match)
    if (c != ' ' && c != '\'') m += c;
  // With both marks present the later one is the decimal mark: "1.234,56" and "1,234.56" both end
  // up as 1234.56.
  const std::size_t last_comma = m.rfind(','), last_point = m.rfind('.');
  auto remove_all = [&](char c) { std::erase(m, c); };
  if (last_comma != std::string::npos && last_point != std::string::npos) {
    if (last_comma > last_point) {
      remove_all('.');
      // Removing the points shifted the text, so last_comma no longer fits and the comma is looked
      // up again.
      m[m.rfind(',')] = '.';
    } else {
      remove_all(',');
    }
  } else if (last_point != std::string::npos) {
    // A single point is decimal, so "1.234" stays 1.234; two or more can only be grouping, so
    // "1.234.567" becomes 1234567.
    if (std::count(m.begin(), m.end(), '.') >= 2) remove_all('.');
  } else if (last_comma != std::string::npos) {
    const bool single = std::count(m.begin(), m.end(), ',') == 1;
    // A single comma is decimal unless exactly three characters follow it: "1,5" reads as 1.5 but
    // "1,234" as 1234. Several commas are all grouping.
    if (single && m.size() - last_comma - 1 != 3) m[last_comma] = '.';
    else remove_all(',');
  }
  return plain_number(m);
}

Value to_number(const Value& value, std::string_view zone) {
  switch (value.kind) {
    case Value::Kind::number: return value;
    case Value::Kind::text:
      if (auto n = number_from_text(value.text)) return Value::of_number(*n);
      return {};
    case Value::Kind::boolean: return Value::of_number(value.boolean ? 1 : 0);
    case Value::Kind::date: return Value::of_number(static_cast<double>(dates::timestamp(*value.date, zone)));
    default: return {};
  }
}

// Gives one piece more than there are separators, empty ones included: "a,,b," cut at "," gives
// "a", "", "b" and "", and an empty text gives one empty piece. Both loops advance by the
// separator's size, so an empty separator would never let them end.
std::vector<Value> split_values(std::string_view text, std::string_view separator) {
  std::vector<Value> out;
  std::size_t pieces = 1;
  for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, at + separator.size()))
    ++pieces;
  out.reserve(pieces);
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(separator, from);
    if (at == std::string_view::npos) break;
    out.push_back(Value::of(Value::Kind::text, std::string(text.substr(from, at - from))));
    from = at + separator.size();
  }
  out.push_back(Value::of(Value::Kind::text, std::string(text.substr(from))));
  return out;
}

std::vector<Value> char_values(std::string_view text) {
  std::vector<Value> out;
  out.reserve(utf16_len(text));
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto len = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < len) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c < 0) out.push_back(Value::of(Value::Kind::text, "\xEF\xBF\xBD"));
    else out.push_back(Value::of(Value::Kind::text, std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)))));
  }
  return out;
}

std::vector<Value> flatten_values(const std::vector<Value>& list) {
  std::vector<Value> out;
  for (const Value& v : list) {
    // Lists inside the inner list are copied as they are, and an empty list adds nothing.
    if (v.kind == Value::Kind::list) out.insert(out.end(), v.list.begin(), v.list.end());
    else out.push_back(v);
  }
  return out;
}

std::vector<std::string> display_texts(const std::vector<Value>& list, std::string_view zone) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const Value& v : list) out.push_back(db::values::value_text(v, db::dates::zone_for(zone)));
  return out;
}

std::vector<Value> gather(const std::vector<Value>& list, std::span<const std::size_t> indices) {
  std::vector<Value> out;
  out.reserve(indices.size());
  // Indices are not checked: each must be below list.size(). A repeated index copies its element
  // again.
  for (std::size_t i : indices) out.push_back(list[i]);
  return out;
}

}  // namespace plumwick::formula::builtins
