// Date arithmetic of the formula language: unit words, shifting a date record
// by an amount of a unit, whole units between two records, the start and end
// of a range, epoch milliseconds and back, and reading a date from free text.
// A record is read in the zone it names when that zone is known, else in the
// formula's zone.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "crdt/database/database.h"
#include "engine/db/dates.h"
#include "engine/db/formula/types.h"

namespace plumwick::formula::dates {

using db::dates::Unit;
using ZonedTime = db::dates::ZonedDateTime;

// The unit words joined by "|", as the "expected" error lists them.
inline constexpr std::string_view kUnitWords = "years|quarters|months|weeks|days|hours|minutes|seconds|milliseconds";

// A unit word (exact case; white space around it ignored), or none.
std::optional<Unit> parse_unit(std::string_view text);

// The record moved by the amount; a range moves as a whole. "invalid_date"
// when the record does not read or the result leaves the calendar.
std::expected<DateValue, FormulaError> shift(const DateValue& date, double amount, Unit unit, std::string_view zone);
// Whole units from the second record to the first (positive when the first
// is later), truncated toward zero.
std::expected<std::int64_t, FormulaError> between(const DateValue& first, const DateValue& second, Unit unit,
                                                  std::string_view zone);
std::expected<ZonedTime, FormulaError> start_instant(const DateValue& date, std::string_view zone);
// The end's instant (the start's without an end); 0 when it does not read.
std::int64_t end_ms(const DateValue& date, std::string_view zone);
// The start's instant; 0 when it does not read.
std::int64_t timestamp(const DateValue& date, std::string_view zone);
// The instant in the zone; none outside the calendar's range.
std::optional<ZonedTime> from_ms(std::int64_t ms, std::string_view zone);
// The single-day value of a range's end: the end day with the end's own
// time (unlike db::dates::end_form, no time when the end has none); the
// value itself without an end.
DateValue end_only(const DateValue& date);
// "2024-05-06" (all day), a wall-clock date-time in the zone, or an RFC 3339
// date-time with an offset, shown in the zone; none otherwise.
std::optional<DateValue> parse_text(std::string_view text, std::string_view zone);

}  // namespace plumwick::formula::dates
