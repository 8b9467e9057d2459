/*
 * Turns stored date text into instants and back within a time zone, does calendar arithmetic on
 * zoned date-times and writes them by pattern. Text passes through parse_ymd and parse_time_of_day
 * to a local day and time, which the zone's rules then turn into an instant; a local time the
 * clocks skip is moved forward in half-hour steps. Some functions take zone names and give
 * milliseconds, while others take a Zone index and work on ZonedDateTime, which carries the offset
 * that local_of and format_date rely on. Both kinds share one table of zone rules, filled on first
 * use.
 */
#include "engine/db/dates.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>

#include <date/date.h>
#include <date/iso_week.h>
#include <date/tz.h>

#include "engine/db/numbers.h"
#include "engine/db/zone_names.h"

namespace plumwick::db::dates {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Also used with days_from_civil to turn a civil day into milliseconds of local time.
constexpr std::int64_t kDayMs = 86'400'000;

// The library reports an unknown zone, an unreadable database and an
// unusable instant as std::runtime_error; it is caught wherever it is called.
using LibraryError = std::runtime_error;

// The rules of a table zone, looked up once; null when the system's
// database lacks the name.
const date::time_zone* zone_rules(Zone zone) {
  // Null is a valid result, so a second array tells "looked up and absent" from "not looked up
  // yet".
  static std::array<std::atomic<const date::time_zone*>, kZoneCount> rules{};
  static std::array<std::atomic<bool>, kZoneCount> looked_up{};
  if (zone.index >= kZoneCount) return nullptr;
  // The acquire pairs with the release store below: a thread that sees the flag also sees the
  // pointer stored before it. Two threads may both do the first lookup, which only repeats the
  // work.
  if (looked_up[zone.index].load(std::memory_order_acquire)) return rules[zone.index].load(std::memory_order_relaxed);
  const date::time_zone* z = nullptr;
  try {
    z = date::locate_zone(kZoneNames[zone.index]);
  } catch (const LibraryError&) {
  }
  // The pointer must be stored before the flag, or another thread could read null for a zone that
  // exists.
  rules[zone.index].store(z, std::memory_order_relaxed);
  looked_up[zone.index].store(true, std::memory_order_release);
  return z;
}

// The zone of a name; the machine's for the empty name; null when unknown or
// when the database cannot be read.
const date::time_zone* find_zone(std::string_view name) {
  if (name.empty()) {
    // local_zone_name comes back here through zone_known, but that refuses an empty name first, so
    // the calls cannot go round in circles.
    const std::string local = local_zone_name();
    auto z = zone_named(local);
    return z ? zone_rules(*z) : nullptr;
  }
  auto z = zone_named(name);
  return z ? zone_rules(*z) : nullptr;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// One or more digits from `pos`, at most `max_len`; the value and its length.
std::optional<std::pair<std::int64_t, std::size_t>> number(std::string_view s, std::size_t pos,
                                                           std::size_t max_len) {
  // `max_len` also bounds the value, so it cannot overflow. Digits beyond it stay unread: "123"
  // with a limit of 2 gives 12 and length 2, and the caller then fails on the "3" where it expects
  // a separator.
  std::size_t n = 0;
  std::int64_t v = 0;
  while (pos + n < s.size() && digit(s[pos + n]) && n < max_len) {
    v = v * 10 + (s[pos + n] - '0');
    ++n;
  }
  if (n == 0) return std::nullopt;
  return std::pair{v, n};
}

// These bounds match the range of the library's year type, so make_day must refuse a year before
// it reaches date::year.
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
  // Without rules the local time is taken as UTC.
  if (!zone) return local_ms;
  try {
    const date::local_time<milliseconds> lt{milliseconds(local_ms)};
    // The library answers for whole seconds. Only the lookup is rounded down; the milliseconds
    // survive because the offset is taken from local_ms itself.
    const date::local_info info = zone->get_info(date::floor<seconds>(lt));
    switch (info.result) {
      case date::local_info::unique:
      case date::local_info::ambiguous:
        // For a repeated time, `first` holds the offset before the clocks go back, which gives the
        // earlier instant. 01:30 in New York on 2024-11-03 is read with -4 hours, so 05:30 UTC.
        return local_ms - std::chrono::duration_cast<milliseconds>(info.first.offset).count();
      case date::local_info::nonexistent:
        return std::nullopt;
    }
  } catch (const LibraryError&) {
  }
  // A library failure gives the same answer as a skipped time, so callers cannot tell the two
  // apart.
  return std::nullopt;
}

}  // namespace

