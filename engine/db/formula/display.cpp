/*
 * Renders formula values as text for people and as keys for comparing identity. display_text picks
 * a form by kind and recurses into lists, with number_text formatting the numbers. value_key uses
 * instants for dates and ids for persons and pages, and falls back on the display text for the
 * simple kinds.
 */
#include "engine/db/formula/display.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "engine/db/formula/zoned.h"

namespace plumwick::formula {

std::string number_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  // The bound keeps the cast within the range of int64. Negative zero passes here too and prints
  // as "0".
  if (x == std::trunc(x) && std::fabs(x) < 1e15) return std::to_string(static_cast<std::int64_t>(x));
  char buf[64];
  // One digit before the point and 14 after make 15 significant digits, which hides binary noise:
  // 0.1 + 0.2 becomes 3.00000000000000e-01 and ends as "0.3".
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 14);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c >= '0' && c <= '9') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exponent = 0;
  // from_chars does not accept a leading plus sign, so it is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
  // k is the number of digits before the decimal point. 1234.5 has digits 12345 and k = 4, giving
  // "1234.5"; 0.00125 has digits 125 and k = -2, giving "0." with two zeros and then 125; 1e21 has
  // the digit 1 and k = 22, so 21 zeros follow.
  const int k = exponent + 1;
  const int n = static_cast<int>(digits.size());
  std::string out = x < 0 ? "-" : "";
  if (k <= 0) out += "0." + std::string(static_cast<std::size_t>(-k), '0') + digits;
  else if (k < n) out += digits.substr(0, static_cast<std::size_t>(k)) + "." + digits.substr(static_cast<std::size_t>(k));
  else out += digits + std::string(static_cast<std::size_t>(k - n), '0');
  return out;
}

std::string display_text(const Value& value, std::string_view zone, const PersonNames* names) {
  switch (value.kind) {
    case Value::Kind::empty:
    case Value::Kind::error: return {};
    case Value::Kind::number: return number_text(value.number);
    case Value::Kind::text: return value.text;
    case Value::Kind::boolean: return value.boolean ? "true" : "false";
    case Value::Kind::date: return zoned::long_text(value.date, zone);
    case Value::Kind::person:
      // Both the pointer and the function it points to may be empty; calling an empty
      // std::function would throw.
      if (names && *names)
        if (auto name = (*names)(value.text)) return *name;
      return value.text;
    case Value::Kind::page: return value.title;
    case Value::Kind::list: {
      std::string out;
      for (std::size_t i = 0; i < value.list.size(); ++i) {
        if (i) out += ", ";
        out += display_text(value.list[i], zone, names);
      }
      return out;
    }
  }
  return {};
}

std::string value_key(const Value& value, std::string_view zone) {
  switch (value.kind) {
    case Value::Kind::date: {
      // Built from instants, so the same moment written in two zones gives one key. Without an end
      // the key stops after the second colon; an end that does not read counts as 0.
      std::string key = "d:" + std::to_string(zoned::start_ms(value.date, zone)) + ":";
      if (value.date.end) {
        const auto end = zoned::read(*value.date.end, value.date.end_time, value.date, zone);
        key += std::to_string(end ? end->ms : 0);
      }
      return key;
    }
    case Value::Kind::person: return "u:" + value.text;
    case Value::Kind::page: return "p:" + value.text;
    case Value::Kind::list: {
      std::string key = "l:";
      for (std::size_t i = 0; i < value.list.size(); ++i) {
        if (i) key += '\0';
        key += value_key(value.list[i], zone);
      }
      return key;
    }
    default: break;
  }
  static constexpr std::string_view kNames[] = {"empty", "number", "text", "boolean", "date",
                                                "person", "page", "list", "any"};
  // Indexed by the kind's number, so kNames must follow the order of Value::Kind. The prefix keeps
  // the number 1 ("number:1") apart from the text "1" ("text:1"), while numbers equal to 15 digits
  // share a key.
  return std::string(kNames[static_cast<int>(value.kind)]) + ":" + display_text(value, zone);
}

}  // namespace plumwick::formula
