/*
 * Converts between instants, wall-clock readings in a named zone and stored day and time texts,
 * and does calendar arithmetic and pattern formatting on them. Stored texts go through read, which
 * takes the zone from zone_of, the reading from local_ms_of and the instant from resolve_local; a
 * known instant goes through at_instant instead. Both ways give a ZonedTime holding the instant
 * beside its wall-clock reading, and fields splits that reading without another zone lookup. An
 * unknown zone name falls back to UTC rather than failing.
 */
#include "engine/db/formula/zoned.h"

#include <date/tz.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "engine/db/dates.h"

namespace plumwick::formula::zoned {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
namespace dd = db::dates;

constexpr std::int64_t kDayMs = 86'400'000;
// Wall-clock readings are kept within these years so that every sum below
// stays far from the 64-bit limits.
constexpr std::int64_t kMinYear = -30000;
constexpr std::int64_t kMaxYear = 30000;

// Rounds towards negative infinity, where plain division rounds towards zero. Times before 1970
// need this: floor_div(-1, 1000) is -1, so the last millisecond of 1969 belongs to second -1 and
// not to second 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

const std::int64_t kMinMs = dd::days_from_civil({static_cast<std::int32_t>(kMinYear), 1, 1}) * kDayMs;
const std::int64_t kMaxMs = dd::days_from_civil({static_cast<std::int32_t>(kMaxYear), 12, 31}) * kDayMs;

bool in_range(std::int64_t ms) { return ms >= kMinMs && ms <= kMaxMs; }

// The zone of a name; the machine's for the empty name, UTC when unknown.
const date::time_zone* find_zone(std::string_view name) {
  try {
    return date::locate_zone(name.empty() ? dd::local_zone_name() : std::string(name));
  } catch (const std::runtime_error&) {
  }
  // Null comes back only when UTC cannot be located either; the functions below then use a zero
  // offset and the name "UTC".
  try {
    return date::locate_zone("UTC");
  } catch (const std::runtime_error&) {
    return nullptr;
  }
}

std::string zone_name(std::string_view name) {
  const date::time_zone* z = find_zone(name);
  return z ? std::string(z->name()) : std::string("UTC");
}

// The offset from UTC in milliseconds, looked up for the whole second that contains the instant. A
// null zone, an instant out of range and a failed lookup all give 0.
std::int64_t offset_at(const date::time_zone* zone, std::int64_t ms) {
  if (!zone || !in_range(ms)) return 0;
  try {
    const date::sys_seconds st{seconds(floor_div(ms, 1000))};
    return std::chrono::duration_cast<milliseconds>(zone->get_info(st).offset).count();
  } catch (const std::runtime_error&) {
    return 0;
  }
}

// The instant of a wall-clock time that exists in the zone (the earlier one
// when it exists twice); none when it is skipped.
std::optional<std::int64_t> exact_local(const date::time_zone* zone, std::int64_t local_ms) {
  if (!zone) return local_ms;
  if (!in_range(local_ms)) return std::nullopt;
  try {
    const date::local_seconds lt{seconds(floor_div(local_ms, 1000))};
    const date::local_info info = zone->get_info(lt);
    if (info.result == date::local_info::nonexistent) return std::nullopt;
    // For a reading that occurs twice, `first` holds the offset before the change. 01:30 on New
    // York's autumn change has -4 h and then -5 h, so this gives 05:30 UTC, not 06:30.
    // Milliseconds survive because only the offset is subtracted.
    return local_ms - std::chrono::duration_cast<milliseconds>(info.first.offset).count();
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

std::string two(unsigned v) {
  char buf[4];
  // The remainder keeps the output at two digits, which fit the buffer with the terminator.
  std::snprintf(buf, sizeof buf, "%02u", v % 100);
  return buf;
}

std::string int_text(std::int64_t v) { return std::to_string(v); }

// The width includes the minus sign: padded(7, 3) is "007" but padded(-5, 4) is "-005".
std::string padded(std::int64_t v, std::size_t width) {
  std::string digits = std::to_string(v < 0 ? -v : v);
  std::string sign = v < 0 ? "-" : "";
  while (sign.size() + digits.size() < width) digits.insert(digits.begin(), '0');
  return sign + digits;
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned iso_weekday_of_days(std::int64_t days) {
  // Day 0 is 1970-01-01, a Thursday: 0 + 3 + 1 gives 4, with Monday as 1. The double remainder
  // keeps days before 1970 from going negative.
  return static_cast<unsigned>(((days % 7 + 7) % 7 + 3) % 7 + 1);
}

unsigned iso_weeks_in_year(std::int64_t y) {
  const unsigned jan1 = iso_weekday_of_days(dd::days_from_civil({static_cast<std::int32_t>(y), 1, 1}));
  // An ISO year has 53 weeks when it starts on a Thursday, or on a Wednesday in a leap year, as
  // 2020 did.
  return (jan1 == 4 || (jan1 == 3 && is_leap(y))) ? 53 : 52;
}

constexpr std::string_view kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
constexpr std::string_view kWeekdays[] = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                          "Friday", "Saturday", "Sunday"};

std::string ordinal(unsigned d) {
  const unsigned tens = d % 100, ones = d % 10;
  // 11, 12 and 13 take "th" in spite of their last digit: 11th, but 21st.
  const char* suffix = (tens >= 11 && tens <= 13) ? "th" : ones == 1 ? "st" : ones == 2 ? "nd" : ones == 3 ? "rd" : "th";
  return std::to_string(d) + suffix;
}

std::string offset_text(std::int64_t offset_ms, bool colon) {
  // Works on the magnitude so that hours and minutes split alike on both sides of UTC: -12,600,000
  // ms is 210 minutes, written "-03:30". Seconds of an offset are dropped, and zero is written
  // with a plus.
  const std::int64_t minutes = (offset_ms < 0 ? -offset_ms : offset_ms) / 60'000;
  std::string out = offset_ms < 0 ? "-" : "+";
  out += two(static_cast<unsigned>(minutes / 60 % 100));
  if (colon) out += ':';
  out += two(static_cast<unsigned>(minutes % 60));
  return out;
}

void format_into(std::string& out, const ZonedTime& t, const LocalFields& f, std::string_view p, int depth) {
  // The first match wins, so a token must stand before any shorter token that begins it: with "M"
  // ahead of "MMMM", a month name would come out as four numbers.
  static constexpr std::string_view kTokens[] = {
      "YYYY", "YY", "Q",  "MMMM", "MMM", "MM", "M", "Do", "DDDD", "DDD", "DD", "D",  "dddd", "ddd",  "dd",
      "d",    "E",  "HH", "H",    "hh",  "h",  "kk", "k", "mm",   "m",   "ss", "s",  "SSS",  "A",    "a",
      "WW",   "W",  "ww", "w",    "X",   "x",  "ZZ", "Z", "LLLL", "LLL", "LL", "LTS", "LT",  "L"};
  std::size_t i = 0;
  while (i < p.size()) {
    // Bracketed text is copied literally, without the brackets. A bracket that is never closed
    // matches no token and is copied like other plain characters.
    if (p[i] == '[') {
      const std::size_t close = p.find(']', i + 1);
      if (close != std::string_view::npos) {
        out.append(p.substr(i + 1, close - i - 1));
        i = close + 1;
        continue;
      }
    }
    std::string_view token;
    for (std::string_view k : kTokens)
      if (p.substr(i).starts_with(k)) {
        token = k;
        break;
      }
    // Only characters that start no token pass through, so words in a pattern need brackets: a
    // bare "at" prints "am" or "pm" followed by "t".
    if (token.empty()) {
      out += p[i++];
      continue;
    }
    i += token.size();
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    const unsigned h12 = f.hour % 12 == 0 ? 12 : f.hour % 12;
    const unsigned weekday0 = f.iso_weekday % 7;  // Sunday 0
    if (token == "YYYY") out += padded(f.year, 4);
    else if (token == "YY") out += two(static_cast<unsigned>((f.year % 100 + 100) % 100));
    else if (token == "Q") out += std::to_string((f.month - 1) / 3 + 1);
    else if (token == "MMMM") out += kMonths[f.month - 1];
    else if (token == "MMM") out += kMonths[f.month - 1].substr(0, 3);
    else if (token == "MM") out += two(f.month);
    else if (token == "M") out += std::to_string(f.month);
    else if (token == "Do") out += ordinal(f.day);
    else if (token == "DDDD") out += padded(f.day_of_year, 3);
    else if (token == "DDD") out += std::to_string(f.day_of_year);
    else if (token == "DD") out += two(f.day);
    else if (token == "D") out += std::to_string(f.day);
    else if (token == "dddd") out += kWeekdays[f.iso_weekday - 1];
    else if (token == "ddd") out += kWeekdays[f.iso_weekday - 1].substr(0, 3);
    else if (token == "dd") out += kWeekdays[f.iso_weekday - 1].substr(0, 2);
    else if (token == "d") out += std::to_string(weekday0);
    else if (token == "E") out += std::to_string(f.iso_weekday);
    else if (token == "HH") out += two(f.hour);
    else if (token == "H") out += std::to_string(f.hour);
    else if (token == "hh") out += two(h12);
    else if (token == "h") out += std::to_string(h12);
    else if (token == "kk") out += two(f.hour == 0 ? 24 : f.hour);
    else if (token == "k") out += std::to_string(f.hour == 0 ? 24 : f.hour);
    else if (token == "mm") out += two(f.minute);
    else if (token == "m") out += std::to_string(f.minute);
    else if (token == "ss") out += two(f.second);
    else if (token == "s") out += std::to_string(f.second);
    else if (token == "SSS") out += padded(f.millisecond, 3);
    else if (token == "A") out += f.hour < 12 ? "AM" : "PM";
    else if (token == "a") out += f.hour < 12 ? "am" : "pm";
    else if (token == "WW" || token == "ww") out += two(f.iso_week);
    else if (token == "W" || token == "w") out += std::to_string(f.iso_week);
    else if (token == "X") out += int_text(floor_div(t.ms, 1000));
    else if (token == "x") out += int_text(t.ms);
    else if (token == "ZZ") out += offset_text(t.offset_ms(), false);
    else if (token == "Z") out += offset_text(t.offset_ms(), true);
    else if (depth < 2) {
      // The presets contain no L tokens, so expansion ends after one level; the depth test stops
      // endless recursion if a preset ever names another.
      const std::string_view preset = token == "LLLL" ? "dddd, MMMM D, YYYY h:mm A"
                                      : token == "LLL" ? "MMMM D, YYYY h:mm A"
                                      : token == "LL"  ? "MMMM D, YYYY"
                                      : token == "LTS" ? "h:mm:ss A"
                                      : token == "LT"  ? "h:mm A"
                                                       : "MM/DD/YYYY";
      format_into(out, t, f, preset, depth + 1);
    }
  }
}

}  // namespace

bool zone_known(std::string_view name) { return db::dates::zone_known(name); }

bool ms_supported(std::int64_t ms) { return in_range(ms); }

// The value's own zone wins when it is known; otherwise the fallback is resolved, with the
// machine's zone standing in for an empty name.
std::string zone_of(const DateValue& value, std::string_view fallback) {
  if (value.tz && zone_known(*value.tz)) return *value.tz;
  return zone_name(fallback);
}

ZonedTime at_instant(std::int64_t ms, std::string_view zone) {
  const date::time_zone* z = find_zone(zone);
  return {ms, ms + offset_at(z, ms), z ? std::string(z->name()) : std::string("UTC")};
}

// Moves a skipped reading forward in half-hour steps, up to two hours, until it exists. Where
// clocks jump from 02:00 to 03:00, 02:15 fails, 02:45 fails and 03:15 is taken; the result carries
// the moved reading. If no step exists, the reading is used as an instant.
ZonedTime resolve_local(std::int64_t local_ms, std::string_view zone) {
  const date::time_zone* z = find_zone(zone);
  std::int64_t probe = local_ms;
  for (int attempt = 0; attempt <= 4; ++attempt, probe += 30 * 60'000)
    if (auto ms = exact_local(z, probe)) return {*ms, probe, z ? std::string(z->name()) : std::string("UTC")};
  return at_instant(local_ms, zone);
}

LocalFields fields(const ZonedTime& t) {
  LocalFields f;
  // Flooring keeps the time within the day non-negative: a local_ms of -1 gives day -1 and
  // 86,399,999 ms, that is 23:59:59.999 on 31 December 1969.
  const std::int64_t days = floor_div(t.local_ms, kDayMs);
  const std::int64_t in_day = t.local_ms - days * kDayMs;
  const dd::CivilDay c = dd::civil_from_days(days);
  f.year = c.year;
  f.month = c.month;
  f.day = c.day;
  f.hour = static_cast<unsigned>(in_day / 3'600'000);
  f.minute = static_cast<unsigned>(in_day / 60'000 % 60);
  f.second = static_cast<unsigned>(in_day / 1000 % 60);
  f.millisecond = static_cast<unsigned>(in_day % 1000);
  f.iso_weekday = iso_weekday_of_days(days);
  f.day_of_year = static_cast<unsigned>(days - dd::days_from_civil({c.year, 1, 1}) + 1);
  // The result can fall outside the year. Friday 2021-01-01 gives (1 - 5 + 10) / 7 = 0, so it
  // takes the last week of 2020, 53. Monday 2024-12-30 gives (365 - 1 + 10) / 7 = 53, but 2024 has
  // 52 weeks, so it becomes week 1.
  const std::int64_t week = (static_cast<std::int64_t>(f.day_of_year) - f.iso_weekday + 10) / 7;
  if (week < 1) f.iso_week = iso_weeks_in_year(f.year - 1);
  else if (week > iso_weeks_in_year(f.year)) f.iso_week = 1;
  else f.iso_week = static_cast<unsigned>(week);
  return f;
}

// Reads the texts as a wall-clock time with no zone applied. A bad day gives none, while a missing
// or unreadable time leaves the reading at midnight.
std::optional<std::int64_t> local_ms_of(std::string_view day, const std::optional<std::string>& time) {
  if (day.size() != 10) return std::nullopt;
  const auto d = dd::parse_ymd(day);
  if (!d) return std::nullopt;
  std::int64_t local = dd::days_from_civil(*d) * kDayMs;
  // The length test must come first, as it makes index 2 valid. It also means "9:30" is not read
  // as a time.
  if (time && time->size() > 4 && (*time)[2] == ':')
    if (auto t = dd::parse_time_of_day(*time))
      local += ((t->hours * 60 + t->minutes) * 60 + t->seconds) * 1000LL + t->nanoseconds / 1'000'000;
  return local;
}

std::expected<ZonedTime, FormulaError> read(std::string_view day, const std::optional<std::string>& time,
                                            const DateValue& value, std::string_view zone) {
  const auto local = local_ms_of(day, time);
  if (!local) return std::unexpected(FormulaError{"invalid_date", {std::string(day)}, -1, -1});
  return resolve_local(*local, zone_of(value, zone));
}

// An unreadable start gives 0, the same number as the start of 1970 in UTC; call read to tell them
// apart.
std::int64_t start_ms(const DateValue& value, std::string_view zone) {
  const auto t = read(value.start, value.time, value, zone);
  return t ? t->ms : 0;
}

std::optional<ZonedTime> add_amount(Unit unit, double amount, const ZonedTime& t) {
  // Drops the fraction towards zero, so 1.9 months count as 1 and -1.9 as -1. NaN becomes 0, and
  // huge values saturate before the cast, which would be undefined for them.
  auto whole = [](double x) -> std::int64_t {
    if (std::isnan(x)) return 0;
    if (x >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (x <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
  };
  // Counts beyond these cannot land inside the calendar's years.
  constexpr std::int64_t kMaxMonths = 12 * (kMaxYear - kMinYear + 1);
  constexpr std::int64_t kMaxDays = 366 * (kMaxYear - kMinYear + 1);
  switch (unit) {
    case Unit::years:
    case Unit::quarters:
    case Unit::months: {
      const std::int64_t n = whole(amount);
      const std::int64_t factor = unit == Unit::years ? 12 : unit == Unit::quarters ? 3 : 1;
      // Checked before the multiplication below, which a saturated count would overflow.
      if (n > kMaxMonths || n < -kMaxMonths) return std::nullopt;
      const LocalFields f = fields(t);
      // Counts months from year 0 with January as 0, so that carries and borrows come out of one
      // division. January 2024 minus one month is 24288 - 1 = 24287, which floors to year 2023
      // with remainder 11, December.
      const std::int64_t total = f.year * 12 + (f.month - 1) + n * factor;
      const std::int64_t year = floor_div(total, 12);
      const unsigned month = static_cast<unsigned>(total - year * 12 + 1);
      if (year < kMinYear || year > kMaxYear) return std::nullopt;
      // Clamps to the end of a shorter month: 31 January 2024 plus one month is 29 February.
      const unsigned day = std::min(f.day, dd::days_in_month(static_cast<std::int32_t>(year), month));
      const std::int64_t in_day = t.local_ms - floor_div(t.local_ms, kDayMs) * kDayMs;
      const std::int64_t local =
          dd::days_from_civil({static_cast<std::int32_t>(year), month, day}) * kDayMs + in_day;
      return resolve_local(local, t.zone);
    }
    case Unit::weeks:
    case Unit::days: {
      const std::int64_t n = whole(amount);
      if (n > kMaxDays || n < -kMaxDays) return std::nullopt;
      // Moves the wall clock, not the instant: 09:00 plus one day is 09:00 again, even across a
      // clock change that makes the day 23 or 25 hours long.
      const std::int64_t local = t.local_ms + n * (unit == Unit::weeks ? 7 : 1) * kDayMs;
      if (!in_range(local)) return std::nullopt;
      return resolve_local(local, t.zone);
    }
    case Unit::hours:
    case Unit::minutes:
    case Unit::seconds:
    case Unit::milliseconds: {
      const double per = unit == Unit::hours ? 3'600'000.0 : unit == Unit::minutes ? 60'000.0 : unit == Unit::seconds ? 1000.0 : 1.0;
      // These units keep fractions down to the millisecond and move the instant, so 1.5 hours is
      // exactly 5,400,000 ms and the wall clock may shift by more or less across a clock change.
      const double product = amount * per;
      if (std::isnan(product)) return t;
      // Bounds the product before the cast and leaves room for adding t.ms without overflow.
      if (!(std::fabs(product) < 4e18)) return std::nullopt;
      const std::int64_t ms = t.ms + static_cast<std::int64_t>(product);
      if (!in_range(ms)) return std::nullopt;
      return at_instant(ms, t.zone);
    }
  }
  return std::nullopt;
}

std::string day_text(const ZonedTime& t) {
  const LocalFields f = fields(t);
  // At least four digits after the sign of a negative year.
  const std::string year = f.year < 0 ? "-" + padded(-f.year, 4) : padded(f.year, 4);
  return year + "-" + two(f.month) + "-" + two(f.day);
}

std::string time_text(const ZonedTime& t) {
  const LocalFields f = fields(t);
  std::string out = two(f.hour) + ":" + two(f.minute);
  // Milliseconds make the seconds appear but are not written themselves: 09:30:00.250 gives
  // "09:30:00", while 09:30 exactly gives "09:30".
  if (f.second != 0 || f.millisecond != 0) out += ":" + two(f.second);
  return out;
}

// An instant out of range is replaced by 0. No zone is stored in the result, so reading it back
// depends on the fallback zone given then.
DateValue date_value_from_ms(std::int64_t ms, std::string_view zone) {
  const ZonedTime t = at_instant(in_range(ms) ? ms : 0, zone);
  DateValue d;
  d.start = day_text(t);
  d.time = time_text(t);
  return d;
}

// Joins the starts of two dates into one range; their own ends are ignored, and the two are not
// put in order. The first unreadable date gives the error.
std::expected<DateValue, FormulaError> date_range(const DateValue& first, const DateValue& second,
                                                  std::string_view zone) {
  auto a = read(first.start, first.time, first, zone);
  if (!a) return std::unexpected(a.error());
  auto b = read(second.start, second.time, second, zone);
  if (!b) return std::unexpected(b.error());
  // The range has a single zone, so the second instant is expressed in the first date's: 18:00 in
  // Paris on a May day becomes 12:00 in New York.
  const ZonedTime end = at_instant(b->ms, a->zone);
  DateValue r;
  r.start = day_text(*a);
  r.end = day_text(end);
  r.tz = first.tz;
  // One timed side is enough to give both a time; a side without one shows its midnight, converted
  // to the first zone for the end.
  if (first.time || second.time) {
    r.time = time_text(*a);
    r.end_time = time_text(end);
  }
  return r;
}

std::string format_date(const ZonedTime& t, std::string_view pattern) {
  std::string out;
  format_into(out, t, fields(t), pattern, 0);
  return out;
}

// Shows the time on each side only if that side has one. An unreadable start returns its raw text
// alone, and an unreadable end is left out.
std::string long_text(const DateValue& value, std::string_view zone) {
  const auto start = read(value.start, value.time, value, zone);
  if (!start) return value.start;
  std::string out = format_date(*start, value.time ? "MMMM D, YYYY h:mm A" : "MMMM D, YYYY");
  if (value.end) {
    const auto end = read(*value.end, value.end_time, value, zone);
    if (end) out += " → " + format_date(*end, value.end_time ? "MMMM D, YYYY h:mm A" : "MMMM D, YYYY");
  }
  return out;
}

}  // namespace plumwick::formula::zoned
