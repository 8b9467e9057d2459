// Date and time built-ins: the clock, the parts of a date, shifting and
// measuring by units, ranges, epoch milliseconds and back, formatting with a
// display pattern and reading dates from text.
#include <array>
#include <cmath>
#include <cstdio>

#include "crdt/units/text_units.h"
#include "engine/db/formula/datemath.h"
#include "engine/db/formula/dispatch.h"
#include "engine/db/formula/ops.h"

namespace plumwick::formula::builtins {

namespace {

using R = FormulaResult<Value>;

// Largest magnitude of milliseconds that rule_from_timestamp accepts, the bound itself included.
// It lies well inside the range of int64, so a number that passes the test can be cast.
constexpr double kMaxTimestamp = 250'000'000'000'000.0;

// Argument 3 as a unit word; "expected" with the unit names otherwise.
FormulaResult<dates::Unit> unit_arg(CallArgs& a) {
  // The position is fixed, so a function that calls this must take its unit as the third argument,
  // as dateAdd, dateSubtract and dateBetween do.
  auto word = a.arg_text(2);
  if (!word) return fail(word.error());
  if (auto u = dates::parse_unit(*word)) return *u;
  return fail(error_at(a, 2, "expected", {std::string(dates::kUnitWords)}));
}

// The value with its days written as formula results write them (a negative
// year with four digits after its sign).
DateValue signed_days(DateValue d) {
  // A day that parse_ymd cannot read keeps its text; start and end are handled independently.
  if (auto day = db::dates::parse_ymd(d.start)) d.start = db::dates::signed_day_text(*day);
  if (d.end)
    if (auto day = db::dates::parse_ymd(*d.end)) *d.end = db::dates::signed_day_text(*day);
  return d;
}

// Serves both `now` and `today`: the clock is read once and split into local day and time in the
// formula's zone. `today` leaves the time unset, which makes it a date without a time.
R rule_now(CallArgs& a, std::string_view name) {
  const std::int64_t ms = a.ctx().access.now();
  // A clock value that from_ms cannot convert falls back to the epoch. The fallback is computed on
  // every call, because value_or evaluates its argument first, so from_ms(0) has to succeed in
  // every zone.
  const dates::ZonedTime t = dates::from_ms(ms, a.zone()).value_or(*dates::from_ms(0, a.zone()));
  const db::dates::LocalDateTime local = db::dates::local_of(t);
  DateValue d;
  d.start = db::dates::signed_day_text(local.day);
  if (name == "now") {
    // Hours and minutes are padded to two digits, so 9:05 becomes "09:05"; five characters and the
    // terminator fit the buffer. Seconds are dropped.
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02u:%02u", local.time.hours, local.time.minutes);
    d.time = buf;
  }
  return Value::of_date(std::move(d));
}

// Serves all the functions that read one part of a date. The parts come from the start of the
// value, converted to local time in the formula's zone; the end of a range plays no role.
R rule_part(CallArgs& a, std::string_view name) {
  auto d = a.arg_date(0);
  if (!d) return fail(d.error());
  if (!*d) return Value{};
  auto t = dates::start_instant(**d, a.zone());
  // Errors from the date helpers carry a code and arguments but no place in the formula, so they
  // are rebuilt here at the whole call.
  if (!t) return fail(FormulaError::at(t.error().code, t.error().args, a.call()));
  const db::dates::LocalDateTime f = db::dates::local_of(*t);
  // `day` is the weekday and `date` the day of the month: 2024-03-15 gives 15 for `date` and 3 for
  // `month`. The year is the fallback, so a new name routed here needs its own branch before it.
  const double v = name == "minute" ? f.time.minutes
                   : name == "hour" ? f.time.hours
                   : name == "day"  ? db::dates::iso_weekday(f.day)
                   : name == "date" ? f.day.day
                   : name == "week" ? db::dates::iso_week(f.day)
                   : name == "month" ? f.day.month
                                     : static_cast<double>(f.day.year);
  return Value::of_number(v);
}

// Arguments are read in order, and an empty date or amount returns empty before the unit is looked
// at. A wrong unit word is therefore reported only when both are present.
R rule_add(CallArgs& a, std::string_view name) {
  auto d = a.arg_date(0);
  if (!d) return fail(d.error());
  if (!*d) return Value{};
  auto amount = a.arg_number(1);
  if (!amount) return fail(amount.error());
  if (!*amount) return Value{};
  auto unit = unit_arg(a);
  if (!unit) return fail(unit.error());
  // Subtracting is shifting by the negated amount: an amount of 3 shifts by -3, and an amount of
  // -3 moves the date forward.
  const double n = name == "dateSubtract" ? -**amount : **amount;
  auto shifted = dates::shift(**d, n, *unit, a.zone());
  if (!shifted) return fail(FormulaError::at(shifted.error().code, shifted.error().args, a.call()));
  return check_date(a.zone(), Value::of_date(std::move(*shifted)), a.call());
}

// Both dates go to dates::between in argument order, so swapping them is not neutral for the
// helper. Either one being empty gives an empty result.
R rule_between(CallArgs& a, std::string_view) {
  auto first = a.arg_date(0);
  if (!first) return fail(first.error());
  if (!*first) return Value{};
  auto second = a.arg_date(1);
  if (!second) return fail(second.error());
  if (!*second) return Value{};
  auto unit = unit_arg(a);
  if (!unit) return fail(unit.error());
  auto n = dates::between(**first, **second, *unit, a.zone());
  if (!n) return fail(FormulaError::at(n.error().code, n.error().args, a.call()));
  return number_result(static_cast<double>(*n), a.call());
}

// An empty first date gives empty without reading the second; an empty second date returns the
// first one as it is.
R rule_range(CallArgs& a, std::string_view) {
  auto first = a.arg_date(0);
  if (!first) return fail(first.error());
  if (!*first) return Value{};
  auto second = a.arg_date(1);
  if (!second) return fail(second.error());
  if (!*second) return Value::of_date(std::move(**first));
  auto r = db::dates::date_range(**first, **second, db::dates::zone_for(a.zone()));
  if (!r) return fail(FormulaError::at(r.error().code, r.error().args, a.call()));
  // The days are rewritten in the signed form before check_date sees the value, in the same order
  // as in rule_from_timestamp.
  return check_date(a.zone(), Value::of_date(signed_days(std::move(*r))), a.call());
}

R rule_start_end(CallArgs& a, std::string_view name) {
  auto d = a.arg_date(0);
  if (!d) return fail(d.error());
  if (!*d) return Value{};
  return Value::of_date(name == "dateStart" ? db::dates::start_form(**d) : dates::end_only(**d));
}

R rule_timestamp(CallArgs& a, std::string_view) {
  auto d = a.arg_date(0);
  if (!d) return fail(d.error());
  if (!*d) return Value{};
  return Value::of_number(static_cast<double>(dates::timestamp(**d, a.zone())));
}

R rule_from_timestamp(CallArgs& a, std::string_view) {
  auto n = a.arg_number(0);
  if (!n) return fail(n.error());
  if (!*n) return Value{};
  // This must come before the cast, since casting a double outside the range of int64 is
  // undefined. Infinity fails here, while NaN passes because it compares false.
  if (std::fabs(**n) > kMaxTimestamp) return fail(FormulaError::at("invalid_date", {}, a.call()));
  // NaN counts as 0, the epoch. The cast drops the fraction toward zero: 1.9 becomes 1 and -1.9
  // becomes -1.
  const auto ms = std::isnan(**n) ? 0 : static_cast<std::int64_t>(**n);
  const DateValue d = db::dates::date_value_from_ms(ms, db::dates::zone_for(a.zone()));
  return check_date(a.zone(), Value::of_date(signed_days(d)), a.call());
}

// The zone name is checked first, then the date is converted, then the pattern is read; when
// several are wrong, that order decides which error the user sees.
R rule_format_date(CallArgs& a, std::string_view) {
  auto d = a.arg_date(0);
  if (!d) return fail(d.error());
  if (!*d) return Value{};
  std::optional<db::dates::Zone> zone;
  if (a.count() > 2) {
    auto name = a.arg_text(2);
    if (!name) return fail(name.error());
    if (!db::dates::zone_known(*name)) return fail(invalid_date_at(a, 2, std::move(*name)));
    zone = db::dates::zone_or_utc(*name);
  }
  auto start = dates::start_instant(**d, a.zone());
  if (!start) return fail(FormulaError::at(start.error().code, start.error().args, a.call()));
  auto pattern = a.arg_text(1);
  if (!pattern) return fail(pattern.error());
  // The optional zone changes only the display. The date is still read in the formula's zone, and
  // the same instant is then expressed in the other one: 12:00 UTC shows as 14:00 in a zone two
  // hours ahead.
  const dates::ZonedTime t = zone ? db::dates::from_ms(db::dates::to_ms(*start), *zone) : *start;
  return text_result(db::dates::format_date(t, *pattern), a.call());
}

R rule_parse_date(CallArgs& a, std::string_view) {
  auto s = a.arg_text(0);
  if (!s) return fail(s.error());
  // Blank text is an empty value rather than an invalid date. The trimmed form serves this test
  // alone; parse_text and the error get the text as written.
  if (utf::trim_white_space(*s).empty()) return Value{};
  auto d = dates::parse_text(*s, a.zone());
  if (!d) return fail(invalid_date_at(a, 0, std::move(*s)));
  return check_date(a.zone(), Value::of_date(std::move(*d)), a.call());
}

// Handlers shared by several entries tell them apart by the name they are passed, so a spelling
// here must match the one compared in the handler. The array size has to follow the entries: too
// small fails to compile, too large leaves blank entries at the end.
constexpr std::array<RuleEntry, 19> kDateRules{{
    {"now", rule_now},
    {"today", rule_now},
    {"minute", rule_part},
    {"hour", rule_part},
    {"day", rule_part},
    {"date", rule_part},
    {"week", rule_part},
    {"month", rule_part},
    {"year", rule_part},
    {"dateAdd", rule_add},
    {"dateSubtract", rule_add},
    {"dateBetween", rule_between},
    {"dateRange", rule_range},
    {"dateStart", rule_start_end},
    {"dateEnd", rule_start_end},
    {"timestamp", rule_timestamp},
    {"fromTimestamp", rule_from_timestamp},
    {"formatDate", rule_format_date},
    {"parseDate", rule_parse_date},
}};

}  // namespace

std::span<const RuleEntry> date_rules() { return kDateRules; }

}  // namespace plumwick::formula::builtins
