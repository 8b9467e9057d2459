// Cell texts of imported tables read as values: numbers (grouped, either
// decimal separator, exponent, sign, accounting parentheses, percent and a
// currency symbol or code), dates and date-times (ISO, with an offset,
// numeric in the column's day-month order, or with month and weekday names
// in one of eleven languages besides English), times of day and ranges.
//
// White space here is U+0009..U+000D, U+001C..U+001F and the categories Zs,
// Zl and Zp (`io::trim`, `io::is_blank`).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plumwick::io::csv {

struct ParsedNumber {
  double value = 0;
  std::optional<std::string> currency;  // "usd", "eur", …
  bool percent = false;                 // the value is already divided by 100
  bool grouped = false;                 // the integer part had a group separator
};

// `decimal_comma`: "," separates decimals and "." groups thousands (else the
// reverse); space and apostrophe group in both. Nothing when not a number.
std::optional<ParsedNumber> parse_number(std::string_view text, bool decimal_comma);

// ---- Dates with names ----

struct DateLanguage {
  std::string_view code;
  std::vector<std::string_view> months, short_months;  // January first
  std::vector<std::string_view> weekdays, short_weekdays;  // Monday first
};

struct DateItem {
  enum class Kind : std::uint8_t { day, year, month, short_month, weekday, short_weekday, literal };
  Kind kind;
  std::u32string literal;  // lower-cased, for `literal`
};
using DatePattern = std::vector<DateItem>;
using DatePatterns = std::vector<std::pair<DatePattern, const DateLanguage*>>;

// "MMMM d, yyyy": runs of E (4+ full weekday, else short), M (4+ full month,
// else short), d (day), y (year), '…' quoted literals, other text literal.
DatePattern compile_date_pattern(std::string_view pattern);
// English, then the language of `lang` ("no" and "nn" read as "nb") when it
// is one of es fr de it pt nl ca sv da nb, each with the eleven patterns;
// compiled once per process.
const DatePatterns& month_names(std::string_view lang);
// The longest of `names` at `pos` (the earliest among equals); advances.
std::optional<std::size_t> match_name(std::u32string_view chars, std::size_t& pos,
                                      const std::vector<std::u32string>& names);
// Up to 19 ASCII digits at `pos`, at least `minimum`, fitting 32 bits.
std::optional<std::uint32_t> read_digits(std::u32string_view chars, std::size_t& pos, std::size_t minimum);

// ---- Dates and times ----

struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1, day = 1;
  auto operator<=>(const CivilDate&) const = default;
};
struct DateTimeParse {
  CivilDate date;
  std::optional<std::uint32_t> seconds;  // of the day, 0..86399
  std::uint32_t nanos = 0;
};

// Day-month order of numeric dates: 2 month first, anything else day first.
using DateOrder = std::uint8_t;

// The date (named form) of a trimmed date text; nothing when no pattern fits.
std::optional<CivilDate> match_named_date(std::string_view text, const DatePatterns& patterns);
std::optional<std::uint32_t> parse_time(std::string_view text);
std::optional<std::array<std::string, 3>> parse_date_parts(std::string_view text);
// `time_zone` is used only for texts with "Z" or an offset.
std::optional<DateTimeParse> parse_date_time(std::string_view text, DateOrder order, const DatePatterns& patterns,
                                             std::string_view time_zone);
// A date or a range "start → end".
std::optional<std::pair<DateTimeParse, std::optional<DateTimeParse>>> parse_date_cell(
    std::string_view text, DateOrder order, const DatePatterns& patterns, std::string_view time_zone);

// YYYY-MM-DD; years outside 0..9999 signed with at least four digits.
std::string date_text(const CivilDate& date);
// HH:MM.
std::string time_text(std::uint32_t seconds);

}  // namespace plumwick::io::csv
