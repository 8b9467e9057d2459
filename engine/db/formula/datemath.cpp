/*
 * Does the date arithmetic of formulas on stored date records, which hold day and time as text.
 * Each operation reads the record into a zoned instant, computes on that, and, where a record is
 * wanted, writes the local day and time back as text. Units fall into two groups that are handled
 * differently: years to days follow the calendar and the wall clock, hours to milliseconds follow
 * elapsed time. Errors made here carry no source position, so a caller that wants one has to add
 * it.
 */
#include "engine/db/formula/datemath.h"

#include <algorithm>
#include <array>
#include <string>

#include "crdt/units/text_units.h"
#include "engine/db/dates.h"
#include "engine/db/formula/ops.h"

namespace plumwick::formula::dates {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;

// Relies on the order of the Unit enum: the units from years to days must be declared before the
// clock units.
bool is_calendar(Unit u) { return u <= Unit::days; }

// Meant for clock units only: the default covers milliseconds, but a calendar unit would also get
// 1, so is_calendar has to be tested first, as between does.
std::int64_t unit_ms(Unit u) {
  switch (u) {
    case Unit::hours: return 3'600'000;
    case Unit::minutes: return 60'000;
    case Unit::seconds: return 1000;
    default: return 1;
  }
}

std::unexpected<FormulaError> out_of_range() { return std::unexpected(FormulaError{"invalid_date", {}, -1, -1}); }

// Rounds toward negative infinity, where plain division rounds toward zero. One millisecond before
// the epoch, floor_div(-1, 86400000) has quotient 0, a remainder and differing signs, so it gives
// -1, the day before.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// "HH:MM", "HH:MM:SS" or "HH:MM:SS.f…" and an optional "Z" or "±HH:MM"
// offset (in minutes) after it.
struct ClockText {
  std::string time;
  std::optional<std::int64_t> offset_min;
};

// Cuts the offset off the end of a clock text. "10:30+02:00" gives the time "10:30" and 120
// minutes; "10:30" alone leaves offset_min unset, which means wall-clock time. No result at all
// means the offset was malformed. The time part is not checked here.
std::optional<ClockText> split_offset(std::string_view rest) {
  ClockText c;
  if (!rest.empty() && (rest.back() == 'Z' || rest.back() == 'z')) {
    c.offset_min = 0;
    rest.remove_suffix(1);
  } else if (rest.size() > 6 && (rest[rest.size() - 6] == '+' || rest[rest.size() - 6] == '-') &&
             rest[rest.size() - 3] == ':') {
    const std::string_view off = rest.substr(rest.size() - 6);
    auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
    if (!digit(off[1]) || !digit(off[2]) || !digit(off[4]) || !digit(off[5])) return std::nullopt;
    const std::int64_t h = (off[1] - '0') * 10 + (off[2] - '0'), m = (off[4] - '0') * 10 + (off[5] - '0');
    if (h > 23 || m > 59) return std::nullopt;
    // The sign applies to hours and minutes together: "-05:30" is -330, not -270.
    c.offset_min = (off[0] == '-' ? -1 : 1) * (h * 60 + m);
    rest.remove_suffix(6);
  }
  c.time = std::string(rest);
  return c;
}

}  // namespace

// Case matters because "M" is months and "m" is minutes; folding it would merge the two.
std::optional<Unit> parse_unit(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, Unit>, 27> kWords{{
      {"years", Unit::years},
      {"year", Unit::years},
      {"y", Unit::years},
      {"quarters", Unit::quarters},
      {"quarter", Unit::quarters},
      {"Q", Unit::quarters},
      {"months", Unit::months},
      {"month", Unit::months},
      {"M", Unit::months},
      {"weeks", Unit::weeks},
      {"week", Unit::weeks},
      {"w", Unit::weeks},
      {"days", Unit::days},
      {"day", Unit::days},
      {"d", Unit::days},
      {"hours", Unit::hours},
      {"hour", Unit::hours},
      {"h", Unit::hours},
      {"minutes", Unit::minutes},
      {"minute", Unit::minutes},
      {"m", Unit::minutes},
      {"seconds", Unit::seconds},
      {"second", Unit::seconds},
      {"s", Unit::seconds},
      {"milliseconds", Unit::milliseconds},
      {"millisecond", Unit::milliseconds},
      {"ms", Unit::milliseconds},
  }};
  const std::string_view word = utf::trim_white_space(text);
  for (const auto& [w, u] : kWords)
    if (w == word) return u;
  return std::nullopt;
}