std::optional<Zone> zone_named(std::string_view name) {
  // The binary search needs kZoneNames sorted by bytes, and the match is exact, including case.
  // The position becomes the Zone's index, so it must fit 16 bits.
  auto it = std::lower_bound(kZoneNames.begin(), kZoneNames.end(), name);
  if (it == kZoneNames.end() || *it != name) return std::nullopt;
  return Zone{static_cast<std::uint16_t>(it - kZoneNames.begin())};
}

Zone utc_zone() {
  // "UTC" must be in kZoneNames, since the result is dereferenced without a test.
  static const Zone utc = *zone_named("UTC");
  return utc;
}

Zone zone_or_utc(std::string_view name) { return zone_named(name).value_or(utc_zone()); }

// An empty name means the machine's zone here, while zone_or_utc looks it up like any other name.
Zone zone_for(std::string_view name) { return name.empty() ? zone_or_utc(local_zone_name()) : zone_or_utc(name); }

std::string_view zone_name(Zone zone) { return zone.index < kZoneCount ? kZoneNames[zone.index] : "UTC"; }

// The value's own zone wins when the table has it; an unknown name falls back to the caller's zone
// without an error.
Zone value_zone(const DateValue& value, Zone caller) {
  if (value.tz)
    if (auto z = zone_named(*value.tz)) return *z;
  return caller;
}

// Asks for more than zone_named: the name must be in the table and the system's database must have
// rules for it.
bool zone_known(std::string_view name) { return !name.empty() && find_zone(name) != nullptr; }

std::string local_zone_name() {
  // A TZ that is set and not empty decides alone: an unknown name gives "UTC" and the system's
  // zone is not asked. A leading ':' is allowed by POSIX and is not part of the name.
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string_view v(tz);
    if (v.front() == ':') v.remove_prefix(1);
    if (zone_known(v)) return std::string(v);
    return "UTC";
  }
  try {
    std::string name = date::current_zone()->name();
    // The system may use a name the table lacks, which no Zone could stand for.
    if (zone_named(name)) return name;
  } catch (const LibraryError&) {
  }
  return "UTC";
}

unsigned days_in_month(std::int32_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Guards the array index below. The 0 it returns means that no day fits such a month.
  if (month < 1 || month > 12) return 0;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Takes 64-bit numbers so that parsed values can be checked before they are narrowed. April 31 and
// February 29, 2023 give none.
std::optional<CivilDay> make_day(std::int64_t year, std::int64_t month, std::int64_t day) {
  if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1) return std::nullopt;
  const auto y = static_cast<std::int32_t>(year);
  if (day > days_in_month(y, static_cast<unsigned>(month))) return std::nullopt;
  return CivilDay{y, static_cast<unsigned>(month), static_cast<unsigned>(day)};
}

// Counts from 1970-01-01, which is 0; earlier days are negative. `d` must be a real date, as
// make_day gives.
std::int64_t days_from_civil(const CivilDay& d) {
  return date::sys_days(date::year(d.year) / date::month(d.month) / date::day(d.day)).time_since_epoch().count();
}

CivilDay civil_from_days(std::int64_t days) {
  const date::year_month_day ymd{date::sys_days(date::days(days))};
  return CivilDay{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())};
}

// The whole text must be used up. Padding is not required, so "2024-3-5" reads, and a sign may
// stand before the year; callers that want the ten-character form check the length themselves.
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
  // The hour needs both digits, while minutes and seconds may have one if the text still has five
  // characters: "09:5" fails, but "09:5:30" reads as 09:05:30.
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
        // Digits after the ninth are read but not counted, which keeps `nanos` below one billion
        // and inside 32 bits.
        if (n < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s[pos] - '0');
        ++n;
        ++pos;
      }
      if (n == 0 || pos != s.size()) return std::nullopt;
      // Scales a short fraction to nanoseconds: ".25" gives 25 with n = 2, and seven more factors
      // of ten make 250,000,000.
      for (std::size_t i = n; i < 9; ++i) nanos *= 10;
      t.nanoseconds = nanos;
    }
  }
  // The digits were only limited in number, so the ranges are checked here. "24:00" and a leap
  // second's 60 are refused.
  if (t.hours > 23 || t.minutes > 59 || t.seconds > 59) return std::nullopt;
  return t;
}

// A zone without rules is read as UTC. None is returned only when the library fails on the
// instant.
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
  // Division rounds toward zero, so moments before 1970 need a step back: -1 ms gives quotient 0
  // and becomes day -1, 1969-12-31.
  if (local % kDayMs < 0) --days;
  return civil_from_days(days);
}

