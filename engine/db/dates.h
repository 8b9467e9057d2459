// Calendar dates, times of day and local instants for database cells and the
// search filters: reading "YYYY-MM-DD" dates and times of day, turning a
// local date and time into Unix milliseconds in a named zone of the IANA
// database (the system's database), and normalising a cell's date value.
//
// A zone is given by name; the empty name means the machine's own zone, and a
// name the database does not know falls back to UTC wherever a zone is
// required (`zone_known` tells the two apart).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "crdt/database/database.h"
#include "engine/db/formula/types.h"

namespace plumwick::db::dates {

// A day of the proleptic Gregorian calendar.
struct CivilDay {
  std::int32_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  bool operator==(const CivilDay&) const = default;
  auto operator<=>(const CivilDay&) const = default;
};

struct TimeOfDay {
  unsigned hours = 0;
  unsigned minutes = 0;
  unsigned seconds = 0;
  std::uint32_t nanoseconds = 0;
  bool operator==(const TimeOfDay&) const = default;
};

// A zone of the fixed zone table (engine/db/zone_names.h), by index.
struct Zone {
  std::uint16_t index = 0;
  bool operator==(const Zone&) const = default;
};

// The zone of exactly this name (case-sensitive); none for any other text.
std::optional<Zone> zone_named(std::string_view name);
// The zone of the name, or UTC when the name names none.
Zone zone_or_utc(std::string_view name);
// The zone of the name; the machine's zone for the empty name, UTC when the
// name names none.
Zone zone_for(std::string_view name);
Zone utc_zone();
std::string_view zone_name(Zone zone);
// The zone a date value is read in: its own tz when that names a zone, else
// the caller's.
Zone value_zone(const DateValue& value, Zone caller);

// Whether the name is a zone of the zone table and of the system's database.
bool zone_known(std::string_view name);
// The machine's zone: the TZ variable's (without a leading ':') when it is
// set, else the system's; "UTC" when that zone is not known.
std::string local_zone_name();

// A valid day, or none.
std::optional<CivilDay> make_day(std::int64_t year, std::int64_t month, std::int64_t day);
// Days since 1970-01-01, and back.
std::int64_t days_from_civil(const CivilDay& day);
CivilDay civil_from_days(std::int64_t days);
unsigned days_in_month(std::int32_t year, unsigned month);

// "%Y-%m-%d": a signed year, a month and a day of one or two digits each,
// the whole text, a valid date.
std::optional<CivilDay> parse_ymd(std::string_view text);
// At least five characters with ':' third, then "%H:%M", "%H:%M:%S" or
// "%H:%M:%S%.f", the whole text, a valid time.
std::optional<TimeOfDay> parse_time_of_day(std::string_view text);

// The local date at an instant in the zone; none when the zone is unusable.
std::optional<CivilDay> local_day(std::int64_t unix_ms, std::string_view zone);
// The first instant of a local day: its midnight, the earlier one when
// midnight happens twice, and the first valid instant of the day when the
// clocks skip midnight.
std::optional<std::int64_t> day_start_ms(const CivilDay& day, std::string_view zone);

// A date text and an optional time text in a zone as Unix milliseconds; none
// when the date is not ten characters long or does not read. A time that does
// not read is midnight. A skipped local time is moved forward by 30 minutes,
// at most four times, and then read as UTC.
std::optional<std::int64_t> local_instant(std::string_view date, const std::optional<std::string>& time,
                                          std::string_view zone);
// The last instant a date value covers (see `DateValue`): its end, or the end
// of its last day when it has no time there. The value's own zone counts when
// it is known, else `default_zone`.
std::int64_t end_instant(const DateValue& value, std::string_view default_zone);

// A cell's date checked and normalised: dates must read, an unknown zone is
// dropped, times are rewritten "HH:MM" or "HH:MM:SS" (a time that does not
// read is dropped), an end time needs an end, and a range that ends before it
// starts is turned around.
std::optional<DateValue> normalize_date(const DateValue& date, std::string_view default_zone);

// ---- Zoned date-times ----

// An instant with its zone and that zone's offset at the instant; the
// displayed fields are those of the local date-time (instant + offset).
struct ZonedDateTime {
  std::int64_t seconds = 0;       // since the Unix epoch, UTC
  std::uint32_t nanoseconds = 0;  // 0..999,999,999
  Zone zone;
  std::int32_t offset = 0;  // seconds east of UTC, daylight saving included
  bool operator==(const ZonedDateTime&) const = default;
};

// A local date and time of day, no zone.
struct LocalDateTime {
  CivilDay day;
  TimeOfDay time;
};

// Epoch milliseconds of the instant (nanoseconds rounded down).
std::int64_t to_ms(const ZonedDateTime& t);
// The instant of epoch milliseconds seen in the zone.
ZonedDateTime from_ms(std::int64_t ms, Zone zone);
// The local date-time of an instant.
LocalDateTime local_of(const ZonedDateTime& t);
// Milliseconds of the local date-time since 1970-01-01 00:00 (nanoseconds
// rounded down).
std::int64_t local_ms(const ZonedDateTime& t);
// The ISO weekday of a day (Monday 1 … Sunday 7) and its ISO week number.
unsigned iso_weekday(const CivilDay& day);
unsigned iso_week(const CivilDay& day);
// "%Y-%m-%d" of a day, the year at least four characters with its sign;
// "HH:MM", or "HH:MM:SS" when seconds or a fraction are not zero.
std::string day_text(const CivilDay& day);
// The same with at least four digits after a negative year's sign, as
// formula results write it ("-0044-03-15"); such a text is not a ten-byte day.
std::string signed_day_text(const CivilDay& day);
std::string time_text(const TimeOfDay& time);

// A local date-time in the zone: the instant when it exists once, the
// earlier when it exists twice; a skipped time is moved on by 30 minutes up
// to four times, and when that never lands it is read as UTC.
ZonedDateTime resolve_local(const LocalDateTime& local, Zone zone);

// A day text (exactly ten bytes, "%Y-%m-%d") and an optional time text read
// in the value's own zone when its tz names one, else in the caller's. A
// time is read only when longer than four bytes with ':' third ("%H:%M",
// "%H:%M:%S", "%H:%M:%S%.f"); otherwise it is midnight. A day that does not
// read gives the "invalid_date" error with the day text.
std::expected<ZonedDateTime, formula::FormulaError> parse_date_text(std::string_view day,
                                                                    const std::optional<std::string>& time,
                                                                    const DateValue& value, Zone caller);
// The same reading in the given zone, without the tz lookup.
std::optional<std::int64_t> day_time_ms(std::string_view day, const std::optional<std::string>& time, Zone zone);
// The start (day and time) in epoch milliseconds; 0 when it does not read.
std::int64_t start_ms(const DateValue& value, Zone caller);
// The end of the range: the end day at its end time, or that day's last
// millisecond; without an end, the start at its time, or the start day's
// last millisecond. A day that does not read counts as 0.
std::int64_t end_ms(const DateValue& value, Zone caller);

// Whether epoch milliseconds fall on a supported day.
bool ms_supported(std::int64_t ms);
// The date value of an instant's local day and time in the zone: "%H:%M", or
// "%H:%M:%S" when seconds or a fraction are not zero; no end, no tz. An
// instant whose day is outside the supported years gives the Unix epoch.
DateValue date_value_from_ms(std::int64_t ms, Zone zone);
// The single-day value of a range's end (end day with its end time, or with
// the start's time); the value itself without an end. The tz is kept.
DateValue end_form(const DateValue& value);
// The value without end and end time.
DateValue start_form(const DateValue& value);

enum class Unit : std::uint8_t { years, quarters, months, weeks, days, hours, minutes, seconds, milliseconds };

// Adds whole days to the local date-time and resolves it again, so the clock
// time stays across a daylight-saving change. Out of range: unchanged.
ZonedDateTime add_days(const ZonedDateTime& t, std::int64_t days);
// Adds an amount of a unit. Calendar units truncate the amount toward zero
// (NaN is 0) and clamp the day of month; time units move the instant by the
// product truncated to whole milliseconds. A result out of range leaves the
// date unchanged.
ZonedDateTime add_amount(Unit unit, double amount, const ZonedDateTime& t);
// The same shift; none when the result leaves the supported days.
std::optional<ZonedDateTime> add_amount_checked(Unit unit, double amount, const ZonedDateTime& t);

// The range from the start value to the end value: the end seen in the
// start's zone, the start's tz kept; times written only when either side has
// one. The error of the first value that does not read.
std::expected<DateValue, formula::FormulaError> date_range(const DateValue& start, const DateValue& end,
                                                           Zone caller);

// Writes the local date-time through a display pattern of tokens ("YYYY",
// "MMMM", "Do", "h:mm A", "[literal]" …).
std::string format_date(const ZonedDateTime& t, std::string_view pattern);
// "MMMM D, YYYY", with " h:mm A" when the value has a time; a range adds
// " → " and its end. The raw start text when the start does not read.
std::string long_text(const DateValue& value, Zone caller);
// Plain decimal, '-' when negative.
std::string int_text(std::int64_t v);

}  // namespace plumwick::db::dates

namespace plumwick::db {
using dates::parse_date_text;
// Epoch milliseconds of a value's start; 0 when it does not read.
inline std::int64_t date_text_to_ms(const DateValue& value, dates::Zone caller) {
  return dates::start_ms(value, caller);
}
}  // namespace plumwick::db