std::expected<ZonedTime, FormulaError> start_instant(const DateValue& date, std::string_view zone) {
  return db::dates::parse_date_text(date.start, date.time, date, db::dates::zone_for(zone));
}

std::expected<DateValue, FormulaError> shift(const DateValue& date, double amount, Unit unit, std::string_view zone) {
  auto start = start_instant(date, zone);
  if (!start) return std::unexpected(start.error());
  const auto moved = db::dates::add_amount_checked(unit, amount, *start);
  if (!moved) return out_of_range();
  const db::dates::LocalDateTime local = db::dates::local_of(*moved);
  DateValue r;
  r.start = db::dates::signed_day_text(local.day);
  // An all-day record stays all-day under a calendar unit, but gains a time under a clock unit,
  // since a shift by 3 hours could not be shown otherwise.
  if (date.time || !is_calendar(unit)) r.time = db::dates::time_text(local.time);
  if (date.end) {
    auto end = db::dates::parse_date_text(*date.end, date.end_time, date, db::dates::zone_for(zone));
    if (!end) return std::unexpected(end.error());
    // The end is moved by itself with the same amount, not placed at the old distance from the new
    // start, so a month added to a range moves each end by the calendar.
    const auto moved_end = db::dates::add_amount_checked(unit, amount, *end);
    if (!moved_end) return out_of_range();
    const db::dates::LocalDateTime local_end = db::dates::local_of(*moved_end);
    r.end = db::dates::signed_day_text(local_end.day);
    // The end gets a time only when the start has one, and under a calendar unit only if it had
    // its own before. A timed start with an untimed end, moved by days, keeps the end untimed.
    if (r.time && !(is_calendar(unit) && !date.end_time)) r.end_time = db::dates::time_text(local_end.time);
  }
  r.tz = date.tz;
  return r;
}

std::expected<std::int64_t, FormulaError> between(const DateValue& first, const DateValue& second, Unit unit,
                                                  std::string_view zone) {
  auto a = start_instant(first, zone);
  if (!a) return std::unexpected(a.error());
  auto b = start_instant(second, zone);
  if (!b) return std::unexpected(b.error());
  const std::int64_t ms_a = db::dates::to_ms(*a), ms_b = db::dates::to_ms(*b);
  // Clock units compare instants, so zones play no part; 90 minutes in hours is 1, and -90 minutes
  // is -1.
  if (!is_calendar(unit)) return (ms_a - ms_b) / unit_ms(unit);
  // The first date is re-expressed in the second's zone so that both wall clocks can be compared.
  // Working on local milliseconds makes a day of 23 or 25 hours at a clock change count as one
  // day.
  const std::int64_t local_a = db::dates::local_ms(db::dates::from_ms(ms_a, b->zone));
  const std::int64_t local_b = db::dates::local_ms(*b);
  if (unit == Unit::days || unit == Unit::weeks) {
    const std::int64_t days = (local_a - local_b) / kDayMs;
    return unit == Unit::weeks ? days / 7 : days;
  }
  // The local milliseconds are negative before 1970, so floor_div is needed both here for the day
  // and below to keep the time within the day from going negative.
  const db::dates::CivilDay fa = db::dates::civil_from_days(floor_div(local_a, kDayMs));
  const db::dates::CivilDay fb = db::dates::civil_from_days(floor_div(local_b, kDayMs));
  std::int64_t months = (static_cast<std::int64_t>(fa.year) - fb.year) * 12 +
                        (static_cast<std::int64_t>(fa.month) - fb.month);
  const std::int64_t in_day_a = local_a - floor_div(local_a, kDayMs) * kDayMs;
  const std::int64_t in_day_b = local_b - floor_div(local_b, kDayMs) * kDayMs;
  const auto rest_a = std::pair{fa.day, in_day_a}, rest_b = std::pair{fb.day, in_day_b};
  // Takes back a month that is not complete, toward zero in both directions. From January 31 to
  // March 15 the month numbers differ by 2, but day 15 is before day 31, so the result is 1; with
  // the dates swapped, -2 becomes -1.
  if (months > 0 && rest_a < rest_b) --months;
  else if (months < 0 && rest_a > rest_b) ++months;
  if (unit == Unit::years) return months / 12;
  if (unit == Unit::quarters) return months / 3;
  return months;
}

