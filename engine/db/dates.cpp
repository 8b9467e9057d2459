#include "engine/db/dates.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <date/date.h>
#include <date/tz.h>

namespace plumwick::db::dates {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::int64_t kDayMs = 86'400'000;

// The library reports an unknown zone, an unreadable database and an
// unusable instant as std::runtime_error; it is caught wherever it is called.
using LibraryError = std::runtime_error;

// The zone of a name; the machine's for the empty name; null when unknown or
// when the database cannot be read.
const date::time_zone* find_zone(std::string_view name) {
  try {
    return date::locate_zone(name.empty() ? local_zone_name() : std::string(name));
  } catch (const LibraryError&) {
    return nullptr;
  }
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// One or more digits from `pos`, at most `max_len`; the value and its length.
std::optional<std::pair<std::int64_t, std::size_t>> number(std::string_view s, std::size_t pos,
                                                           std::size_t max_len) {
  std::size_t n = 0;
  std::int64_t v = 0;
  while (pos + n < s.size() && digit(s[pos + n]) && n < max_len) {
    v = v * 10 + (s[pos + n] - '0');
    ++n;
  }
  if (n == 0) return std::nullopt;
  return std::pair{v, n};
}

constexpr std::int32_t kMinYear = -32767;
constexpr std::int32_t kMaxYear = 32767;

std::string two(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02u", v % 100);
  return buf;
}

// A local time in the zone; none when it does not exist there. The earlier
// instant when it exists twice.
std::optional<std::int64_t> zoned_ms(const date::time_zone* zone, std::int64_t local_ms) {
  if (!zone) return local_ms;
  try {
    const date::local_time<milliseconds> lt{milliseconds(local_ms)};
    const date::local_info info = zone->get_info(date::floor<seconds>(lt));
    switch (info.result) {
      case date::local_info::unique:
      case date::local_info::ambiguous:
        return local_ms - std::chrono::duration_cast<milliseconds>(info.first.offset).count();
      case date::local_info::nonexistent:
        return std::nullopt;
    }
  } catch (const LibraryError&) {
  }
  return std::nullopt;
}

}  // namespace

bool zone_known(std::string_view name) { return !name.empty() && find_zone(name) != nullptr; }

std::string local_zone_name() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string_view v(tz);
    if (v.front() == ':') v.remove_prefix(1);
    if (zone_known(v)) return std::string(v);
    return "UTC";
  }
  try {
    return date::current_zone()->name();
  } catch (const LibraryError&) {
    return "UTC";
  }
}

unsigned days_in_month(std::int32_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

std::optional<CivilDay> make_day(std::int64_t year, std::int64_t month, std::int64_t day) {
  if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1) return std::nullopt;
  const auto y = static_cast<std::int32_t>(year);
  if (day > days_in_month(y, static_cast<unsigned>(month))) return std::nullopt;
  return CivilDay{y, static_cast<unsigned>(month), static_cast<unsigned>(day)};
}

std::int64_t days_from_civil(const CivilDay& d) {
  return date::sys_days(date::year(d.year) / date::month(d.month) / date::day(d.day)).time_since_epoch().count();
}

CivilDay civil_from_days(std::int64_t days) {
  const date::year_month_day ymd{date::sys_days(date::days(days))};
  return CivilDay{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())};
}

std::optional<CivilDay> parse_ymd(std::string_view s) {
  std::size_t pos = 0;
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
  auto y = number(s, pos, 6);
  if (!y) return std::nullopt;
  pos += y->second;
  if (pos >= s.size() || s[pos] != '-') return std::nullopt;
  auto m = number(s, ++pos, 2);
  if (!m) return std::nullopt;
  pos += m->second;
  if (pos >= s.size() || s[pos] != '-') return std::nullopt;
  auto d = number(s, ++pos, 2);
  if (!d) return std::nullopt;
  pos += d->second;
  if (pos != s.size()) return std::nullopt;
  return make_day(negative ? -y->first : y->first, m->first, d->first);
}

std::optional<TimeOfDay> parse_time_of_day(std::string_view s) {
  if (s.size() < 5 || s[2] != ':') return std::nullopt;
  if (!digit(s[0]) || !digit(s[1])) return std::nullopt;
  TimeOfDay t;
  t.hours = static_cast<unsigned>((s[0] - '0') * 10 + (s[1] - '0'));
  auto m = number(s, 3, 2);
  if (!m) return std::nullopt;
  t.minutes = static_cast<unsigned>(m->first);
  std::size_t pos = 3 + m->second;
  if (pos < s.size()) {
    if (s[pos] != ':') return std::nullopt;
    auto sec = number(s, ++pos, 2);
    if (!sec) return std::nullopt;
    t.seconds = static_cast<unsigned>(sec->first);
    pos += sec->second;
    if (pos < s.size()) {
      if (s[pos] != '.') return std::nullopt;
      ++pos;
      std::size_t n = 0;
      std::uint32_t nanos = 0;
      while (pos < s.size() && digit(s[pos])) {
        if (n < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s[pos] - '0');
        ++n;
        ++pos;
      }
      if (n == 0 || pos != s.size()) return std::nullopt;
      for (std::size_t i = n; i < 9; ++i) nanos *= 10;
      t.nanoseconds = nanos;
    }
  }
  if (t.hours > 23 || t.minutes > 59 || t.seconds > 59) return std::nullopt;
  return t;
}