std::optional<std::int64_t> day_start_ms(const CivilDay& day, std::string_view zone_name) {
  const date::time_zone* zone = find_zone(zone_name);
  const std::int64_t local = days_from_civil(day) * kDayMs;
  // Without rules zoned_ms always gives a value, so `zone` is not null past this line.
  if (auto exact = zoned_ms(zone, local)) return exact;
  // Midnight falls in a gap: the day starts where the gap ends.
  try {
    // `second` is the period after the gap, and its begin is the instant of the change. In São
    // Paulo on 2018-11-04 midnight was skipped, so the day starts at 01:00 local time, 03:00 UTC.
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
  // parse_ymd alone would also accept "2024-3-5"; the length check keeps such short forms out.
  if (date_text.size() != 10) return std::nullopt;
  const auto day = parse_ymd(date_text);
  if (!day) return std::nullopt;
  std::int64_t local = days_from_civil(*day) * kDayMs;
  if (time) {
    // An unreadable time is ignored and leaves midnight; only the day can make the result none.
    if (auto t = parse_time_of_day(*time))
      local += ((t->hours * 60 + t->minutes) * 60 + t->seconds) * 1000LL + t->nanoseconds / 1'000'000;
  }
  const date::time_zone* zone = find_zone(zone_name);
  // Four shifts of 30 minutes cover a gap of up to two hours. In New York on 2024-03-10 the time
  // 02:30 does not exist; the second try, 03:00, gives 07:00 UTC.
  for (int attempt = 0; attempt <= 4; ++attempt) {
    if (auto ms = zoned_ms(zone, local)) return ms;
    if (attempt < 4) local += 30 * 60 * 1000;
  }
  // Reached when no try resolved, for instance when the library fails each time. The shifted local
  // time is then returned as if it were UTC.
  return local;
}

// The last moment the value covers. A side without a time covers its day to the last millisecond
// of 24 hours, midnight plus 86,399,999 ms. An unreadable day counts from instant 0.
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

// Brings a time to "HH:MM", or "HH:MM:SS" when seconds or a fraction are not zero; the fraction
// itself is dropped. "09:30:00" becomes "09:30", and an unreadable time becomes none.
std::optional<std::string> normalized_time(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto t = parse_time_of_day(*text);
  if (!t) return std::nullopt;
  std::string out = two(t->hours) + ":" + two(t->minutes);
  if (t->seconds != 0 || t->nanoseconds != 0) out += ":" + two(t->seconds);
  return out;
}

}  // namespace

// Only an unreadable day makes the result none. An unknown zone or unreadable time is dropped, as
// is an end time without an end. The day texts are kept as written.
std::optional<DateValue> normalize_date(const DateValue& date, std::string_view default_zone) {
  if (!parse_ymd(date.start)) return std::nullopt;
  if (date.end && !parse_ymd(*date.end)) return std::nullopt;
  DateValue out;
  out.start = date.start;
  out.end = date.end;
  if (date.tz && zone_known(*date.tz)) out.tz = date.tz;
  out.time = normalized_time(date.time);
  if (out.end) out.end_time = normalized_time(date.end_time);
  // Both sides are compared as instants in the same zone. An end without a time counts to the end
  // of its day, so a start at 15:00 and an end on that same day stay in order.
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
      // Each time moves with its day; swapping just the days would pair them wrongly.
      std::swap(out.start, *out.end);
      std::swap(out.time, out.end_time);
    }
  }
  return out;
}

// ---- Zoned date-times ----

