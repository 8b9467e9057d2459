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
#include <optional>
#include <string>
#include <string_view>

#include "crdt/database.h"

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

// Whether the name is a zone of the time-zone database.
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

}  // namespace plumwick::db::dates
