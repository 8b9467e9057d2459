// Numbers of imported cells.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "engine/io/csv_values.h"
#include "engine/io/regex.h"
#include "engine/io/text.h"

namespace plumwick::io::csv {

namespace {

// The first match wins, so a symbol that ends in another one stands before it: "5 US$" also ends
// with "$", which would leave "5 US" and fail as a number.
constexpr std::pair<std::string_view, std::string_view> kCurrencies[] = {
    {"R$", "brl"},  {"€", "eur"},   {"EUR", "eur"}, {"US$", "usd"}, {"$", "usd"},   {"USD", "usd"}, {"£", "gbp"},
    {"GBP", "gbp"}, {"CN¥", "cny"}, {"CNY", "cny"}, {"¥", "jpy"},   {"JPY", "jpy"}, {"₹", "inr"},   {"INR", "inr"},
    {"₽", "rub"},   {"RUB", "rub"}, {"₩", "krw"},   {"KRW", "krw"}, {"BRL", "brl"},
};
constexpr std::string_view kMinus = "\u2212";

}  // namespace

// Outer marks come off in a fixed order: parentheses, currency, percent. "(1,234.50 €)" with a
// decimal point loses its parentheses, then "€", is read as 1234.50 and comes out as -1234.5 with
// "eur" and `grouped` set.
std::optional<ParsedNumber> parse_number(std::string_view input, bool decimal_comma) {
  std::string t = replace_all(replace_all(trim(input), "\u00A0", " "), "\u202F", " ");
  const std::size_t n = utf::code_point_count(t);
  if (n == 0 || n > 40) return std::nullopt;
  ParsedNumber out;
  bool negate = false;
  if (n > 1 && t.front() == '(' && t.back() == ')') {
    t = std::string(trim(std::string_view(t).substr(1, t.size() - 2)));
    negate = true;
  }
  bool found = false;
  for (const auto& [sym, code] : kCurrencies) {
    if (t.size() < sym.size()) continue;
    std::string_view v(t);
    if (v.starts_with(sym)) v.remove_prefix(sym.size());
    else if (v.ends_with(sym)) v.remove_suffix(sym.size());
    else continue;
    t = std::string(trim(v));
    out.currency = std::string(code);
    found = true;
    break;
  }
  // "-$5" neither starts nor ends with a symbol, so the loop above passes it by; here the sign is
  // set aside, the symbol cut and the text put together again as "-5".
  if (!found && (t.starts_with('-') || t.starts_with(kMinus)) && utf::code_point_count(t) >= 2) {
    const std::string_view rest = std::string_view(t).substr(t[0] == '-' ? 1 : kMinus.size());
    for (const auto& [sym, code] : kCurrencies) {
      if (!rest.starts_with(sym)) continue;
      t = "-" + std::string(trim(rest.substr(sym.size())));
      out.currency = std::string(code);
      break;
    }
  }
  if (t.ends_with('%')) {
    t = std::string(trim(std::string_view(t).substr(0, t.size() - 1)));
    out.percent = true;
  }
  // The pattern checks only the shape and allows "," and "." in either role; which of them groups
  // is settled below by `decimal_comma`.
  static const RE2& number = compile_fixed(
      "^[+\\-\\x{2212}]?(?:[0-9]{1,3}(?:[ ,.'\\x{a0}\\x{202f}][0-9]{3})+|[0-9]+)(?:[.,][0-9]+)?(?:[eE][+\\-]?[0-9]+)?"
      "\\z");
  if (!match_full(number, t)) return std::nullopt;
  // std::from_chars takes no leading plus, so it has to go. "+1 234" is refused for its space.
  if (t.starts_with('+')) {
    if (t.find(' ') != std::string::npos) return std::nullopt;
    t.erase(0, 1);
  }
  if (t.starts_with(kMinus)) t.replace(0, kMinus.size(), "-");

  const char dec = decimal_comma ? ',' : '.';
  const char group = decimal_comma ? '.' : ',';
  const std::size_t e = t.find_first_of("eE");
  const std::string_view mantissa = std::string_view(t).substr(0, e);
  const std::string_view exponent = e == std::string::npos ? std::string_view() : std::string_view(t).substr(e);
  // Without a decimal separator npos makes the whole mantissa the integer part: "1.234" is 1234
  // with a decimal comma and 1.234 with a decimal point.
  const std::size_t d = mantissa.rfind(dec);
  std::string_view integer = mantissa.substr(0, d);
  const std::string_view fraction = d == std::string_view::npos ? std::string_view() : mantissa.substr(d + 1);
  // "1.234,5" fits the pattern, but with a decimal point its fraction is "234,5", which is refused
  // here.
  for (char c : fraction)
    if (c < '0' || c > '9') return std::nullopt;
  std::string text;
  if (integer.starts_with('-')) {
    text = "-";
    integer.remove_prefix(1);
  }
  std::string separators;
  for (char c : integer) {
    if (c >= '0' && c <= '9') continue;
    if (c != group && c != ' ' && c != '\'') return std::nullopt;
    separators += c;
  }
  out.grouped = !separators.empty();
  if (out.grouped) {
    // Sorted first because std::unique drops only equal neighbours. More than one kind left, as in
    // "1,234 567", is no number.
    std::sort(separators.begin(), separators.end());
    separators.erase(std::unique(separators.begin(), separators.end()), separators.end());
    if (separators.size() > 1) return std::nullopt;
    std::size_t start = 0;
    for (bool first = true;; first = false) {
      const std::size_t at = integer.find(separators[0], start);
      const std::size_t len = (at == std::string_view::npos ? integer.size() : at) - start;
      // "1234,567" with a decimal point fits the pattern as a decimal and stops here, since its
      // first group has four digits.
      if (first ? (len == 0 || len > 3) : len != 3) return std::nullopt;
      if (at == std::string_view::npos) break;
      start = at + 1;
    }
  }
  for (char c : integer)
    if (c >= '0' && c <= '9') text += c;
  if (!fraction.empty()) {
    text += '.';
    text += fraction;
  }
  text += exponent;
  double value = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value too large for a double, such as "1e999", fails here instead of becoming infinity.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  if (negate) value = -value;
  if (out.percent) value /= 100;
  out.value = value;
  return out;
}

}  // namespace plumwick::io::csv