namespace {

constexpr std::int64_t kDaySeconds = 86'400;

// The days of the first and last supported dates.
std::int64_t min_days() {
  static const std::int64_t d = days_from_civil(CivilDay{kMinYear, 1, 1});
  return d;
}
std::int64_t max_days() {
  static const std::int64_t d = days_from_civil(CivilDay{kMaxYear, 12, 31});
  return d;
}

// Rounds down where plain division rounds toward zero: floor_div(-1, 86400) is -1, not 0. The
// remainder taken from it is then never negative for a positive `b`.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Whether an instant or local time in seconds lies inside the supported
// days, with a day of margin for zone offsets.
bool seconds_in_range(std::int64_t secs) {
  const std::int64_t days = floor_div(secs, kDaySeconds);
  // The strict comparisons leave out the first and last supported day, so adding an offset of less
  // than a day stays within the supported years.
  return days > min_days() && days < max_days();
}

std::int32_t offset_at(const date::time_zone* rules, std::int64_t secs) {
  // Offset 0 stands for missing rules, an instant out of range and a library failure alike, so
  // such values are shown as UTC.
  if (!rules || !seconds_in_range(secs)) return 0;
  try {
    return static_cast<std::int32_t>(rules->get_info(date::sys_seconds{seconds(secs)}).offset.count());
  } catch (const LibraryError&) {
    return 0;
  }
}

// Looks up the offset for exactly this instant. Code that moves `seconds` must build the result
// here, or local_of would apply the offset of another moment.
ZonedDateTime at_seconds(std::int64_t secs, std::uint32_t nanos, Zone zone) {
  return ZonedDateTime{secs, nanos, zone, offset_at(zone_rules(zone), secs)};
}

// Nanoseconds are left out; callers carry them past the zone lookup, as offsets are whole seconds.
std::int64_t local_seconds(const LocalDateTime& l) {
  return days_from_civil(l.day) * kDaySeconds + (l.time.hours * 60 + l.time.minutes) * 60 + l.time.seconds;
}

// The instant of a local time in seconds when it exists in the zone (the
// earlier of two), none when the clocks skip it.
std::optional<std::int64_t> resolve_once(const date::time_zone* rules, std::int64_t local) {
  if (!rules || !seconds_in_range(local)) return local;
  try {
    const date::local_info info = rules->get_info(date::local_seconds{seconds(local)});
    if (info.result == date::local_info::nonexistent) return std::nullopt;
    return local - info.first.offset.count();
  } catch (const LibraryError&) {
    // Unlike zoned_ms, a failure here gives the local time as it is, so resolve_seconds does not
    // take it for a gap and shift it.
    return local;
  }
}

std::int64_t resolve_seconds(std::int64_t local, Zone zone) {
  const date::time_zone* rules = zone_rules(zone);
  std::int64_t probe = local;
  // The same half-hour steps as in local_instant, except that when all five tries fail the
  // unshifted local time is returned.
  for (int attempt = 0; attempt <= 4; ++attempt) {
    if (auto s = resolve_once(rules, probe)) return *s;
    probe += 30 * 60;
  }
  return local;
}

// The sign counts toward the width: 5 at width 4 gives "0005" and -5 gives "-005". Longer numbers
// are not cut.
std::string padded(std::int64_t v, int width) {
  std::string digits = std::to_string(v < 0 ? -v : v);
  std::string out = v < 0 ? "-" : "";
  const int sign = v < 0 ? 1 : 0;
  for (int i = static_cast<int>(digits.size()) + sign; i < width; ++i) out += '0';
  return out + digits;
}


std::optional<ZonedDateTime> add_months(const ZonedDateTime& t, std::int64_t months) {
  const LocalDateTime l = local_of(t);
  // Counts months from year 0, so year and month change in one sum. January 2024 is 24288; one
  // month more is 24289, which splits into year 2024 and month 2.
  std::int64_t index = 0;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(l.day.year), 12, &index) ||
      __builtin_add_overflow(index, static_cast<std::int64_t>(l.day.month) - 1, &index) ||
      __builtin_add_overflow(index, months, &index))
    return std::nullopt;
  // Rounding down keeps the month between 1 and 12 for years before 0 as well.
  const std::int64_t year = floor_div(index, 12);
  if (year < kMinYear || year > kMaxYear) return std::nullopt;
  const auto month = static_cast<unsigned>(index - year * 12 + 1);
  const auto y = static_cast<std::int32_t>(year);
  LocalDateTime target = l;
  // The day is cut to the length of the new month: January 31, 2024 plus one month is February 29.
  // The time of day stays and is resolved again, as the offset may differ.
  target.day = CivilDay{y, month, std::min(l.day.day, days_in_month(y, month))};
  return resolve_local(target, t.zone);
}

// Adds elapsed time to the instant, so the local clock may jump by an hour across a clock change,
// unlike with checked_add_days.
std::optional<ZonedDateTime> add_ms(const ZonedDateTime& t, std::int64_t delta) {
  std::int64_t ms = 0;
  if (__builtin_add_overflow(to_ms(t), delta, &ms)) return std::nullopt;
  const std::int64_t secs = floor_div(ms, 1000);
  if (!seconds_in_range(secs)) return std::nullopt;
  // The part below a millisecond is lost in to_ms and is added back here.
  const auto nanos = static_cast<std::uint32_t>((ms - secs * 1000) * 1'000'000 + t.nanoseconds % 1'000'000);
  return at_seconds(secs, nanos, t.zone);
}

}  // namespace

