/*
 * Runs a table of formulas against one sample row and compares each printed result with the
 * expected text. The same table serves a second test, which walks the registered built-ins and
 * searches the formula texts for a call to each, so a built-in added without a case here fails.
 * The expected texts depend on the sample row, the fixed clock and the exact print format, so a
 * change to one of these means going through the table again.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/db/formula/builtins.h"
#include "engine/db/formula/tests/eval_fixture.h"

namespace plumwick::formula {
namespace builtins_run_test {

using testing::FakeRow;
using K = Value::Kind;

// 2024-05-06T10:20:30.500Z
constexpr std::int64_t kNow = 1'714'990'830'500;

// Builds the values that names such as when, people, rel and bad stand for in the formulas. It
// returns the row by value, so whatever happens to one caller's row cannot reach another's.
FakeRow sample_row() {
  FakeRow row;
  // Fixing the clock makes now() and today() repeatable. The instant prints as 2024-05-06 10:20 in
  // UTC, so hour(now()) is 10 and minute(now()) is 20, while Europe/Berlin, two hours ahead in
  // May, formats it as 12:20. Another instant would need new expected texts for these cases.
  row.now_ms = kNow;
  DateValue when;
  // A day with neither time nor end. It counts as midnight where an instant is needed: hour(when)
  // is 0 and toNumber(when) is 1714953600000, which is 37,230.5 seconds before the fixed clock.
  // Having no end, it is also its own dateEnd.
  when.start = "2024-05-06";
  row.values["num"] = Value::of_number(5);
  row.values["txt"] = Value::of(K::text, "hello");
  row.values["when"] = Value::of_date(when);
  // Only u1 gets a name below, so the two persons show both outcomes. name() gives "Ana" and then
  // an empty text, format(people) falls back to the id and prints "Ana, u2", and style(people)
  // prints the ids of both.
  row.values["people"] = Value::of_list({Value::of(K::person, "u1"), Value::of(K::person, "u2")});
  // The second page has an empty title, so name() on it must give an empty text and not its id:
  // rel.map(current.name()) is ["Title 1", ""].
  row.values["rel"] = Value::of_list({Value::of_page("p1", "Title 1"), Value::of_page("p2", "")});
  // A property whose own value is an error. A formula that reads it does not pass this error
  // through: empty(bad) reports property_error(bad) at 6-9, the place of the reference in the
  // outer formula, and neither division_by_zero nor the span 0-3 stored here.
  row.values["bad"] = Value::of_error({"division_by_zero", {}, 0, 3});
  row.names["u1"] = "Ana";
  return row;
}

// One formula with its printed result. Texts print in quotes, so the number 1 and the text "1"
// stay distinct, lists print in brackets and dates as date(...). An error prints its code, its
// arguments joined by | and its span.
struct Case {
  // A 1/0 inside a formula often acts as a tripwire for evaluation order. and(false, 1/0) must
  // give false and slice(nothing, 1/0) must give empty, so the second argument may not be
  // evaluated there. In test(1/0, "(") the bad pattern is reported first, and in padStart("a",
  // 200001, 1/0) the length limit is reported before the fill is looked at.
  const char* formula;
  // Error spans are half-open. In and(true, 1) the wrong argument is the character at offset 10,
  // hence @10-11. A type mismatch in an argument points at that argument, with the accepted types
  // listed before the type found. A failure of the result itself, such as divide(1, 0), a length
  // limit or a date outside the calendar, covers the whole call, here @0-12.
  const char* want;
};

// Every built-in, with its main results, its typing rules at run time and
// its errors (spans in UTF-16 units of the formula).
const Case kCases[] = {
    // Logic, comparison and binding.
    {"if(true, 1, 1/0)", "1"},
    {"if(false, 1/0, 2)", "2"},
    {"if(nothing, 1, 2)", "2"},
    {"if(1, 2, 3)", "error type_mismatch(boolean|number)@3-4"},
    {"ifs(false, 1, false, 2)", "empty"},
    {"ifs(false, 1, false, 2, 3)", "3"},
    {"ifs(true, 1, 1/0)", "1"},
    {"ifs(false, 1/0, 1, 2)", "error type_mismatch(boolean|number)@16-17"},
    {"and(false, 1/0)", "false"},
    {"and(true, true)", "true"},
    {"or(true, 1/0)", "true"},
    {"or(false, nothing)", "false"},
    {"and(true, 1)", "error type_mismatch(boolean|number)@10-11"},
    {"not(nothing)", "true"},
    {"not(3)", "error type_mismatch(boolean|number)@4-5"},
    {"empty(0)", "true"},
    {"empty(false)", "true"},
    {"empty(\" \")", "false"},
    {"empty([])", "true"},
    {"empty(when)", "false"},
    {"empty(bad)", "error property_error(bad)@6-9"},
    {"larger(nothing, 1)", "false"},
    {"smaller(nothing, 1)", "false"},
    {"equal(1, 1)", "true"},
    {"unequal(1, \"1\")", "true"},
    {"largerEq(2, 2)", "true"},
    {"smallerEq(3, 2)", "false"},
    {"larger(1, \"a\")", "error type_mismatch(number|text)@10-13"},
    {"let(x, 2, x * x)", "4"},
    {"let(x, 1, let(x, 2, x))", "2"},
    {"let(pi, 3, pi)", "3"},
    {"let(\"x\", 1, 2)", "error expected(name)@4-7"},
    {"lets(a, 1, b, a + 1, b * 10)", "20"},
    {"lets(a, 1, a, a + 1, a)", "2"},
    {"lets(a, 1, b, 2)", "error arg_count(lets|3|∞)@0-16"},
    {"lets(a, 1, \"b\", 2, a)", "error expected(name)@11-14"},
    // Numbers.
    {"add(1, 2)", "3"},
    {"add(1, \"2\")", "\"12\""},
    {"add(nothing, 2)", "empty"},
    {"subtract(5, 7)", "-2"},
    {"multiply(3, 4)", "12"},
    {"divide(1, 0)", "error division_by_zero()@0-12"},
    {"divide(0, -5)", "0"},
    {"mod(-7, 3)", "-1"},
    {"mod(1, 0)", "error division_by_zero()@0-9"},
    {"pow(2, 10)", "1024"},
    {"pow(2, 1024)", "error invalid_number(Infinity)@0-12"},
    {"unaryMinus(0)", "0"},
    {"unaryMinus(2)", "-2"},
    {"unaryPlus(3)", "3"},
    {"abs(nothing)", "empty"},
    {"abs(-2)", "2"},
    {"abs(\"a\")", "error type_mismatch(number|text)@4-7"},
    {"cbrt(-27)", "-3"},
    {"ceil(1.2)", "2"},
    {"floor(-1.2)", "-2"},
    {"exp(0)", "1"},
    {"exp(1000)", "error invalid_number(Infinity)@0-9"},
    {"ln(0)", "error invalid_number(-Infinity)@0-5"},
    {"log10(1000)", "3"},
    {"log2(8)", "3"},
    {"sign(-3)", "-1"},
    {"sign(0)", "0"},
    {"sign(2.5)", "1"},
    {"sqrt(16)", "4"},
    {"sqrt(-1)", "error invalid_number(NaN)@0-8"},
    {"round(2.5)", "3"},
    {"round(-2.5)", "-2"},
    {"round(1.005, 2)", "1"},
    {"round(1234, -2)", "1200"},
    {"round(1.23456, 99)", "1.23456"},
    {"round(2.7, nothing)", "3"},
    {"round(nothing, 1/0)", "empty"},
    {"sum(1, [2, 3], nothing)", "6"},
    {"sum(nothing)", "empty"},
    {"sum([])", "empty"},
    {"sum(1, \"a\")", "error type_mismatch(number|text)@7-10"},
    {"sum([[1]])", "error type_mismatch(number|list)@4-9"},
    {"median(3, 1, 2)", "2"},
    {"median(4, 1, 3, 2)", "2.5"},
    {"mean(1, 2)", "1.5"},
    {"average([1, 2, 3])", "2"},
    {"min([3, nothing, 1])", "1"},
    {"max(4)", "4"},
    {"max(1, [7, 2])", "7"},
    {"pi()", "3.14159265358979"},
    {"e()", "2.71828182845905"},
    {"toNumber(true)", "1"},
    {"toNumber(\" 42 \")", "42"},
    {"toNumber(\"abc\")", "empty"},
    {"toNumber(first(rel))", "empty"},
    {"toNumber(when)", "1714953600000"},
    // Text.
    {"format(nothing)", "\"\""},
    {"format(true)", "\"true\""},
    {"format(when)", "\"May 6, 2024\""},
    {"format([1, 2])", "\"1, 2\""},
    {"format(people)", "\"Ana, u2\""},
    {"length(\"\U0001F600\")", "2"},
    {"length(nothing)", "0"},
    {"length([1, 2, 3])", "3"},
    {"length(5)", "error type_mismatch(text|list|number)@7-8"},
    {"concat(\"a\", \"b\")", "\"ab\""},
    {"concat([1], nothing, [2])", "[1, 2]"},
    {"concat([1], \"x\")", "error type_mismatch(list|text)@12-15"},
    {"concat(\"a\", 1)", "error type_mismatch(text|number)@12-13"},
    {"join([1, 2, 3], \"-\")", "\"1-2-3\""},
    {"join([1, 2], \"-\", 1/0)", "\"1-2\""},
    {"join(\", \", \"a\", \"b\")", "\"a, b\""},
    {"join(1, \"a\")", "error type_mismatch(text|number)@5-6"},
    {"substring(\"abcdef\", 4, 1)", "\"bcd\""},
    {"substring(\"abcdef\", -3)", "\"abcdef\""},
    {"substring(\"a\U0001F600b\", 0, 2)", "\"a\uFFFD\""},
    {"slice(\"abcdef\", -3)", "\"def\""},
    {"slice(\"abcdef\", 4, 1)", "\"\""},
    {"slice(\"abcdef\", 1, -1)", "\"bcde\""},
    {"slice([1, 2, 3], 1)", "[2, 3]"},
    {"slice(nothing, 1/0)", "empty"},
    {"slice(5, 1)", "error type_mismatch(text|list|number)@6-7"},
    {"contains([1], 1)", "true"},
    {"contains([\"\"], nothing)", "true"},
    {"contains(\"abc\", \"\")", "true"},
    {"contains(\"abc\", \"bd\")", "false"},
    {"contains(5, \"5\")", "error type_mismatch(text|number)@9-10"},
    {"startsWith(\"abc\", \"ABC\")", "false"},
    {"startsWith(\"abc\", \"\")", "true"},
    {"endsWith(\"abc\", \"bc\")", "true"},
    {"upper(\"straße\")", "\"STRASSE\""},
    {"lower(\"ΟΔΟΣ\")", "\"οδος\""},
    {"upper(5)", "error type_mismatch(text|number)@6-7"},
    {"trim(\"  a b \u3000\")", "\"a b\""},
    {"repeat(\"ab\", 2.9)", "\"abab\""},
    {"repeat(\"ab\", -1)", "\"\""},
    {"length(repeat(\"a\", 200000))", "200000"},
    {"repeat(\"a\", 200001)", "error limit()@0-19"},
    {"repeat(\"\", 1e300)", "\"\""},
    {"padStart(\"5\", 3, \"0\")", "\"005\""},
    {"padStart(5, 3, \"0\")", "error type_mismatch(text|number)@9-10"},
    {"padEnd(\"abc\", 6, \"xy\")", "\"abcxyx\""},
    {"padStart(\"abcdef\", 3)", "\"abcdef\""},
    {"padEnd(\"a\", 3)", "\"a  \""},
    {"padStart(\"a\", 200001, 1/0)", "error limit()@0-26"},
    {"split(\"a,,b\", \",\")", "[\"a\", \"\", \"b\"]"},
    {"split(\"a,\", \",\")", "[\"a\", \"\"]"},
    {"split(\"abc\")", "[\"a\", \"b\", \"c\"]"},
    {"split(\"\", \",\")", "[]"},
    {"link(\"\", \"http://x\")", "\"http://x\""},
    {"link(\"site\", \"http://x\")", "\"site\""},
    {"style(people)", "\"u1, u2\""},
    {"style(1, 1/0)", "\"1\""},
    {"unstyle(\"x\", 1/0)", "\"x\""},
    {"test(5, \"5\")", "true"},
    {"test(\"abc\", \"^b\")", "false"},
    {"test(\"ABC\", \"(?i)b\")", "true"},
    {"test(1/0, \"(\")", "error invalid_regex(()@10-13"},
    {"match(5, \"5\")", "error type_mismatch(text|number)@6-7"},
    {"match(\"a1b22\", \"[0-9]+\")", "[\"1\", \"22\"]"},
    {"match(\"abc\", \"x*\")", "[\"\", \"\", \"\", \"\"]"},
    {"match(\"baaa\", \"a*\")", "[\"\", \"aaa\", \"\"]"},
    {"match(\"añb\", \"\\\\pL\")", "[\"a\", \"ñ\", \"b\"]"},
    {"replaceAll(\"aaa\", \"a\", \"b\")", "\"bbb\""},
    {"replace(\"aaa\", \"a\", \"b\")", "\"baa\""},
    {"replaceAll(\"ab\", \"[ab]\", \"$0$0\")", "\"aabb\""},
    {"replace(\"xyz\", \"a\", \"b\")", "\"xyz\""},
    {"replace(\"2024-05\", \"(?P<y>[0-9]+)-([0-9]+)\", \"$2/${y} $$ $9\")", "\"05/2024 $ \""},
    {"replaceAll(\"abc\", \"\", \"-\")", "\"-a-b-c-\""},
    {"replaceAll(12, \"1\", \"x\")", "\"x2\""},
    {"replace(\"a\", \"a\", 1)", "error type_mismatch(text|number)@18-19"},
    // Dates (zone UTC).
    {"now()", "date(2024-05-06 10:20)"},
    {"today()", "date(2024-05-06)"},
    {"now() == now()", "true"},
    {"minute(now())", "20"},
    {"hour(now())", "10"},
    {"hour(when)", "0"},
    {"day(parseDate(\"2021-01-03\"))", "7"},
    {"day(parseDate(\"2021-01-04\"))", "1"},
    {"date(when)", "6"},
    {"week(parseDate(\"2021-01-03\"))", "53"},
    {"month(when)", "5"},
    {"year(parseDate(\"2021-01-03\"))", "2021"},
    {"year(nothing)", "empty"},
    {"year(5)", "error type_mismatch(date|number)@5-6"},
    {"dateAdd(nothing, 1, \"d\")", "empty"},
    {"dateAdd(when, nothing, 1/0)", "empty"},
    {"dateAdd(when, 1, \"d\")", "date(2024-05-07)"},
    {"dateAdd(when, 2, \" hours \")", "date(2024-05-06 02:00)"},
    {"dateAdd(when, 1, \"Days\")",
     "error expected(years|quarters|months|weeks|days|hours|minutes|seconds|milliseconds)@17-23"},
    {"dateAdd(parseDate(\"9999-12-31\"), 1, \"d\")", "error invalid_date()@0-40"},
    {"dateAdd(parseDate(\"9999-12-30\"), 1, \"d\")", "date(9999-12-31)"},
    // Day texts are ten bytes: the year 0 is the earliest that reads back.
    {"dateAdd(parseDate(\"0001-01-01\"), -1, \"y\")", "date(0000-01-01)"},
    {"dateAdd(parseDate(\"0001-01-01\"), -2, \"y\")", "error invalid_date()@0-41"},
    {"dateSubtract(when, 1, \"d\") == dateAdd(when, -1, \"d\")", "true"},
    {"dateBetween(parseDate(\"2024-03-10\"), parseDate(\"2024-03-01\"), \"days\")", "9"},
    {"dateBetween(parseDate(\"2024-03-01\"), parseDate(\"2024-03-10\"), \"days\")", "-9"},
    {"dateBetween(when, nothing, 1/0)", "empty"},
    {"dateRange(when, nothing)", "date(2024-05-06)"},
    {"dateRange(parseDate(\"2024-05-01\"), parseDate(\"2024-05-10\"))", "date(2024-05-01→2024-05-10)"},
    {"dateStart(dateRange(parseDate(\"2024-05-01\"), parseDate(\"2024-05-10\")))", "date(2024-05-01)"},
    {"dateEnd(dateRange(parseDate(\"2024-05-01\"), parseDate(\"2024-05-10\")))", "date(2024-05-10)"},
    {"dateEnd(when)", "date(2024-05-06)"},
    {"timestamp(parseDate(\"1970-01-02\"))", "86400000"},
    {"timestamp(nothing)", "empty"},
    {"fromTimestamp(0)", "date(1970-01-01 00:00)"},
    {"fromTimestamp(1500)", "date(1970-01-01 00:00:01)"},
    {"fromTimestamp(3e14)", "error invalid_date()@0-19"},
    {"fromTimestamp(nothing)", "empty"},
    {"formatDate(when, \"YYYY-MM-DD\")", "\"2024-05-06\""},
    {"formatDate(now(), \"HH:mm\", \"Europe/Berlin\")", "\"12:20\""},
    {"formatDate(when, \"x\", \"europe/berlin\")", "error invalid_date(europe/berlin)@22-37"},
    {"formatDate(nothing, 1/0)", "empty"},
    {"parseDate(\"   \")", "empty"},
    {"parseDate(\"2024-05-06T14:30:00Z\")", "date(2024-05-06 14:30)"},
    {"parseDate(\"2024-13-01\")", "error invalid_date(2024-13-01)@10-22"},
    // Lists.
    {"at([1, 2, 3], -1)", "3"},
    {"at([1, 2, 3], 1.7)", "2"},
    {"at([1, 2, 3], -1.7)", "3"},
    {"substring(\"abcdef\", 1.9, 3.9)", "\"bc\""},
    {"padStart(\"a\", 1e12)", "error limit()@0-19"},
    {"at([1, 2, 3], 3)", "empty"},
    {"at([1, 2, 3], -4)", "empty"},
    {"at(5, 0)", "5"},
    {"first(nothing)", "empty"},
    {"first([4, 5])", "4"},
    {"last([1, 2])", "2"},
    {"last([])", "empty"},
    {"reverse(\"a\")", "[\"a\"]"},
    {"reverse([1, 2])", "[2, 1]"},
    {"sort([\"b\", 2, nothing, \"a\", true, 1])", "[1, 2, \"a\", \"b\", true, empty]"},
    {"sort([3, 1, 2], 0 - current)", "[3, 2, 1]"},
    {"sort([\"b\", \"a\", \"c\"], 1)", "[\"b\", \"a\", \"c\"]"},
    {"unique([1, \"1\", 1])", "[1, \"1\"]"},
    {"unique(rel.map(page(1)))", "error unknown_function(page)@15-19"},
    {"includes([\"\"], nothing)", "true"},
    {"includes([1], \"1\")", "false"},
    {"includes([], 1)", "false"},
    {"flat([1, [2], [[3]]])", "[1, 2, [3]]"},
    {"map([1, 2, 3], current * 2)", "[2, 4, 6]"},
    {"map([5, 5, 5], index)", "[0, 1, 2]"},
    {"map(nothing, 1)", "[]"},
    {"map([[1, 2]], map(current, index))", "[[0, 1]]"},
    {"map([1, 2, 3], if(current == 2, 1/0, current))", "error division_by_zero()@32-35"},
    {"filter([1, 2, 3], current > 1)", "[2, 3]"},
    {"filter([1, 2], nothing)", "[]"},
    {"filter([1, 2], 1)", "error type_mismatch(boolean|number)@15-16"},
    {"find([1], current > 5)", "empty"},
    {"find([2, 1, \"x\"], current > 1)", "2"},
    {"find([1, 2, \"x\"], current > 1)", "2"},
    {"findIndex([1], current > 5)", "-1"},
    {"findIndex([1, 7], current > 5)", "1"},
    {"some([], true)", "false"},
    {"some([1, 2], current == 2)", "true"},
    {"every([], false)", "true"},
    {"every([1, 2], current == 2)", "false"},
    {"count([1, nothing, \"a\"])", "2"},
    {"count([1, 2, 3], current > 1)", "2"},
    // Pages and persons.
    {"id()", "\"row1\""},
    {"id(first(rel))", "\"p1\""},
    {"id(first(people))", "\"u1\""},
    {"id(nothing)", "empty"},
    {"id(\"x\")", "error type_mismatch(page|text)@3-6"},
    {"name(first(people))", "\"Ana\""},
    {"name(at(people, 1))", "\"\""},
    {"empty(name(at(people, 1)))", "true"},
    {"name(at(rel, 1))", "\"\""},
    {"name(first(rel))", "\"Title 1\""},
    {"name(3)", "error type_mismatch(person|number)@5-6"},
    {"email(1/0)", "empty"},
    // Method forms behave as calls with the receiver first.
    {"[3, 1, 2].sort()", "[1, 2, 3]"},
    {"\"a\".padStart(3, 5)", "error type_mismatch(text|number)@16-17"},
    {"rel.map(current.name())", "[\"Title 1\", \"\"]"},
    {"first(rel).prop(\"Status\")", "\"Done\""},
    {"first(rel).prop(\"Broken\")", "error property_error(Broken)@0-25"},
    {"nothing.prop(\"Status\")", "empty"},
    {"txt.prop(\"Status\")", "error type_mismatch(page|text)@0-18"},
};

// Some expected values pin rules that are easy to change by accident. Halves round upwards, so
// round(2.5) is 3 but round(-2.5) is -2. mod keeps the sign of the dividend, so mod(-7, 3) is -1.
// Positions drop their fraction towards zero, so at(list, -1.7) reads the last item. substring
// swaps reversed bounds, so 4, 1 on "abcdef" gives "bcd", where slice gives an empty text. Built
// texts may reach 200000 units, and 200001 is a limit error.
TEST(Builtins, TableOfCases) {
  for (const Case& c : kCases) {
    // A fresh row for each case keeps the cases independent of their order, even if running a
    // formula changes the row.
    FakeRow row = sample_row();
    // EXPECT and not ASSERT, so that one mismatch does not hide the cases after it. The formula is
    // added to the message because the loop gives no other clue to which case failed.
    EXPECT_EQ(testing::run(c.formula, row), c.want) << c.formula;
  }
}

// A purely textual check: it proves that a call to each built-in is written somewhere in the
// table, not that its results are well covered. Method calls count too, since the dot in "[3, 1,
// 2].sort()" is not alphanumeric.
TEST(Builtins, EveryBuiltinIsInTheTable) {
  for (const builtins::BuiltinInfo& b : builtins::all()) {
    // Once true this stays true. The inner loop's condition tests it, so the later cases are
    // passed over without assigning it again; without that test a later rejected match would reset
    // it to false.
    bool found = false;
    for (const Case& c : kCases) {
      const std::string f = c.formula;
      // The bracket in the search text keeps date from matching dateAdd(, and the character before
      // the match rules out longer names with the same ending. For the built-in at, the formula
      // concat("a", "b") matches at offset 4, but the c before it rejects the match and the search
      // goes on from offset 5. A match at offset 0 is accepted before anything in front of it is
      // read. The cast is needed because formulas hold UTF-8 bytes, which may be negative as plain
      // char and are then not valid input for isalnum.
      for (std::size_t at = f.find(std::string(b.name) + "("); at != std::string::npos && !found;
           at = f.find(std::string(b.name) + "(", at + 1))
        found = at == 0 || !(std::isalnum(static_cast<unsigned char>(f[at - 1])));
    }
    EXPECT_TRUE(found) << b.name;
  }
}

}  // namespace builtins_run_test
}  // namespace plumwick::formula