std::int64_t end_ms(const DateValue& date, std::string_view zone) {
  const auto t = date.end ? db::dates::parse_date_text(*date.end, date.end_time, date, db::dates::zone_for(zone))
                          : start_instant(date, zone);
  return t ? db::dates::to_ms(*t) : 0;
}

std::int64_t timestamp(const DateValue& date, std::string_view zone) {
  return db::dates::start_ms(date, db::dates::zone_for(zone));
}

std::optional<ZonedTime> from_ms(std::int64_t ms, std::string_view zone) {
  if (!db::dates::ms_supported(ms)) return std::nullopt;
  return db::dates::from_ms(ms, db::dates::zone_for(zone));
}

// The result has no end of its own, so applying this twice changes nothing more.
DateValue end_only(const DateValue& date) {
  if (!date.end) return date;
  DateValue r;
  r.start = *date.end;
  r.time = date.end_time;
  r.tz = date.tz;
  return r;
}

std::optional<DateValue> parse_text(std::string_view text, std::string_view zone) {
  const std::string_view t = utf::trim_white_space(text);
  if (t.size() == 10 && db::dates::parse_ymd(t) && t[4] == '-') {
    DateValue d;
    d.start = std::string(t);
    return d;
  }
  std::string s(t);
  std::replace(s.begin(), s.end(), ' ', 'T');
  const std::size_t sep = s.find('T');
  // The first separator has to follow a ten-character day, which also makes the substr(11) below
  // valid even when nothing comes after it.
  if (sep != 10) return std::nullopt;
  const std::string day = s.substr(0, 10);
  if (!db::dates::parse_ymd(day)) return std::nullopt;
  const auto clock = split_offset(std::string_view(s).substr(11));
  // The length test comes before the index: shorter texts must be refused before time[2] is read.
  if (!clock || clock->time.size() < 5 || clock->time[2] != ':') return std::nullopt;
  const auto time = db::dates::parse_time_of_day(clock->time);
  if (!time) return std::nullopt;
  // A seconds field is required with a fraction; an offset needs a time of
  // at least hours and minutes, which the check above ensures.
  const db::dates::LocalDateTime local{*db::dates::parse_ymd(day), *time};
  const db::dates::Zone z = db::dates::zone_for(zone);
  ZonedTime at;
  if (clock->offset_min) {
    // Local milliseconds minus the offset give the instant: 10:30 at +02:00 is 37800000 - 7200000
    // = 30600000 into the day, or 08:30 UTC. Fractions finer than a millisecond are dropped.
    const std::int64_t local_ms = db::dates::days_from_civil(local.day) * kDayMs +
                                  ((time->hours * 60 + time->minutes) * 60 + time->seconds) * 1000LL +
                                  time->nanoseconds / 1'000'000;
    at = db::dates::from_ms(local_ms - *clock->offset_min * 60'000, z);
  } else {
    at = db::dates::resolve_local(local, z);
  }
  // The day is written from the zone's view and can differ from the typed one: 23:30Z on May 6
  // becomes 01:30 on May 7 in a zone two hours ahead.
  const db::dates::LocalDateTime shown = db::dates::local_of(at);
  DateValue d;
  d.start = db::dates::signed_day_text(shown.day);
  d.time = db::dates::time_text(shown.time);
  return d;
}

}  // namespace plumwick::formula::dates
