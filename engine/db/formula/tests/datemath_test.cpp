/*
 * Checks the date arithmetic under the formula functions: reading unit words and date texts,
 * shifting dates, counting units between them and turning them into instants. Most tests loop over
 * a table of cases built with two small helpers, and pass the time zone with each call. The cases
 * concentrate on month ends, daylight-saving changes, truncation and input that cannot be read or
 * represented.
 */
#include "engine/db/formula/datemath.h"

#include <gtest/gtest.h>

#include <string>

namespace plumwick::formula::dates {
namespace datemath_test {

// Without a time the value is a whole day, which the tests treat differently from a day at 00:00.
DateValue day(std::string start, std::optional<std::string> time = std::nullopt) {
  DateValue d;
  d.start = std::move(start);
  d.time = std::move(time);
  return d;
}

// Makes a range of whole days; a test that needs clock times sets time and end_time afterwards.
DateValue range(std::string start, std::string end) {
  DateValue d = day(std::move(start));
  d.end = std::move(end);
  return d;
}

// Letter case carries meaning, as M is months and m is minutes, so words cannot be lower-cased
// before lookup. Trimming also covers the no-break space and the ideographic space.
TEST(DateUnits, WordsAreExactButTrimmed) {
  struct Case {
    const char* word;
    std::optional<Unit> want;
  } cases[] = {{"days", Unit::days},   {"day", Unit::days},          {"d", Unit::days},   {" d ", Unit::days},
               {"Days", std::nullopt}, {"D", std::nullopt},          {"M", Unit::months}, {"m", Unit::minutes},
               {"Q", Unit::quarters},  {"q", std::nullopt},          {"ms", Unit::milliseconds},
               {"mins", std::nullopt}, {"\u00A0y\u3000", Unit::years}, {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_unit(c.word), c.want) << c.word;
}

TEST(DateShift, CalendarAndClockUnits) {
  struct Case {
    DateValue in;
    // Days drop the fraction towards zero, so 1.9 moves one day forward and -1.9 one day back.
    // Hours keep it, so 1.5 turns 10:00 into 11:30.
    double amount;
    Unit unit;
    // The zone matters around clock changes. In Madrid 02:30 on 30 March is 01:30 UTC; 24 hours
    // later it is again 01:30 UTC, but the local clock, now two hours ahead, shows 03:30. In New
    // York 02:30 on 10 March does not exist, and the result is 03:00, the first time after the
    // gap.
    const char* zone;
    DateValue want;
  } cases[] = {
      {day("2024-01-31"), 1, Unit::months, "UTC", day("2024-02-29")},
      {day("2024-02-29"), 1, Unit::years, "UTC", day("2025-02-28")},
      {day("2024-05-01"), 3, Unit::days, "UTC", day("2024-05-04")},
      {day("2024-05-01"), 2, Unit::hours, "UTC", day("2024-05-01", "02:00")},
      {day("2024-05-01"), 1.9, Unit::days, "UTC", day("2024-05-02")},
      {day("2024-05-01"), -1.9, Unit::days, "UTC", day("2024-04-30")},
      {day("2024-05-01", "10:00"), 1.5, Unit::hours, "UTC", day("2024-05-01", "11:30")},
      {day("2024-05-01", "10:00"), 1, Unit::quarters, "UTC", day("2024-08-01", "10:00")},
      {day("2024-05-01", "10:00"), 2, Unit::weeks, "UTC", day("2024-05-15", "10:00")},
      {day("2024-05-01", "10:00"), 30, Unit::seconds, "UTC", day("2024-05-01", "10:00:30")},
      // Across the spring change a day keeps the wall clock; 24 hours do not.
      {day("2024-03-30", "01:30"), 1, Unit::days, "Europe/Madrid", day("2024-03-31", "01:30")},
      {day("2024-03-30", "02:30"), 24, Unit::hours, "Europe/Madrid", day("2024-03-31", "03:30")},
      {day("2024-03-09", "02:30"), 1, Unit::days, "America/New_York", day("2024-03-10", "03:00")},
  };
  for (const auto& c : cases) {
    auto got = shift(c.in, c.amount, c.unit, c.zone);
    ASSERT_TRUE(got) << c.in.start;
    EXPECT_EQ(*got, c.want) << c.in.start << " " << c.amount;
  }
  // A range moves as a whole and keeps its zone name.
  DateValue r = range("2024-01-31", "2024-02-10");
  // The record's zone differs from the one passed in, to show that it survives the shift. Both
  // ends move by a month: January 31 is held to February 29, and February 10 becomes March 10.
  r.tz = "Europe/Madrid";
  DateValue want = range("2024-02-29", "2024-03-10");
  want.tz = "Europe/Madrid";
  EXPECT_EQ(shift(r, 1, Unit::months, "UTC"), want);
  // Unreadable records and results outside the calendar are errors, not crashes.
  EXPECT_EQ(shift(day("2024-13-01"), 1, Unit::days, "UTC").error().args, std::vector<std::string>{"2024-13-01"});
  // An amount like 1e300 does not fit a 64-bit integer, so it has to be refused before conversion.
  // The 9e15 years below do fit, and must be caught by the range of the calendar.
  EXPECT_EQ(shift(day("2024-01-01"), 1e300, Unit::days, "UTC").error().code, "invalid_date");
  EXPECT_EQ(shift(day("2024-01-01"), -1e300, Unit::milliseconds, "UTC").error().code, "invalid_date");
  EXPECT_EQ(shift(day("2024-01-01"), 9e15, Unit::years, "UTC").error().code, "invalid_date");
}

// The result is the first date minus the second, so it is positive when the first is later. Only
// completed units count: from January 31 to February 29 no month is complete, and 23 hours are 0
// days. Swapping the dates flips the sign only, as truncation goes towards zero.
TEST(DateBetween, WholeUnitsTruncated) {
  struct Case {
    DateValue a, b;
    Unit unit;
    std::int64_t want;
  } cases[] = {
      {day("2024-02-29"), day("2024-01-31"), Unit::months, 0},
      {day("2024-03-31"), day("2024-02-29"), Unit::months, 1},
      {day("2024-03-10"), day("2024-03-01"), Unit::days, 9},
      {day("2024-03-01"), day("2024-03-10"), Unit::days, -9},
      {day("2024-05-02", "10:00"), day("2024-05-01", "11:00"), Unit::days, 0},
      {day("2024-05-02", "10:00"), day("2024-05-01", "11:00"), Unit::hours, 23},
      {day("2024-05-01", "11:00"), day("2024-05-02", "10:00"), Unit::hours, -23},
      {day("2026-05-01"), day("2024-05-02"), Unit::years, 1},
      {day("2024-05-02"), day("2026-05-01"), Unit::years, -1},
      {day("2024-05-22"), day("2024-05-01"), Unit::weeks, 3},
      {day("2024-11-01"), day("2024-05-01"), Unit::quarters, 2},
  };
  for (const auto& c : cases) {
    auto got = between(c.a, c.b, c.unit, "Europe/Madrid");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want) << c.a.start << " " << c.b.start;
  }
  EXPECT_EQ(between(day("x"), day("2024-01-01"), Unit::days, "UTC").error().code, "invalid_date");
}

// A text with an offset is an instant and is converted to the zone: 23:30 at -05:00 is 04:30 UTC
// the next day, hence 06:30 on May 7 in Madrid. A text without an offset is already local and
// keeps its clock time, unless that falls in a gap. Seconds of zero are left out of the stored
// time, and fractions are dropped.
TEST(DateText, ReadsDaysLocalTimesAndOffsets) {
  struct Case {
    const char* text;
    const char* zone;
    std::optional<DateValue> want;
  } cases[] = {
      {"2024-05-06", "UTC", day("2024-05-06")},
      {"  2024-05-06 ", "America/New_York", day("2024-05-06")},
      {"2024-05-06 14:30", "Europe/Madrid", day("2024-05-06", "14:30")},
      {"2024-05-06T14:30:00", "Europe/Madrid", day("2024-05-06", "14:30")},
      {"2024-05-06T14:30:15.250", "UTC", day("2024-05-06", "14:30:15")},
      {"2024-05-06T14:30:00Z", "Europe/Madrid", day("2024-05-06", "16:30")},
      {"2024-05-06T14:30+02:00", "UTC", day("2024-05-06", "12:30")},
      {"2024-05-06T23:30:00-05:00", "Europe/Madrid", day("2024-05-07", "06:30")},
      {"2024-03-10 02:30", "America/New_York", day("2024-03-10", "03:00")},
      {"06/05/2024", "UTC", std::nullopt},
      {"2024-13-01", "UTC", std::nullopt},
      {"2024-05-06T25:00", "UTC", std::nullopt},
      {"", "UTC", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_text(c.text, c.zone), c.want) << c.text;
}

TEST(DateInstants, StartEndAndTimestamps) {
  DateValue r = range("2024-05-01", "2024-05-03");
  r.time = "10:00";
  r.end_time = "12:00";
  EXPECT_EQ(timestamp(day("1970-01-02"), "UTC"), 86'400'000);
  // Madrid was one hour ahead of UTC, so its midnight came 3,600,000 ms before the epoch.
  EXPECT_EQ(timestamp(day("1970-01-01"), "Europe/Madrid"), -3'600'000);
  // An unreadable date gives 0, the same number as the epoch, so this result alone does not tell a
  // caller that reading failed.
  EXPECT_EQ(timestamp(day("bad"), "UTC"), 0);
  EXPECT_EQ(end_ms(day("1969-12-31"), "UTC"), -86'400'000);
  // From May 1 10:00 to May 3 12:00 is two days and two hours.
  EXPECT_EQ(end_ms(r, "UTC") - timestamp(r, "UTC"), 2 * 86'400'000 + 2 * 3'600'000);
  // A record naming a known zone is read there; an unknown name is ignored.
  DateValue ny = day("2024-05-01", "23:30");
  ny.tz = "America/New_York";
  EXPECT_EQ(db::dates::zone_name(start_instant(ny, "Europe/Madrid")->zone), "America/New_York");
  // Zone names are matched with their letter case, so this spelling is unknown and the zone passed
  // in applies.
  ny.tz = "america/new_york";
  EXPECT_EQ(db::dates::zone_name(start_instant(ny, "Europe/Madrid")->zone), "Europe/Madrid");
  EXPECT_EQ(db::dates::start_form(r), [&] {
    DateValue s = day("2024-05-01", "10:00");
    return s;
  }());
  // The end and its time become the start of a new single date; a date without an end comes back
  // as it is.
  EXPECT_EQ(end_only(r), day("2024-05-03", "12:00"));
  EXPECT_EQ(end_only(day("2024-05-01")), day("2024-05-01"));
  EXPECT_FALSE(from_ms(std::numeric_limits<std::int64_t>::max(), "UTC"));
  EXPECT_EQ(db::dates::local_ms(*from_ms(0, "UTC")), 0);
}

}  // namespace datemath_test
}  // namespace plumwick::formula::dates
