/*
 * Checks zone lookup, the step from local day and time to an instant, pattern formatting, date
 * arithmetic, and ranges with their text. Most tests build a zoned date with at() or read_at(),
 * apply one operation and compare the outcome as a formatted string, so a fault in format_date can
 * show up in tests of other functions too. The LocalZone test changes the TZ variable of the whole
 * process and relies on TzVariable to put it back; the other tests name their zones, so their
 * results don't depend on the machine's setting.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>
#include <optional>
#include <string>

#include "engine/db/dates.h"

namespace plumwick::db::dates {
namespace dates_test {

// Sets TZ for one test and puts the old value back.
class TzVariable {
 public:
  // Copies the value at once, because the pointer from getenv may become invalid when set()
  // changes the variable.
  TzVariable() {
    if (const char* v = std::getenv("TZ")) old_ = v;
  }
  // Being a destructor, it also runs when an assertion ends the test early. A variable that wasn't
  // set before is removed again, which differs from setting it to an empty text.
  ~TzVariable() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
  }
  // The last argument 1 makes setenv replace an existing value; with 0 the second call in a test
  // would change nothing.
  void set(const char* value) { ::setenv("TZ", value, 1); }

 private:
  // Empty when TZ was not set at construction.
  std::optional<std::string> old_;
};

// The variable changes several times within one test, so the zone has to be read from it on each
// call; a name remembered from the first call would fail the second case. A leading ':' is
// dropped, and a name that is no zone gives "UTC".
TEST(LocalZone, TheTzVariableNamesTheMachinesZone) {
  TzVariable tz;
  struct Case {
    const char* tz;
    const char* want;
  } cases[] = {{"Europe/Madrid", "Europe/Madrid"}, {":America/New_York", "America/New_York"}, {"Nowhere/Atlantis", "UTC"}};
  for (const auto& c : cases) {
    tz.set(c.tz);
    EXPECT_EQ(local_zone_name(), c.want) << c.tz;
  }
  // The empty zone name is that zone: 20:00 UTC is the next day in Tokyo.
  tz.set("Asia/Tokyo");
  EXPECT_EQ(local_day(72'000'000, ""), (CivilDay{1970, 1, 2}));
  EXPECT_EQ(local_day(72'000'000, "UTC"), (CivilDay{1970, 1, 1}));
  // A zone by name: the machine's for the empty name, UTC for no zone's name.
  EXPECT_EQ(zone_name(zone_for("")), "Asia/Tokyo");
  EXPECT_EQ(zone_name(zone_for("Europe/Madrid")), "Europe/Madrid");
  EXPECT_EQ(zone_name(zone_for("Nowhere/Atlantis")), "UTC");
}

}  // namespace dates_test
}  // namespace plumwick::db::dates

namespace plumwick::db::dates {
namespace dates_test {

// Dereferences the lookup directly, so it may be used only with names that zone_named finds.
Zone zone(const char* name) { return *zone_named(name); }

DateValue day(const char* start, std::optional<std::string> end = std::nullopt,
              std::optional<std::string> time = std::nullopt, std::optional<std::string> end_time = std::nullopt) {
  return DateValue{start, std::move(end), std::move(time), std::move(end_time), std::nullopt};
}

// The empty DateValue carries no zone of its own, so the named zone applies. Inside this function
// the parameter zone_name hides the function of that name.
ZonedDateTime at(const char* d, const char* time, const char* zone_name) {
  auto t = parse_date_text(d, std::string(time), DateValue{}, zone(zone_name));
  EXPECT_TRUE(t.has_value()) << d;
  return *t;
}

// Lookup is by exact name and respects case. Aliases such as "PRC" count as zones, while other
// entries of a system's zone directory, such as "localtime" or names under "posix/", do not.
TEST(ZoneTable, ExactNamesOnly) {
  EXPECT_TRUE(zone_named("PRC"));
  EXPECT_TRUE(zone_named("GMT"));
  EXPECT_TRUE(zone_named("America/New_York"));
  for (const char* bad : {"america/new_york", "posix/Europe/Madrid", "right/UTC", "localtime", "posixrules", "", "Factory"})
    EXPECT_FALSE(zone_named(bad)) << bad;
  EXPECT_EQ(zone_name(zone("Asia/Kolkata")), "Asia/Kolkata");
  // A tz that names no zone falls back to the caller's zone.
  DateValue odd = day("2024-01-01");
  odd.tz = "europe/madrid";
  EXPECT_EQ(start_ms(odd, zone("UTC")), 1'704'067'200'000);
  odd.tz = "Europe/Madrid";
  // Midnight in Madrid comes one hour before midnight UTC in winter, hence the 3'600'000 ms less
  // than with the fallback zone above.
  EXPECT_EQ(start_ms(odd, zone("UTC")), 1'704'067'200'000 - 3'600'000);
}

TEST(ResolveLocal, GapsStepForwardAndRepeatsTakeTheEarlierInstant) {
  const ZonedDateTime gap = at("2024-03-10", "02:30", "America/New_York");
  EXPECT_EQ(format_date(gap, "HH:mm Z"), "03:00 -04:00");
  // 01:30 happens twice on this day, first at -04:00 and an hour later at -05:00; the offset shows
  // that the first was taken.
  const ZonedDateTime repeat = at("2024-11-03", "01:30", "America/New_York");
  EXPECT_EQ(format_date(repeat, "HH:mm Z"), "01:30 -04:00");
  const ZonedDateTime madrid = at("2024-03-31", "02:15", "Europe/Madrid");
  EXPECT_EQ(format_date(madrid, "HH:mm ZZ"), "03:15 +0200");
  // A day with no usable time reads as midnight; a bad day is an error.
  EXPECT_EQ(to_ms(at("2024-01-01", "9:30", "UTC")), 1'704'067'200'000);
  // An hour out of range is treated like an unusable time and gives midnight, so it raises no
  // error here, unlike a bad day.
  EXPECT_EQ(to_ms(at("2024-01-01", "25:00", "UTC")), 1'704'067'200'000);
  // Ten hours are 36'000'000 ms and 5.25 seconds add 5'250; a fraction with two digits counts as
  // hundredths.
  EXPECT_EQ(to_ms(at("2024-01-01", "10:00:05.25", "UTC")), 1'704'067'200'000 + 36'005'250);
  auto bad = parse_date_text("2024-1-1", std::nullopt, DateValue{}, zone("UTC"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "invalid_date");
  // The error carries the text as it was given, so a caller can show it. "2024-1-1" is refused
  // because month and day need two digits.
  EXPECT_EQ(bad.error().args, std::vector<std::string>{"2024-1-1"});
  EXPECT_FALSE(day_time_ms("2023-02-30", std::nullopt, zone("UTC")));
}

// Where tokens overlap, the longest is taken first: "MMMMM" is MMMM followed by M, giving
// "January1". Text in brackets is copied, and characters that form no token stay as they are.
TEST(FormatDate, EveryToken) {
  // Sunday 2021-01-03 14:05:09.042 in Asia/Kolkata.
  const ZonedDateTime t = at("2021-01-03", "14:05:09.042", "Asia/Kolkata");
  struct Case {
    const char* pattern;
    const char* want;
  } cases[] = {
      {"YYYY YY Q", "2021 21 1"},
      {"MMMM MMM MM M", "January Jan 01 1"},
      {"Do DDDD DDD DD D", "3rd 003 3 03 3"},
      {"dddd ddd dd d E", "Sunday Sun Su 0 7"},
      {"HH H hh h kk k", "14 14 02 2 14 14"},
      {"mm m ss s SSS A a", "05 5 09 9 042 PM pm"},
      {"WW W ww w", "53 53 53 53"},
      {"X x", "1609662909 1609662909042"},
      {"ZZ Z", "+0530 +05:30"},
      {"[Week] W, YYYY", "Week 53, 2021"},
      {"[uncl", "[uncl"},
      {"MMMMM", "January1"},
      {"LLLL", "Sunday, January 3, 2021 2:05 PM"},
      {"LLL|LL|LTS|LT|L", "January 3, 2021 2:05 PM|January 3, 2021|2:05:09 PM|2:05 PM|01/03/2021"},
      {"x=q!", "1609662909042=q!"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_date(t, c.pattern), c.want) << c.pattern;

  // Edge cases by value: 11th and 12th take "th" although 22nd takes "nd", and the hour after
  // midnight is 12 for h and 24 for k. The year -1 gives YY 99, and half a second before 1970
  // gives X -1 because seconds round down.
  struct Small {
    const char* day;
    const char* time;
    const char* pattern;
    const char* want;
  } small[] = {
      {"2024-05-22", "00:05", "Do h:mm A", "22nd 12:05 AM"},
      {"2024-05-11", "00:30", "Do k kk", "11th 24 24"},
      {"2024-05-12", "12:00", "Do hh A", "12th 12 PM"},
      {"2024-12-31", "11:59", "DDDD a", "366 am"},
      {"0042-01-01", "00:00", "YYYY YY", "0042 42"},
      {"-001-06-01", "00:00", "YYYY YY", "-001 99"},
      {"1969-12-31", "23:59:59.5", "X x", "-1 -500"},
  };
  for (const auto& c : small) EXPECT_EQ(format_date(at(c.day, c.time, "UTC"), c.pattern), c.want) << c.day;
  EXPECT_EQ(format_date(at("2024-01-01", "00:00", "UTC"), "Z"), "+00:00");
  EXPECT_EQ(format_date(at("2024-01-01", "00:00", "America/New_York"), "ZZ"), "-0500");
}

TEST(AddAmount, CalendarUnitsClampAndTimeUnitsMoveTheInstant) {
  struct Case {
    const char* day;
    const char* time;
    Unit unit;
    double amount;
    const char* want;  // local "YYYY-MM-DD HH:mm:ss"
  } cases[] = {
      {"2024-01-31", "10:00", Unit::months, 1, "2024-02-29 10:00:00"},
      {"2024-02-29", "10:00", Unit::years, 1, "2025-02-28 10:00:00"},
      {"2024-03-31", "10:00", Unit::months, -1, "2024-02-29 10:00:00"},
      {"2024-01-31", "10:00", Unit::quarters, 1, "2024-04-30 10:00:00"},
      {"2024-01-01", "10:00", Unit::days, 1.9, "2024-01-02 10:00:00"},
      {"2024-01-01", "10:00", Unit::days, -1.9, "2023-12-31 10:00:00"},
      {"2024-01-01", "10:00", Unit::weeks, 2, "2024-01-15 10:00:00"},
      {"2024-01-01", "10:00", Unit::hours, 1.5, "2024-01-01 11:30:00"},
      {"2024-01-01", "10:00", Unit::minutes, -90, "2024-01-01 08:30:00"},
      {"2024-01-01", "10:00", Unit::seconds, 0.25, "2024-01-01 10:00:00"},
      {"2024-01-01", "10:00", Unit::milliseconds, 1500, "2024-01-01 10:00:01"},
      {"2024-01-01", "10:00", Unit::days, std::nan(""), "2024-01-01 10:00:00"},
      {"2024-01-01", "10:00", Unit::years, 1e300, "2024-01-01 10:00:00"},
      {"2024-01-01", "10:00", Unit::days, -1e18, "2024-01-01 10:00:00"},
      {"2024-01-01", "10:00", Unit::hours, 1e300, "2024-01-01 10:00:00"},
  };
  for (const auto& c : cases) {
    const ZonedDateTime t = at(c.day, c.time, "UTC");
    EXPECT_EQ(format_date(add_amount(c.unit, c.amount, t), "YYYY-MM-DD HH:mm:ss"), c.want) << c.day << " " << c.amount;
    // The checked shift gives the same date, or none where the plain one
    // leaves a date beyond the calendar unchanged.
    const auto checked = add_amount_checked(c.unit, c.amount, t);
    // The amounts too large for the calendar are the ones of 1e18 or more in size. The comparison
    // is false for NaN, so the checked form must return a value for that row, the unchanged date.
    const bool beyond = std::fabs(c.amount) >= 1e18;
    EXPECT_EQ(checked.has_value(), !beyond) << c.day << " " << c.amount;
    if (checked) {
      EXPECT_EQ(*checked, add_amount(c.unit, c.amount, t)) << c.day << " " << c.amount;
    }
  }
  // The ends of the calendar. A day after 30 December 32767 is refused while an hour back is fine,
  // and a month before January -32767 has no year to land in.
  const ZonedDateTime last = resolve_local(LocalDateTime{CivilDay{32767, 12, 30}, {}}, zone("UTC"));
  EXPECT_FALSE(add_amount_checked(Unit::days, 1, last));
  EXPECT_TRUE(add_amount_checked(Unit::hours, -1, last));
  const ZonedDateTime first = resolve_local(LocalDateTime{CivilDay{-32767, 1, 1}, {}}, zone("UTC"));
  EXPECT_FALSE(add_amount_checked(Unit::months, -1, first));

  // Days keep the clock time across a daylight-saving change; hours keep the
  // elapsed time.
  const ZonedDateTime before = at("2024-03-09", "12:00", "America/New_York");
  // Clocks go forward on 10 March in New York, so that day lacks an hour: noon plus one day is
  // noon again, but noon plus 24 hours is 13:00.
  EXPECT_EQ(format_date(add_amount(Unit::days, 1, before), "DD HH:mm"), "10 12:00");
  EXPECT_EQ(format_date(add_amount(Unit::hours, 24, before), "DD HH:mm"), "10 13:00");
  // A month that lands in a gap moves on.
  EXPECT_EQ(format_date(add_amount(Unit::months, 1, at("2024-02-10", "02:30", "America/New_York")), "MM-DD HH:mm"),
            "03-10 03:00");
  // Half a millisecond plus one is 1.5 ms, and SSS cuts the rest instead of rounding up to "002".
  EXPECT_EQ(format_date(add_amount(Unit::milliseconds, 1, at("2024-01-01", "00:00:00.0005", "UTC")), "SSS"), "001");
}

// day_text counts the minus sign in the four places of the year, so -44 is "-044"; signed_day_text
// pads to four digits after the sign, "-0044". From -1200 on the two agree.
TEST(DayText, NegativeYears) {
  struct Case {
    CivilDay day;
    const char* plain;
    const char* is_signed;
  } cases[] = {{{2024, 3, 5}, "2024-03-05", "2024-03-05"},
               {{42, 1, 1}, "0042-01-01", "0042-01-01"},
               {{-44, 3, 15}, "-044-03-15", "-0044-03-15"},
               {{-1200, 1, 1}, "-1200-01-01", "-1200-01-01"}};
  for (const auto& c : cases) {
    EXPECT_EQ(day_text(c.day), c.plain);
    EXPECT_EQ(signed_day_text(c.day), c.is_signed);
  }
}

TEST(DateValues, RangesEndsAndLongText) {
  const Zone utc = zone("UTC");
  const Zone ny = zone("America/New_York");
  DateValue a = day("2024-03-01", std::nullopt, "09:30");
  a.tz = "Europe/Madrid";
  DateValue b = day("2024-03-05");
  b.tz = "Asia/Tokyo";
  // The result is written in the start's zone, so the end is converted: midnight on 5 March in
  // Tokyo is 15:00 UTC on the 4th. The end then has a time, although its date was given without
  // one.
  auto r = date_range(a, b, utc);
  ASSERT_TRUE(r);
  // Midnight in Tokyo is 16:00 the day before in Madrid.
  EXPECT_EQ(*r, (DateValue{"2024-03-01", "2024-03-04", "09:30", "16:00", "Europe/Madrid"}));
  auto plain = date_range(day("2024-03-01"), day("2024-03-02"), utc);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, (DateValue{"2024-03-01", "2024-03-02", std::nullopt, std::nullopt, std::nullopt}));
  auto bad = date_range(day("2024-03-01"), day("nope"), utc);
  ASSERT_FALSE(bad);
  // The text in the error is that of the end, the part that couldn't be read.
  EXPECT_EQ(bad.error().args, std::vector<std::string>{"nope"});

  // An end without a time runs to the last millisecond of its day, 86'400'000 less one. With an
  // end time it is that instant: one day plus six hours is 108'000'000.
  EXPECT_EQ(end_ms(day("1970-01-01"), utc), 86'399'999);
  EXPECT_EQ(end_ms(DateValue{"1970-01-01", "1970-01-02", std::nullopt, "06:00", std::nullopt}, utc), 108'000'000);
  EXPECT_EQ(end_ms(day("bad"), utc), 86'399'999);
  EXPECT_EQ(end_ms(day("bad", std::nullopt, "10:00"), utc), 0);
  EXPECT_EQ(end_form(DateValue{"2024-01-01", "2024-01-03", "10:00", std::nullopt, "UTC"}),
            (DateValue{"2024-01-03", std::nullopt, "10:00", std::nullopt, "UTC"}));
  // The half second is dropped, because the time is written in whole seconds.
  EXPECT_EQ(date_value_from_ms(1'700'000'000'500, ny),
            (DateValue{"2023-11-14", std::nullopt, "17:13:20", std::nullopt, std::nullopt}));
  // An instant outside the calendar is read as instant 0, which is 19:00 on the last day of 1969
  // in New York.
  EXPECT_EQ(date_value_from_ms(std::numeric_limits<std::int64_t>::min(), ny),
            (DateValue{"1969-12-31", std::nullopt, "19:00", std::nullopt, std::nullopt}));

  // Two kinds of bad input differ: an unreadable start makes the text come back as it stands,
  // while an unreadable end is left out and the start still shown. Each side shows a time only if
  // it has one of its own.
  struct Case {
    DateValue v;
    const char* want;
  } cases[] = {
      {day("2024-03-01"), "March 1, 2024"},
      {day("2024-03-01", std::nullopt, "18:05"), "March 1, 2024 6:05 PM"},
      {day("2024-03-01", "2024-03-02", "09:30"), "March 1, 2024 9:30 AM \u2192 March 2, 2024"},
      {day("2024-03-01", "2024-03-02", std::nullopt, "10:00"), "March 1, 2024 \u2192 March 2, 2024 10:00 AM"},
      {day("2023-02-30"), "2023-02-30"},
      {day("2024-03-01", "2023-02-3x"), "March 1, 2024"},
  };
  for (const auto& c : cases) EXPECT_EQ(long_text(c.v, utc), c.want) << c.want;
  EXPECT_EQ(int_text(-42), "-42");
}

// Unlike at(), takes a null time for a date without one, and passes the filled DateValue along as
// well. The day has to be valid, since the result is dereferenced directly.
ZonedDateTime read_at(const char* day, const char* time, const char* zone_name) {
  DateValue d;
  d.start = day;
  if (time) d.time = time;
  return *parse_date_text(d.start, d.time, d, zone(zone_name));
}

TEST(ZonedDates, ResolvesGapsAndOverlaps) {
  // A skipped time moves forward to 03:00; a repeated one takes the earlier
  // instant (UTC-4).
  const ZonedDateTime gap = read_at("2024-03-10", "02:30", "America/New_York");
  EXPECT_EQ(format_date(gap, "HH:mm Z"), "03:00 -04:00");
  const ZonedDateTime overlap = read_at("2024-11-03", "01:30", "America/New_York");
  EXPECT_EQ(format_date(overlap, "HH:mm Z"), "01:30 -04:00");
  // The repeated hour in Madrid: +0200 is still summer time, the earlier of the two instants.
  EXPECT_EQ(format_date(read_at("2024-10-27", "02:30", "Europe/Madrid"), "HH:mm ZZ"), "02:30 +0200");
  // A time whose third character is not ':' reads as midnight.
  EXPECT_EQ(format_date(read_at("2024-05-01", "9:30", "UTC"), "HH:mm"), "00:00");
}

// The time just after midnight shows how the hour tokens part: H gives 0, h gives 12 and k gives
// 24. An opening bracket without a closing one is plain text, and what follows it is still read as
// tokens.
TEST(ZonedDates, PatternTokens) {
  const ZonedDateTime t = read_at("2021-01-03", "00:05:07.042", "UTC");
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
  EXPECT_EQ(format_date(read_at("2024-05-22", "13:00", "Asia/Kolkata"), "Do ZZ h A"), "22nd +0530 1 PM");
  EXPECT_EQ(format_date(read_at("2024-05-11", "12:00", "UTC"), "Do Z"), "11th +00:00");
  EXPECT_EQ(format_date(read_at("0042-05-11", nullptr, "UTC"), "YYYY"), "0042");
}

// The same DateValue is changed step by step, so each expectation builds on the assignments before
// it; moving one changes what the later ones see.
TEST(ZonedDates, LongTextAndRanges) {
  DateValue d;
  d.start = "2024-05-06";
  EXPECT_EQ(long_text(d, zone("UTC")), "May 6, 2024");
  d.time = "14:30";
  d.end = "2024-05-07";
  EXPECT_EQ(long_text(d, zone("UTC")), "May 6, 2024 2:30 PM → May 7, 2024");
  d.end = "bad";
  EXPECT_EQ(long_text(d, zone("UTC")), "May 6, 2024 2:30 PM");
  d.start = "someday";
  EXPECT_EQ(long_text(d, zone("UTC")), "someday");

  DateValue a, b;
  a.start = "2024-05-01";
  b.start = "2024-05-10";
  auto r = date_range(a, b, zone("Europe/Madrid"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->start, "2024-05-01");
  EXPECT_EQ(r->end, "2024-05-10");
  // Neither date has a time, so the range has none either; compare the start's "00:00" once the
  // end gets a time below.
  EXPECT_FALSE(r->time);
  // The end is expressed in the start's zone.
  b.time = "23:30";
  b.tz = "America/New_York";
  r = date_range(a, b, zone("Europe/Madrid"));
  // 23:30 on 10 May in New York is 03:30 UTC on the 11th, and Madrid is two hours ahead of UTC in
  // May, which gives 05:30 on 11 May.
  EXPECT_EQ(r->end, "2024-05-11");
  EXPECT_EQ(r->end_time, "05:30");
  EXPECT_EQ(r->time, "00:00");
  EXPECT_EQ(date_value_from_ms(0, zone("UTC")).time, "00:00");
  // Seconds are written only when they aren't zero, so instant 0 gives "00:00" and 1500 ms gives
  // "00:00:01".
  EXPECT_EQ(date_value_from_ms(1500, zone("UTC")).time, "00:00:01");
}

}  // namespace dates_test
}  // namespace plumwick::db::dates