// Nanoseconds count forward from `seconds` also before 1970, so dropping the part below a
// millisecond rounds down.
std::int64_t to_ms(const ZonedDateTime& t) { return t.seconds * 1000 + t.nanoseconds / 1'000'000; }

ZonedDateTime from_ms(std::int64_t ms, Zone zone) {
  std::int64_t secs = floor_div(ms, 1000);
  // Never negative, as `secs` was rounded down: -1 ms becomes second -1 with 999,000,000 ns.
  auto nanos = static_cast<std::uint32_t>((ms - secs * 1000) * 1'000'000);
  if (!seconds_in_range(secs)) {
    // An instant out of range is moved to the nearest supported end instead of failing. The
    // one-day margin keeps its local day convertible.
    secs = std::clamp(secs, (min_days() + 1) * kDaySeconds, (max_days() - 1) * kDaySeconds);
    nanos = 0;
  }
  return at_seconds(secs, nanos, zone);
}

LocalDateTime local_of(const ZonedDateTime& t) {
  const std::int64_t local = t.seconds + t.offset;
  const std::int64_t days = floor_div(local, kDaySeconds);
  // Rounding `days` down keeps this between 0 and 86,399, also before 1970, as the unsigned fields
  // below need.
  const std::int64_t sod = local - days * kDaySeconds;
  LocalDateTime l;
  l.day = civil_from_days(days);
  l.time = TimeOfDay{static_cast<unsigned>(sod / 3600), static_cast<unsigned>(sod / 60 % 60),
                     static_cast<unsigned>(sod % 60), t.nanoseconds};
  return l;
}

// The local clock reading as milliseconds, not an instant: the offset is included, so it must not
// be passed to from_ms as a moment in time.
std::int64_t local_ms(const ZonedDateTime& t) { return (t.seconds + t.offset) * 1000 + t.nanoseconds / 1'000'000; }

unsigned iso_weekday(const CivilDay& day) {
  const std::int64_t days = days_from_civil(day);
  // Monday is 1 and Sunday 7. The remainder can be as low as -6, and adding 10 makes it positive:
  // day 0 gives 10 % 7 + 1 = 4, and day -1 gives 3.
  return static_cast<unsigned>(((days % 7) + 10) % 7 + 1);  // 1970-01-01 was a Thursday
}

// The week may belong to the neighbouring year: Monday 2024-12-30 gives 1.
unsigned iso_week(const CivilDay& day) {
  const iso_week::year_weeknum_weekday iso{date::sys_days{date::days{days_from_civil(day)}}};
  return static_cast<unsigned>(iso.weeknum());
}

std::string time_text(const TimeOfDay& t) {
  std::string out = two(t.hours) + ":" + two(t.minutes);
  if (t.seconds != 0 || t.nanoseconds != 0) out += ":" + two(t.seconds);
  return out;
}

std::string day_text(const CivilDay& d) { return padded(d.year, 4) + "-" + two(d.month) + "-" + two(d.day); }

// Pads the year's digits apart from the sign: year -5 gives "-0005-01-01" where day_text gives
// "-005-01-01". Only the latter has the ten characters that read_day_time accepts.
std::string signed_day_text(const CivilDay& d) {
  const std::string year = d.year < 0 ? "-" + padded(-static_cast<std::int64_t>(d.year), 4) : padded(d.year, 4);
  return year + "-" + two(d.month) + "-" + two(d.day);
}

ZonedDateTime resolve_local(const LocalDateTime& local, Zone zone) {
  return at_seconds(resolve_seconds(local_seconds(local), zone), local.time.nanoseconds, zone);
}

namespace {

// Only the day decides whether there is a result; a missing or unreadable time means midnight. A
// time the clocks skip is moved forward by resolve_local.
std::optional<ZonedDateTime> read_day_time(std::string_view day, const std::optional<std::string>& time, Zone zone) {
  if (day.size() != 10) return std::nullopt;
  const auto d = parse_ymd(day);
  if (!d) return std::nullopt;
  LocalDateTime l{*d, {}};
  if (time && time->size() > 4 && (*time)[2] == ':')
    if (auto t = parse_time_of_day(*time)) l.time = *t;
  return resolve_local(l, zone);
}

}  // namespace

std::expected<ZonedDateTime, formula::FormulaError> parse_date_text(std::string_view day,
                                                                    const std::optional<std::string>& time,
                                                                    const DateValue& value, Zone caller) {
  // `value` supplies only its zone. Day and time come separately, so the same function reads
  // either the start or the end of a range.
  if (auto t = read_day_time(day, time, value_zone(value, caller))) return *t;
  return std::unexpected(formula::FormulaError::with_arg("invalid_date", std::string(day), -1, -1));
}

