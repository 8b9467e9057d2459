/*
 * Feeds short strings to the CSV value readers and compares what comes back with values written
 * out by hand, in tables of cases where there are many. The readers of numbers, dates, times and
 * date cells return an optional, so an input that must be refused is listed with an empty one. The
 * date tests go from parts to whole: month names and compiled patterns, then a date with an
 * optional time and zone, then a cell with one date or a range. The tests share no state.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/io/csv_values.h"

namespace plumwick::io::csv {
namespace csv_values_test {

TEST(CsvParseNumber, Cases) {
  // The defaults describe a plain number, so a row names only what differs from that. The comma
  // flag is passed to parse_number and makes the comma the decimal sign: "1,5" is 1.5 with it,
  // while "12,34" is refused without it.
  struct Case {
    const char* in;
    bool comma;
    std::optional<double> value;
    const char* currency = nullptr;
    bool percent = false;
    bool grouped = false;
  };
  const auto no = std::nullopt;
  // A percent sign divides by 100, so "12,5 %" is 0.125. Parentheses and U+2212 negate just as a
  // hyphen does. No-break spaces (U+00A0, U+202F) group digits like plain ones. Currency codes are
  // read in capitals and returned in lower case, and "usd 5" is refused. A value beyond the range
  // of a double, such as 1e999, is refused and not returned as infinity.
  for (const Case& c : std::initializer_list<Case>{
           {"1,234.50", false, 1234.5, nullptr, false, true},
           {"1,234", false, 1234, nullptr, false, true},
           {"12,34", false, no},
           {"1.234.567", false, no},
           {"1'234'567.5", false, 1234567.5, nullptr, false, true},
           {"1.234.567,89", true, 1234567.89, nullptr, false, true},
           {"1,5", true, 1.5},
           {"1 234,5", true, 1234.5, nullptr, false, true},
           {"1.234 567", true, no},
           {"(1,234.50)", false, -1234.5, nullptr, false, true},
           {"50%", false, 0.5, nullptr, true},
           {"12,5 %", true, 0.125, nullptr, true},
           {"$5", false, 5, "usd"},
           {"5$", false, 5, "usd"},
           {"US$ 5", false, 5, "usd"},
           {"USD 5", false, 5, "usd"},
           {"5 USD", false, 5, "usd"},
           {"R$ 10", false, 10, "brl"},
           {"-$1,000", false, -1000, "usd", false, true},
           {"\u2212$1,000", false, -1000, "usd", false, true},
           {"€ 12,50", true, 12.5, "eur"},
           {"12 €", true, 12, "eur"},
           {"usd 5", false, no},
           {"5 CN¥", false, 5, "cny"},
           {"5 ¥", false, 5, "jpy"},
           {"+5", false, 5},
           {"+34 600 123 456", false, no},
           {"\u22125", false, -5},
           {"1e5", false, 100000},
           {"1,5e3", true, 1500},
           {"1e999", false, no},
           {"", false, no},
           {"   ", false, no},
           {"12345678901234567890123456789012345678901", false, no},
           {".5", false, no},
           {"1\u00A0234", false, 1234, nullptr, false, true},
           {"1\u202F234,5", true, 1234.5, nullptr, false, true},
           {"n/a", false, no},
       }) {
    const auto r = parse_number(c.in, c.comma);
    // Ends the test on a mismatch, because the lines below dereference both optionals.
    ASSERT_EQ(r.has_value(), c.value.has_value()) << c.in;
    if (!r) continue;
    EXPECT_DOUBLE_EQ(r->value, *c.value) << c.in;
    // A null currency becomes an empty optional first, as a std::string must not be built from a
    // null pointer.
    EXPECT_EQ(r->currency, c.currency ? std::optional<std::string>(c.currency) : std::nullopt) << c.in;
    EXPECT_EQ(r->percent, c.percent) << c.in;
    EXPECT_EQ(r->grouped, c.grouped) << c.in;
  }
}

TEST(CsvNamedDates, Languages) {
  struct Case {
    const char* lang;
    const char* in;
    std::optional<CivilDate> out;
  };
  // This day was a Tuesday, so the row that says Monday is refused: a weekday in the text must
  // agree with the date.
  const CivilDate march5{2024, 3, 5};
  for (const Case& c : std::initializer_list<Case>{
           {"en", "March 5, 2024", march5},
           {"en", "Mar 5, 2024", march5},
           {"en", "5 March 2024", march5},
           {"en", "5 Mar 2024", march5},
           {"en", "Tuesday, March 5, 2024", march5},
           {"en", "Monday, March 5, 2024", std::nullopt},
           {"es", "5 de marzo de 2024", march5},
           {"es", "martes, 5 de marzo de 2024", std::nullopt},
           {"de", "5. März 2024", march5},
           {"en", "5. März 2024", std::nullopt},
           {"no", "5. mars 2024", march5},
           {"fr", "5 janv. 2024", CivilDate{2024, 1, 5}},
           {"es", "5 sept 2024", CivilDate{2024, 9, 5}},
           {"en", "March 5, 202", std::nullopt},
           {"en", "March 32, 2024", std::nullopt},
           {"en", "February 30, 2024", std::nullopt},
           {"ca", "5 de març 2024", march5},
           {"xx", "March 5 2024", march5},
       }) {
    // Names are looked up by language, so "5. März 2024" matches under "de" and fails under "en".
    // Even "xx" reads an English month name.
    EXPECT_EQ(match_named_date(c.in, month_names(c.lang)), c.out) << c.lang << " " << c.in;
  }
  // German has twice the patterns of English. The three-letter "deu" gets only the 11, so it is
  // not taken for "de".
  EXPECT_EQ(month_names("en").size(), 11u);
  EXPECT_EQ(month_names("de").size(), 22u);
  EXPECT_EQ(month_names("deu").size(), 11u);
}

TEST(CsvNamedDates, PatternsAndReaders) {
  // The nine items are day, space, "de", space, month, comma with space, short weekday, space and
  // year. Quoted text stays an item of its own and does not merge with the spaces beside it.
  const DatePattern p = compile_date_pattern("d 'de' MMMM, EEE yyyy");
  using K = DateItem::Kind;
  // Must hold before the items are indexed, up to p[8].
  ASSERT_EQ(p.size(), 9u);
  EXPECT_EQ(p[0].kind, K::day);
  EXPECT_EQ(p[1].literal, U" ");
  EXPECT_EQ(p[2].literal, U"de");
  EXPECT_EQ(p[4].kind, K::month);
  EXPECT_EQ(p[5].literal, U", ");
  EXPECT_EQ(p[6].kind, K::short_weekday);
  EXPECT_EQ(p[8].kind, K::year);
  std::size_t pos = 0;
  // "jun" comes first in the list and also fits, yet index 1 is expected with five characters
  // consumed: the longest name wins, not the first.
  EXPECT_EQ(match_name(U"junio", pos, {U"jun", U"junio", U"jul"}), 1u);
  EXPECT_EQ(pos, 5u);
  pos = 0;
  EXPECT_EQ(read_digits(U"99999999999", pos, 1), std::nullopt);  // over 32 bits
  EXPECT_EQ(pos, 0u);
  // The last argument is the least number of digits, so three digits fail against 4 and pass
  // against 1. A failed read leaves pos where it was, which lets the next call start at 0 again.
  EXPECT_EQ(read_digits(U"123x", pos, 4), std::nullopt);
  EXPECT_EQ(read_digits(U"123x", pos, 1), 123u);
  EXPECT_EQ(pos, 3u);
}

// Order 1 reads "05/03/2024" day first, as 5 March, and order 2 month first, as 3 May. Dates that
// begin with the year read the same under both. The seconds count from midnight in the given zone.
struct DateCase {
  const char* in;
  DateOrder order;
  std::optional<CivilDate> date;
  std::optional<std::uint32_t> seconds = std::nullopt;
  const char* zone = "UTC";
};

TEST(CsvParseDateTime, Forms) {
  const auto none = std::nullopt;
  const auto hm = [](unsigned h, unsigned m) { return std::optional<std::uint32_t>(h * 3600 + m * 60); };
  const DatePatterns en = month_names("en");
  // A written offset is converted to the zone and can move the date: 23:30-05:00 is 04:30 UTC on
  // the next day. Madrid is one hour ahead of UTC in March, so 14:30Z becomes 15:30 there.
  // Two-digit years fall in the 2000s, even 99, and three-digit years are refused. Days must
  // exist, so 29 February passes in 2024 and fails in 2023.
  for (const DateCase& c : std::initializer_list<DateCase>{
           {"2024-03-05", 1, CivilDate{2024, 3, 5}},
           {"2024-03-05", 2, CivilDate{2024, 3, 5}},
           {"05/03/2024", 1, CivilDate{2024, 3, 5}},
           {"05/03/2024", 2, CivilDate{2024, 5, 3}},
           {"5.3.24", 1, CivilDate{2024, 3, 5}},
           {"5/3/99", 1, CivilDate{2099, 3, 5}},
           {"5/3/999", 1, none},
           {"31/04/2024", 1, none},
           {"29/02/2023", 1, none},
           {"29/02/2024", 1, CivilDate{2024, 2, 29}},
           {"2024-03-05 14:30", 1, CivilDate{2024, 3, 5}, hm(14, 30)},
           {"05/03/2024 14:30", 1, CivilDate{2024, 3, 5}, hm(14, 30)},
           {"05/03/2024 2:30 pm", 1, CivilDate{2024, 3, 5}, hm(14, 30)},
           {"05/03/2024 noon", 1, none},
           {"2024-03-05T14:30:00Z", 1, CivilDate{2024, 3, 5}, hm(15, 30), "Europe/Madrid"},
           {"2024-03-05 23:30-05:00", 1, CivilDate{2024, 3, 6}, hm(4, 30), "UTC"},
           {"2024-03-05T23:30+01:00", 1, CivilDate{2024, 3, 5}, hm(22, 30), "UTC"},
           {"March 5, 2024 at 3:30 PM", 1, CivilDate{2024, 3, 5}, hm(15, 30)},
           {"March 5, 2024 at noon", 1, none},
           {"05/03/2024, 14:30", 1, none},
           {"2024-13-01", 1, none},
           {"", 1, none},
           {"1234567890123456789012345678901234567890123456789012345678901", 1, none},
       }) {
    const auto r = parse_date_time(c.in, c.order, en, c.zone);
    ASSERT_EQ(r.has_value(), c.date.has_value()) << c.in;
    if (!r) continue;
    EXPECT_EQ(r->date, *c.date) << c.in;
    // Compared as optionals: a date without a time must come back without one, not as midnight.
    EXPECT_EQ(r->seconds, c.seconds) << c.in;
  }
}

TEST(CsvParseTime, Clock) {
  struct Case {
    const char* in;
    std::optional<std::uint32_t> out;
  };
  // With am or pm the hour must be 1 to 12, and 12 AM is hour 0, so "12:30 AM" is 1800 seconds.
  // Fractions of a second are dropped: "9:05:30.250" gives 32730.
  for (const Case& c : std::initializer_list<Case>{
           {"12:30 AM", 30 * 60},
           {"12:30 PM", 12 * 3600 + 30 * 60},
           {"1:05 p.m.", 13 * 3600 + 5 * 60},
           {"13:00 PM", std::nullopt},
           {"0:10 am", std::nullopt},
           {"24:00", std::nullopt},
           {"9:60", std::nullopt},
           {"9:05:30.250", 9 * 3600 + 5 * 60 + 30},
           {" 07:00 ", 7 * 3600},
       }) {
    EXPECT_EQ(parse_time(c.in), c.out) << c.in;
  }
  // The parts come back as text, in written order. Both separators must be the same, and a part
  // with too many digits fails the whole.
  EXPECT_EQ(parse_date_parts("1-2-3"), (std::array<std::string, 3>{"1", "2", "3"}));
  EXPECT_EQ(parse_date_parts("1-2/3"), std::nullopt);
  EXPECT_EQ(parse_date_parts("12345-1-1"), std::nullopt);
  EXPECT_EQ(parse_date_parts("1-123-1"), std::nullopt);
}

TEST(CsvParseDateCell, Ranges) {
  const DatePatterns en = month_names("en");
  // The two ends keep their written order even when the second is earlier, and the spaces around
  // them are dropped.
  const auto r = parse_date_cell(" 2024-03-05 → 2024-03-01 ", 1, en, "UTC");
  ASSERT_TRUE(r && r->second);
  EXPECT_EQ(r->first.date, (CivilDate{2024, 3, 5}));
  EXPECT_EQ(r->second->date, (CivilDate{2024, 3, 1}));
  // An unreadable second half refuses the whole cell; the first date is not returned alone.
  EXPECT_FALSE(parse_date_cell("2024-03-05 → soon", 1, en, "UTC"));
  const auto one = parse_date_cell("2024-03-05", 1, en, "UTC");
  ASSERT_TRUE(one);
  EXPECT_FALSE(one->second);
}

TEST(CsvDateText, Forms) {
  // Years are padded to four digits, and one outside 0 to 9999 carries a sign.
  EXPECT_EQ(date_text({2024, 3, 5}), "2024-03-05");
  EXPECT_EQ(date_text({12024, 3, 5}), "+12024-03-05");
  EXPECT_EQ(date_text({-1, 3, 5}), "-0001-03-05");
  // Seconds are cut off, not rounded, so 14:30:59 stays 14:30.
  EXPECT_EQ(time_text(14 * 3600 + 30 * 60 + 59), "14:30");
}

}  // namespace csv_values_test
}  // namespace plumwick::io::csv
