// Dates, date-times, times of day and ranges of imported cells.
#include <chrono>
#include <cstdio>

#include <date/date.h>
#include <date/tz.h>

#include "engine/io/csv_values.h"
#include "engine/io/kt.h"
#include "engine/io/regex.h"
#include "engine/io/text.h"

namespace plumwick::io::csv {

namespace {

// Matches one whitespace character; the expressions below splice it in and add their own repeat
// count.
constexpr std::string_view kSpace = "[\\t\\n\\x0B\\x0C\\r ]";

// Does not check its input. Callers pass groups already known to be digits, at most four of them,
// so the sum cannot overflow.
unsigned digits_value(std::string_view s) {
  unsigned v = 0;
  for (char c : s) v = v * 10 + static_cast<unsigned>(c - '0');
  return v;
}

bool all_digits(std::string_view s, std::size_t min, std::size_t max) {
  if (s.size() < min || s.size() > max) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The local date and time in `zone` (UTC when the zone is unknown) of an
// instant in Unix milliseconds.
DateTimeParse in_zone(std::int64_t unix_ms, std::string_view zone) {
  // Rounds down instead of towards zero, so an instant 1 ms before 1970 falls in the last second
  // of 1969.
  const date::sys_seconds instant{std::chrono::floor<std::chrono::seconds>(std::chrono::milliseconds(unix_ms))};
  // Preset to the UTC clock time, which remains when the zone lookup throws.
  date::local_seconds local{instant.time_since_epoch()};
  try {
    local = date::locate_zone(std::string(zone))->to_local(instant);
  } catch (...) {
    // An unknown zone reads as UTC.
  }
  const auto local_day = date::floor<date::days>(local);
  const date::year_month_day ymd{local_day};
  DateTimeParse out;
  out.date = {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())};
  out.seconds = static_cast<std::uint32_t>((local - local_day).count());
  return out;
}

}  // namespace

// Yields seconds since midnight, from a 24-hour time or one with an am/pm marker. A fraction of a
// second is accepted but dropped.
std::optional<std::uint32_t> parse_time(std::string_view text) {
  static const RE2& re = compile_fixed(
      "^([0-9]{1,2}):([0-9]{2})(?::([0-9]{2})(?:\\.[0-9]+)?)?" + std::string(kSpace) + "*([AaPp]\\.?" +
      std::string(kSpace) + "?[Mm]\\.?)?\\z");
  std::string_view g[5];
  if (!match_full(re, trim(text), g, 5)) return std::nullopt;
  unsigned h = digits_value(g[1]);
  const unsigned m = digits_value(g[2]);
  const unsigned s = g[3].data() ? digits_value(g[3]) : 0;
  std::string marker;
  // Keeps only the letters in lower case, so "P.M." and "pm" give the same marker.
  for (char c : g[4])
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') marker += static_cast<char>(c | 0x20);
  if (!marker.empty()) {
    // With a marker the hour runs from 1 to 12. 12:30 am becomes 0:30, or 1800 seconds; 1:05 pm
    // becomes 13:05, or 47100.
    if (h < 1 || h > 12) return std::nullopt;
    if (marker[0] == 'p' && h != 12) h += 12;
    if (marker[0] == 'a' && h == 12) h = 0;
  }
  if (h > 23 || m > 59 || s > 59) return std::nullopt;
  return h * 3600 + m * 60 + s;
}

// Splits by shape only and leaves order and ranges to the callers. Both separators must be the
// same, so "5/3/24" passes and "5/3-24" does not.
std::optional<std::array<std::string, 3>> parse_date_parts(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  if (i < 1 || i > 4 || i >= t.size()) return std::nullopt;
  const char sep = t[i];
  if (sep != '-' && sep != '.' && sep != '/') return std::nullopt;
  const std::size_t b = i + 1;
  std::size_t j = b;
  while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j;
  if (j - b < 1 || j - b > 2 || j >= t.size() || t[j] != sep) return std::nullopt;
  const std::string_view third = t.substr(j + 1);
  if (!all_digits(third, 1, 4)) return std::nullopt;
  return std::array<std::string, 3>{std::string(t.substr(0, i)), std::string(t.substr(b, j - b)),
                                    std::string(third)};
}

// Tries the forms in turn: with a zone offset, ISO without one, numeric date, then month name.
// Only the first is converted to time_zone; the others keep the clock time as written.
std::optional<DateTimeParse> parse_date_time(std::string_view text, DateOrder order, const DatePatterns& patterns,
                                             std::string_view time_zone) {
  const std::size_t n = utf::code_point_count(text);
  if (n == 0 || n > 60) return std::nullopt;
  const std::string t(text);
  const std::string with_t = replace_all(t, " ", "T");
  static const RE2& offset = compile_fixed("[+\\-][0-9]{2}:?[0-9]{2}\\z");
  // An offset is sought only after the ten bytes of an ISO date, otherwise the end of "01-02-2024"
  // would look like one. The mask test makes sure that the cut at byte 10 does not split a
  // multi-byte character.
  if (t.size() > 10 && (static_cast<unsigned char>(t[10]) & 0xC0) != 0x80 &&
      (t.back() == 'Z' || search_from(offset, std::string_view(t).substr(10), 0, nullptr, 0))) {
    if (auto r = kt::parse_datetime_text(with_t)) return in_zone(r->unix_ms, time_zone);
  }
  if (auto p = kt::parse_iso_datetime(with_t)) return DateTimeParse{{p->year, p->month, p->day}, p->seconds, 0};

  const std::size_t space = t.find(' ');
  const std::string_view date_part = std::string_view(t).substr(0, space);
  const std::string_view rest = space == std::string::npos ? std::string_view() : trim(std::string_view(t).substr(space + 1));
  if (const auto parts = parse_date_parts(date_part)) {
    const auto& [a, b, c] = *parts;
    std::int64_t year;
    unsigned month, day;
    // A four-digit first part is the year whatever the column's order.
    if (a.size() == 4) {
      year = digits_value(a);
      month = digits_value(b);
      day = digits_value(c);
    } else {
      // Two-digit years all fall in this century: 24 is 2024 and 99 is 2099. One or three digits
      // are refused.
      if (c.size() == 2) year = 2000 + digits_value(c);
      else if (c.size() == 4) year = digits_value(c);
      else return std::nullopt;
      // 05/03/2024 is May 3 for order 2 and 5 March for any other value.
      month = digits_value(order == 2 ? a : b);
      day = digits_value(order == 2 ? b : a);
    }
    if (!kt::valid_day(year, month, day)) return std::nullopt;
    DateTimeParse out{{year, month, day}, std::nullopt, 0};
    if (!rest.empty()) {
      out.seconds = parse_time(rest);
      if (!out.seconds) return std::nullopt;
    }
    return out;
  }

  // The first group runs up to a four-digit year and the second takes an optional time: "March 5,
  // 2024 at 3:30 PM" splits into "March 5, 2024" and "3:30 PM".
  static const RE2& named = compile_fixed(
      "^([^\\n\\r\\x{85}\\x{2028}\\x{2029}]*?[0-9]{4})(?:[ ,]+(?:at" + std::string(kSpace) + "+)?([0-9]{1,2}:[0-9]{2}(?::[0-9]{2})?" +
      std::string(kSpace) + "*(?:[AaPp]\\.?" + std::string(kSpace) + "?[Mm]\\.?)?))?\\z");
  std::string_view g[3];
  if (!match_full(named, t, g, 3)) return std::nullopt;
  const auto d = match_named_date(trim(g[1]), patterns);
  if (!d) return std::nullopt;
  DateTimeParse out{*d, std::nullopt, 0};
  if (!g[2].empty()) {
    out.seconds = parse_time(g[2]);
    if (!out.seconds) return std::nullopt;
  }
  return out;
}

std::optional<std::pair<DateTimeParse, std::optional<DateTimeParse>>> parse_date_cell(
    std::string_view text, DateOrder order, const DatePatterns& patterns, std::string_view time_zone) {
  const std::string_view t = trim(text);
  constexpr std::string_view kArrow = "\u2192";
  const std::size_t at = t.find(kArrow);
  if (at == std::string_view::npos) {
    auto one = parse_date_time(t, order, patterns, time_zone);
    if (!one) return std::nullopt;
    return std::pair{*one, std::optional<DateTimeParse>()};
  }
  auto start = parse_date_time(trim(t.substr(0, at)), order, patterns, time_zone);
  auto end = parse_date_time(trim(t.substr(at + kArrow.size())), order, patterns, time_zone);
  // A range needs both ends; an open one such as "2024-05-01 →" does not count as a date.
  if (!start || !end) return std::nullopt;
  return std::pair{*start, end};
}

std::string date_text(const CivilDate& d) {
  char buf[40];
  // Years outside four digits carry a sign, as in +10000-01-01 or -0005-01-01.
  if (d.year >= 0 && d.year <= 9999)
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(d.year), d.month, d.day);
  else
    std::snprintf(buf, sizeof buf, "%+05lld-%02u-%02u", static_cast<long long>(d.year), d.month, d.day);
  return buf;
}

std::string time_text(std::uint32_t seconds) {
  char buf[16];
  // Seconds are cut off, not rounded: 47159 gives "13:05". The remainders hold each field to two
  // digits.
  std::snprintf(buf, sizeof buf, "%02u:%02u", seconds / 3600 % 100, seconds / 60 % 60);
  return buf;
}

}  // namespace plumwick::io::csv