std::optional<std::int64_t> day_time_ms(std::string_view day, const std::optional<std::string>& time, Zone zone) {
  auto t = read_day_time(day, time, zone);
  if (!t) return std::nullopt;
  return to_ms(*t);
}

std::int64_t start_ms(const DateValue& value, Zone caller) {
  // An unreadable start gives 0, the same as 1970-01-01 00:00 UTC; day_time_ms tells the two
  // apart.
  return day_time_ms(value.start, value.time, value_zone(value, caller)).value_or(0);
}

std::int64_t end_ms(const DateValue& value, Zone caller) {
  const Zone zone = value_zone(value, caller);
  const std::string& day = value.end ? *value.end : value.start;
  // The time is taken from the same side as the day. An end without a time does not borrow the
  // start's; it runs to the last millisecond of its day.
  const std::optional<std::string>& time = value.end ? value.end_time : value.time;
  if (time) return day_time_ms(day, time, zone).value_or(0);
  return day_time_ms(day, std::nullopt, zone).value_or(0) + kDayMs - 1;
}

bool ms_supported(std::int64_t ms) { return seconds_in_range(floor_div(ms, 1000)); }

DateValue date_value_from_ms(std::int64_t ms, Zone zone) {
  // An instant out of range becomes 1970, not the nearest end that from_ms would choose. The
  // result names no zone, so it must be read back in the same `zone`.
  const ZonedDateTime t = from_ms(ms_supported(ms) ? ms : 0, zone);
  const LocalDateTime l = local_of(t);
  DateValue out;
  out.start = day_text(l.day);
  out.time = time_text(l.time);
  return out;
}

DateValue end_form(const DateValue& value) {
  if (!value.end) return value;
  DateValue out;
  out.start = *value.end;
  // Here an end without a time does take over the start's, unlike in end_ms.
  out.time = value.end_time ? value.end_time : value.time;
  out.tz = value.tz;
  return out;
}

DateValue start_form(const DateValue& value) {
  DateValue out = value;
  out.end.reset();
  out.end_time.reset();
  return out;
}

namespace {

// Moves the local clock by whole days and then resolves it, so the time of day stays: noon in New
// York on 2024-03-09 plus one day is noon again, though only 23 hours later.
std::optional<ZonedDateTime> checked_add_days(const ZonedDateTime& t, std::int64_t days) {
  std::int64_t delta = 0;
  if (__builtin_mul_overflow(days, kDaySeconds, &delta)) return std::nullopt;
  std::int64_t local = 0;
  if (__builtin_add_overflow(t.seconds + t.offset, delta, &local) || !seconds_in_range(local)) return std::nullopt;
  return at_seconds(resolve_seconds(local, t.zone), t.nanoseconds, t.zone);
}

}  // namespace

// A sum out of range returns `t` unchanged; callers that must notice this use add_amount_checked.
ZonedDateTime add_days(const ZonedDateTime& t, std::int64_t days) { return checked_add_days(t, days).value_or(t); }

