/*
 * Exercises reading a date with its zone, formatting it by pattern, writing it out as long text
 * and building ranges. Most cases go through one helper that turns day, time and zone into a
 * ZonedTime.
 */
#include "engine/db/formula/zoned.h"

#include <gtest/gtest.h>

namespace plumwick::formula::zoned {
namespace {

// A null time leaves the time unset. The result of read is dereferenced directly, so the day
// passed in must be readable.
ZonedTime at(const char* day, const char* time, const char* zone) {
  DateValue d;
  d.start = day;
  if (time) d.time = time;
  return *read(d.start, d.time, d, zone);
}

TEST(ZonedTime, ResolvesGapsAndOverlaps) {
  // A skipped time moves forward to 03:00; a repeated one takes the earlier
  // instant (UTC-4).
  const ZonedTime gap = at("2024-03-10", "02:30", "America/New_York");
  EXPECT_EQ(format_date(gap, "HH:mm Z"), "03:00 -04:00");
  const ZonedTime overlap = at("2024-11-03", "01:30", "America/New_York");
  EXPECT_EQ(format_date(overlap, "HH:mm Z"), "01:30 -04:00");
  // 02:30 occurs twice that night in Madrid; +0200 is summer time, the earlier of the two.
  EXPECT_EQ(format_date(at("2024-10-27", "02:30", "Europe/Madrid"), "HH:mm ZZ"), "02:30 +0200");
  // A time whose third character is not ':' reads as midnight.
  EXPECT_EQ(format_date(at("2024-05-01", "9:30", "UTC"), "HH:mm"), "00:00");
}

TEST(ZonedTime, PatternTokens) {
  // This Sunday belongs to ISO week 53 of the previous year, so W gives 53 while YYYY gives 2021.
  // Just after midnight, h shows 12, k shows 24 and H shows 0.
  const ZonedTime t = at("2021-01-03", "00:05:07.042", "UTC");
  struct Case {
    const char* pattern;
    const char* want;
  } cases[] = {
      {"[Week] W, YYYY", "Week 53, 2021"},
      {"YYYY YY Q MMMM MMM MM M", "2021 21 1 January Jan 01 1"},
      {"Do DDDD DDD DD D", "3rd 003 3 03 3"},
      {"dddd ddd dd d E", "Sunday Sun Su 0 7"},
      {"HH H hh h kk k mm m ss s SSS A a", "00 0 12 12 24 24 05 5 07 7 042 AM am"},
      {"WW ww w X", "53 53 53 1609632307"},
      {"x", "1609632307042"},
      {"LT|LTS|L|LL", "12:05 AM|12:05:07 AM|01/03/2021|January 3, 2021"},
      {"LLLL", "Sunday, January 3, 2021 12:05 AM"},
      {"MMMMM [Do", "January1 [3rd"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_date(t, c.pattern), c.want) << c.pattern;
  EXPECT_EQ(format_date(at("2024-05-22", "13:00", "Asia/Kolkata"), "Do ZZ h A"), "22nd +0530 1 PM");
  // 11 takes "th" although it ends in 1.
  EXPECT_EQ(format_date(at("2024-05-11", "12:00", "UTC"), "Do Z"), "11th +00:00");
  EXPECT_EQ(format_date(at("0042-05-11", nullptr, "UTC"), "YYYY"), "0042");
}

TEST(ZonedTime, LongTextAndRanges) {
  DateValue d;
  d.start = "2024-05-06";
  EXPECT_EQ(long_text(d, "UTC"), "May 6, 2024");
  d.time = "14:30";
  d.end = "2024-05-07";
  EXPECT_EQ(long_text(d, "UTC"), "May 6, 2024 2:30 PM → May 7, 2024");
  // An unreadable end is dropped, while an unreadable start, below, is returned as it stands.
  d.end = "bad";
  EXPECT_EQ(long_text(d, "UTC"), "May 6, 2024 2:30 PM");
  d.start = "someday";
  EXPECT_EQ(long_text(d, "UTC"), "someday");

  DateValue a, b;
  a.start = "2024-05-01";
  b.start = "2024-05-10";
  auto r = date_range(a, b, "Europe/Madrid");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->start, "2024-05-01");
  EXPECT_EQ(r->end, "2024-05-10");
  EXPECT_FALSE(r->time);
  // The end is expressed in the start's zone.
  b.time = "23:30";
  b.tz = "America/New_York";
  // 23:30 in New York is 03:30 UTC on May 11, which is 05:30 in Madrid. With a time on the end,
  // the start gets an explicit 00:00 too.
  r = date_range(a, b, "Europe/Madrid");
  EXPECT_EQ(r->end, "2024-05-11");
  EXPECT_EQ(r->end_time, "05:30");
  EXPECT_EQ(r->time, "00:00");
  EXPECT_EQ(date_value_from_ms(0, "UTC").time, "00:00");
  // Seconds appear when they are not zero, and the remaining 500 ms are cut off.
  EXPECT_EQ(date_value_from_ms(1500, "UTC").time, "00:00:01");
}

}  // namespace
}  // namespace plumwick::formula::zoned
