// Zoned date-times for formula dates: reading a date record's day and time in
// a zone, placing a local date-time into a zone across daylight-saving gaps
// and overlaps, calendar and clock arithmetic, ranges, and the display
// pattern language of formatDate and of the long date display.
//
// A zone is an IANA name; a name the database does not know is replaced by
// the caller's zone, and an unusable caller's zone by UTC.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "crdt/database.h"
#include "engine/db/formula/types.h"

namespace plumwick::formula::zoned {

// An instant with its wall-clock reading in a zone.
struct ZonedTime {
  std::int64_t ms = 0;        // Unix milliseconds
  std::int64_t local_ms = 0;  // the same instant on the zone's wall clock
  std::string zone;           // the zone it is read in

  std::int64_t offset_ms() const { return local_ms - ms; }
};

// The fields of a wall-clock reading.
struct LocalFields {
  std::int64_t year = 1970;
  unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
  unsigned iso_weekday = 4;  // Monday 1 … Sunday 7
  unsigned day_of_year = 1;
  unsigned iso_week = 1;
};

// Calendar and clock units, in this order.
enum class Unit : std::uint8_t { years, quarters, months, weeks, days, hours, minutes, seconds, milliseconds };

// Whether the exact (case-sensitive) name is a zone of the database.
bool zone_known(std::string_view name);
// The value's own zone when it names a known one, else `fallback`.
std::string zone_of(const DateValue& value, std::string_view fallback);

// Whether an instant lies within the years the calendar holds here.
bool ms_supported(std::int64_t ms);
// The instant read on the zone's wall clock.
ZonedTime at_instant(std::int64_t ms, std::string_view zone);
// A wall-clock time placed in the zone: the earlier instant of a repeated
// time; a skipped time moved forward by 30 minutes up to four times; failing
// that, the wall-clock time read as UTC.
ZonedTime resolve_local(std::int64_t local_ms, std::string_view zone);
LocalFields fields(const ZonedTime& t);

// Wall-clock milliseconds of a day and time text: the day exactly
// "%Y-%m-%d" (ten bytes); a time longer than four bytes with ':' third, read
// as "%H:%M", "%H:%M:%S" or "%H:%M:%S%.f", else midnight.
std::optional<std::int64_t> local_ms_of(std::string_view day, const std::optional<std::string>& time);
// The day and time of a record in the record's own zone (when known) or the
// caller's; "invalid_date" with the day text when the day does not read.
std::expected<ZonedTime, FormulaError> read(std::string_view day, const std::optional<std::string>& time,
                                            const DateValue& value, std::string_view zone);
// The record's start instant; 0 when it does not read.
std::int64_t start_ms(const DateValue& value, std::string_view zone);

// The time moved by a whole count of a unit (the amount truncated toward
// zero, saturating; NaN is 0). Months clamp the day to the target month;
// days keep the wall-clock time; clock units move the instant. None when the
// result leaves the years the calendar holds.
std::optional<ZonedTime> add_amount(Unit unit, double amount, const ZonedTime& t);

// "%Y-%m-%d" of a wall-clock reading (a negative year with its sign and
// four digits), and "HH:MM" or "HH:MM:SS" of its time.
std::string day_text(const ZonedTime& t);
std::string time_text(const ZonedTime& t);
// The record of an instant's wall-clock day and time in the zone.
DateValue date_value_from_ms(std::int64_t ms, std::string_view zone);
// A range from the first record's start to the second's, the second read in
// the first's zone; the first reading error otherwise.
std::expected<DateValue, FormulaError> date_range(const DateValue& first, const DateValue& second,
                                                  std::string_view zone);

// The display pattern language: bracketed literal text, date and time tokens
// and the presets LLLL, LLL, LL, LTS, LT and L.
std::string format_date(const ZonedTime& t, std::string_view pattern);
// "MMMM D, YYYY" (with " h:mm A" when the record has a time), a range joined
// by " → "; the raw start text when the start does not read.
std::string long_text(const DateValue& value, std::string_view zone);

}  // namespace plumwick::formula::zoned