std::optional<CivilDay> local_day(std::int64_t unix_ms, std::string_view zone_name) {
  const date::time_zone* zone = find_zone(zone_name);
  std::int64_t local = unix_ms;
  if (zone) {
    try {
      const date::sys_time<milliseconds> st{milliseconds(unix_ms)};
      local += std::chrono::duration_cast<milliseconds>(zone->get_info(date::floor<seconds>(st)).offset).count();
    } catch (const LibraryError&) {
      return std::nullopt;
    }
  }
  std::int64_t days = local / kDayMs;
  if (local % kDayMs < 0) --days;
  return civil_from_days(days);
}

std::optional<std::int64_t> day_start_ms(const CivilDay& day, std::string_view zone_name) {
  const date::time_zone* zone = find_zone(zone_name);
  const std::int64_t local = days_from_civil(day) * kDayMs;
  if (auto exact = zoned_ms(zone, local)) return exact;
  // Midnight falls in a gap: the day starts where the gap ends.
  try {
    const date::local_info info =
        zone->get_info(date::floor<seconds>(date::local_time<milliseconds>{milliseconds(local)}));
    if (info.result == date::local_info::nonexistent)
      return std::chrono::duration_cast<milliseconds>(info.second.begin.time_since_epoch()).count();
  } catch (const LibraryError&) {
  }
  return std::nullopt;
}

std::optional<std::int64_t> local_instant(std::string_view date_text, const std::optional<std::string>& time,
                                          std::string_view zone_name) {
  if (date_text.size() != 10) return std::nullopt;
  const auto day = parse_ymd(date_text);
  if (!day) return std::nullopt;
  std::int64_t local = days_from_civil(*day) * kDayMs;
  if (time) {
    if (auto t = parse_time_of_day(*time))
      local += ((t->hours * 60 + t->minutes) * 60 + t->seconds) * 1000LL + t->nanoseconds / 1'000'000;
  }
  const date::time_zone* zone = find_zone(zone_name);
  for (int attempt = 0; attempt <= 4; ++attempt) {
    if (auto ms = zoned_ms(zone, local)) return ms;
    if (attempt < 4) local += 30 * 60 * 1000;
  }
  return local;
}

std::int64_t end_instant(const DateValue& value, std::string_view default_zone) {
  const std::string_view zone = value.tz && zone_known(*value.tz) ? std::string_view(*value.tz) : default_zone;
  if (value.end) {
    if (value.end_time) return local_instant(*value.end, value.end_time, zone).value_or(0);
    return local_instant(*value.end, std::nullopt, zone).value_or(0) + kDayMs - 1;
  }
  if (value.time) return local_instant(value.start, value.time, zone).value_or(0);
  return local_instant(value.start, std::nullopt, zone).value_or(0) + kDayMs - 1;
}

namespace {

std::optional<std::string> normalized_time(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto t = parse_time_of_day(*text);
  if (!t) return std::nullopt;
  std::string out = two(t->hours) + ":" + two(t->minutes);
  if (t->seconds != 0 || t->nanoseconds != 0) out += ":" + two(t->seconds);
  return out;
}

}  // namespace

std::optional<DateValue> normalize_date(const DateValue& date, std::string_view default_zone) {
  if (!parse_ymd(date.start)) return std::nullopt;
  if (date.end && !parse_ymd(*date.end)) return std::nullopt;
  DateValue out;
  out.start = date.start;
  out.end = date.end;
  if (date.tz && zone_known(*date.tz)) out.tz = date.tz;
  out.time = normalized_time(date.time);
  if (out.end) out.end_time = normalized_time(date.end_time);
  if (out.end) {
    const std::string_view zone = out.tz ? std::string_view(*out.tz) : default_zone;
    const std::int64_t from = local_instant(out.start, out.time, zone).value_or(0);
    std::int64_t to = 0;
    if (out.end_time) {
      to = local_instant(*out.end, out.end_time, zone).value_or(0);
    } else if (auto end_midnight = local_instant(*out.end, std::nullopt, zone)) {
      to = *end_midnight + kDayMs - 1;
    }
    if (from > to) {
      std::swap(out.start, *out.end);
      std::swap(out.time, out.end_time);
    }
  }
  return out;
}

}  // namespace plumwick::db::dates