std::optional<ZonedDateTime> add_amount_checked(Unit unit, double amount, const ZonedDateTime& t) {
  // Years down to days, and milliseconds, use this whole number. Hours, minutes and seconds scale
  // `amount` first and so keep a fraction: 1.5 hours adds 5,400,000 ms.
  const std::int64_t n = saturating_i64(amount);
  std::int64_t scaled = 0;
  switch (unit) {
    case Unit::years:
      if (__builtin_mul_overflow(n, 12, &scaled)) return std::nullopt;
      return add_months(t, scaled);
    case Unit::quarters:
      if (__builtin_mul_overflow(n, 3, &scaled)) return std::nullopt;
      return add_months(t, scaled);
    case Unit::months:
      return add_months(t, n);
    case Unit::weeks:
      if (__builtin_mul_overflow(n, 7, &scaled)) return std::nullopt;
      return checked_add_days(t, scaled);
    case Unit::days:
      return checked_add_days(t, n);
    case Unit::hours:
      return add_ms(t, saturating_i64(amount * 3'600'000.0));
    case Unit::minutes:
      return add_ms(t, saturating_i64(amount * 60'000.0));
    case Unit::seconds:
      return add_ms(t, saturating_i64(amount * 1000.0));
    case Unit::milliseconds:
      return add_ms(t, n);
  }
  return std::nullopt;
}

ZonedDateTime add_amount(Unit unit, double amount, const ZonedDateTime& t) {
  return add_amount_checked(unit, amount, t).value_or(t);
}

std::expected<DateValue, formula::FormulaError> date_range(const DateValue& start, const DateValue& end,
                                                           Zone caller) {
  auto from = parse_date_text(start.start, start.time, start, caller);
  if (!from) return std::unexpected(from.error());
  auto to = parse_date_text(end.start, end.time, end, caller);
  if (!to) return std::unexpected(to.error());
  const LocalDateTime a = local_of(*from);
  // The result has room for one zone, so the end is rewritten in the start's. With a start in New
  // York on 2024-03-05, an end at 18:00 UTC is stored as 13:00. The two sides are not put in order
  // here.
  const LocalDateTime b = local_of(at_seconds(to->seconds, to->nanoseconds, from->zone));
  DateValue out;
  out.start = day_text(a.day);
  out.end = day_text(b.day);
  out.tz = start.tz;
  // One side with a time is enough to write both; the other was read as midnight in its own zone.
  if (start.time || end.time) {
    out.time = time_text(a.time);
    out.end_time = time_text(b.time);
  }
  return out;
}

std::string int_text(std::int64_t v) {
  // The longest value, the lowest 64-bit number, takes 20 characters, so to_chars cannot run out
  // of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

namespace {

constexpr std::array<std::string_view, 12> kMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                                                      "July",    "August",   "September", "October", "November", "December"};
// Sunday first, as the weekday number counts.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

// The tokens in the order they are tried.
constexpr std::array<std::string_view, 44> kTokens = {
    "YYYY", "YY", "Q",  "MMMM", "MMM", "MM", "M",  "Do", "DDDD", "DDD", "DD",   "D",   "dddd", "ddd", "dd",
    "d",    "E",  "HH", "H",    "hh",  "h",  "kk", "k",  "mm",   "m",   "ss",   "s",   "SSS",  "A",   "a",
    "WW",   "W",  "ww", "w",    "X",   "x",  "ZZ", "Z",  "LLLL", "LLL", "LL",   "LTS", "LT",   "L"};

// Worked out once per format_date call and shared by all its tokens.
struct Fields {
  LocalDateTime local;
  std::int64_t day_of_year = 1;
  unsigned weekday = 0;  // Sunday 0
  unsigned iso_week = 1;
};

Fields fields_of(const ZonedDateTime& t) {
  Fields f;
  f.local = local_of(t);
  const std::int64_t days = days_from_civil(f.local.day);
  // January 1 is day 1; March 1, 2024 gives 61.
  f.day_of_year = days - days_from_civil(CivilDay{f.local.day.year, 1, 1}) + 1;
  // Turns the ISO number of Sunday, 7, into 0 so that it indexes kWeekdays.
  f.weekday = iso_weekday(f.local.day) % 7;
  f.iso_week = iso_week(f.local.day);
  return f;
}

// The tokens beginning with "L" call format_date again with a fixed pattern. Those patterns must
// not contain an "L" token themselves, or the calls might not end. `token` must come from kTokens;
// any other text writes nothing.
void write_token(std::string& out, std::string_view token, const ZonedDateTime& t, const Fields& f) {
  const auto& d = f.local.day;
  const auto& tm = f.local.time;
  // Hours 0 and 12 both show as 12, and 13 shows as 1.
  const unsigned h12 = tm.hours % 12 == 0 ? 12 : tm.hours % 12;
  if (token == "YYYY") out += padded(d.year, 4);
  else if (token == "YY") out += two(static_cast<unsigned>(((d.year % 100) + 100) % 100));
  else if (token == "Q") out += std::to_string((d.month - 1) / 3 + 1);
  else if (token == "MMMM") out += kMonthNames[d.month - 1];
  else if (token == "MMM") out += kMonthNames[d.month - 1].substr(0, 3);
  else if (token == "MM") out += two(d.month);
  else if (token == "M") out += std::to_string(d.month);
  else if (token == "Do") {
    out += std::to_string(d.day);
    const unsigned r = d.day % 10;
    // The tens digit is tested first, so 11, 12 and 13 get "th" while 21 gets "st".
    out += (d.day / 10 == 1) ? "th" : r == 1 ? "st" : r == 2 ? "nd" : r == 3 ? "rd" : "th";
  } else if (token == "DDDD") out += padded(f.day_of_year, 3);
  else if (token == "DDD") out += std::to_string(f.day_of_year);
  else if (token == "DD") out += two(d.day);
  else if (token == "D") out += std::to_string(d.day);
  else if (token == "dddd") out += kWeekdays[f.weekday];
  else if (token == "ddd") out += kWeekdays[f.weekday].substr(0, 3);
  else if (token == "dd") out += kWeekdays[f.weekday].substr(0, 2);
  else if (token == "d") out += std::to_string(f.weekday);
  else if (token == "E") out += std::to_string(f.weekday == 0 ? 7 : f.weekday);
  else if (token == "HH") out += two(tm.hours);
  else if (token == "H") out += std::to_string(tm.hours);
  else if (token == "hh") out += two(h12);
  else if (token == "h") out += std::to_string(h12);
  else if (token == "kk") out += two(tm.hours == 0 ? 24 : tm.hours);
  else if (token == "k") out += std::to_string(tm.hours == 0 ? 24 : tm.hours);
  else if (token == "mm") out += two(tm.minutes);
  else if (token == "m") out += std::to_string(tm.minutes);
  else if (token == "ss") out += two(tm.seconds);
  else if (token == "s") out += std::to_string(tm.seconds);
  else if (token == "SSS") out += padded(tm.nanoseconds / 1'000'000, 3);
  else if (token == "A") out += tm.hours < 12 ? "AM" : "PM";
  else if (token == "a") out += tm.hours < 12 ? "am" : "pm";
  else if (token == "WW" || token == "ww") out += two(f.iso_week);
  else if (token == "W" || token == "w") out += std::to_string(f.iso_week);
  else if (token == "X") out += int_text(t.seconds);
  else if (token == "x") out += int_text(to_ms(t));
  else if (token == "ZZ" || token == "Z") {
    // The sign is written separately, so the division works on a positive number: -12600 gives
    // "-0330" for "ZZ" and "-03:30" for "Z". Seconds in an offset are dropped.
    const std::int32_t abs = t.offset < 0 ? -t.offset : t.offset;
    out += t.offset < 0 ? '-' : '+';
    out += two(static_cast<unsigned>(abs / 3600));
    if (token == "Z") out += ':';
    out += two(static_cast<unsigned>(abs / 60 % 60));
  } else if (token == "LLLL") out += format_date(t, "dddd, MMMM D, YYYY h:mm A");
  else if (token == "LLL") out += format_date(t, "MMMM D, YYYY h:mm A");
  else if (token == "LL") out += format_date(t, "MMMM D, YYYY");
  else if (token == "LTS") out += format_date(t, "h:mm:ss A");
  else if (token == "LT") out += format_date(t, "h:mm A");
  else if (token == "L") out += format_date(t, "MM/DD/YYYY");
}

}  // namespace

std::string format_date(const ZonedDateTime& t, std::string_view pattern) {
  const Fields f = fields_of(t);
  std::string out;
  std::size_t pos = 0;
  while (pos < pattern.size()) {
    if (pattern[pos] == '[') {
      // Text in brackets is copied without its brackets and not searched for tokens. A '[' that is
      // never closed is written like any other character.
      const std::size_t close = pattern.find(']', pos + 1);
      if (close != std::string_view::npos) {
        out += pattern.substr(pos + 1, close - pos - 1);
        pos = close + 1;
        continue;
      }
    }
    const std::string_view rest = pattern.substr(pos);
    // The first match wins, so in kTokens a longer token must stand before its own beginnings:
    // with "M" ahead of "MMMM", a full month name would come out as four numbers.
    auto token = std::find_if(kTokens.begin(), kTokens.end(), [&](std::string_view k) { return rest.starts_with(k); });
    if (token == kTokens.end()) {
      // Characters that start no token are copied. Plain words need brackets, as their letters may
      // be tokens: "at" in the afternoon would give "pmt".
      out += pattern[pos++];
      continue;
    }
    write_token(out, *token, t, f);
    pos += token->size();
  }
  return out;
}

std::string long_text(const DateValue& value, Zone caller) {
  auto start = parse_date_text(value.start, value.time, value, caller);
  // An unreadable start is shown as it was stored, and the end is then left out. An unreadable end
  // drops only the arrow and itself.
  if (!start) return value.start;
  std::string out = format_date(*start, value.time ? "MMMM D, YYYY h:mm A" : "MMMM D, YYYY");
  if (value.end) {
    if (auto end = parse_date_text(*value.end, value.end_time, value, caller))
      out += " \u2192 " + format_date(*end, value.end_time ? "MMMM D, YYYY h:mm A" : "MMMM D, YYYY");
  }
  return out;
}

}  // namespace plumwick::db::dates
