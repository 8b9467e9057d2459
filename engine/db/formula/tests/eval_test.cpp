/*
 * Evaluates formula texts against a FakeRow and compares the result as one string, so a single
 * expectation pins the value or the error with its arguments and span. Up to the last test,
 * formulas are built without a schema: a name reaches the row by its own text unless Props has
 * linked it through a reference table. The last test compiles against property definitions and
 * keys its row by property id. Read counts and the work counter show what the value can't, namely
 * reuse and limits.
 */
#include "engine/db/formula/eval.h"

#include <gtest/gtest.h>

#include "engine/db/formula/compile.h"
#include "engine/db/formula/tests/check_fixture.h"
#include "engine/db/formula/tests/eval_fixture.h"

namespace plumwick::formula {
namespace eval_test {

using testing::FakeRow;
using testing::repr;
using K = Value::Kind;

// The cases also use the name nothing, which has no entry here and so reads as an empty Value. The
// error stored under bad keeps its own code out of the result: a reference to it yields
// property_error(bad) with the span of that reference.
FakeRow plain_row() {
  FakeRow row;
  row.values["num"] = Value::of_number(5);
  row.values["bad"] = Value::of_error({"division_by_zero", {}, 0, 3});
  return row;
}

// Spans exclude their end. A type mismatch points at the operand at fault, so true and 1 gives
// 9-10, while a failed calculation covers the operation, so 1 / 0 gives 0-5. (-1) ^ 0.5 starts at
// 1 because parentheses are not part of a node. The 1/0 in a skipped branch is a probe: evaluating
// it would replace the expected value with an error.
TEST(Evaluator, OperatorsAndShortCircuits) {
  const struct {
    const char* formula;
    const char* want;
  } cases[] = {
      {"nothing + 1", "empty"},
      {"nothing * nothing", "empty"},
      {"\"a\" - nothing", "error type_mismatch(number|text)@0-3"},
      {"nothing - \"a\"", "error type_mismatch(number|text)@10-13"},
      {"1 + \"2\"", "\"12\""},
      {"[1, 2] + \"x\"", "\"1, 2x\""},
      {"true + \"\"", "\"true\""},
      {"0 / 5", "0"},
      {"0 * -1", "0"},
      {"1 / 0", "error division_by_zero()@0-5"},
      {"1 % 0", "error division_by_zero()@0-5"},
      {"7 % 3", "1"},
      {"2 ^ 1024", "error invalid_number(Infinity)@0-8"},
      {"(-1) ^ 0.5", "error invalid_number(NaN)@1-10"},
      {"nothing < 1", "false"},
      {"1 >= nothing", "false"},
      {"\"b\" > \"a\"", "true"},
      {"[1] < [2]", "error type_mismatch(list|list)@6-9"},
      {"nothing == \"\"", "true"},
      {"nothing == 0", "false"},
      {"1 != 1", "false"},
      {"not nothing", "true"},
      {"nothing and 1/0", "false"},
      {"true or 1/0", "true"},
      {"true and 1", "error type_mismatch(boolean|number)@9-10"},
      {"true ? 1 : 1/0", "1"},
      {"nothing ? 1/0 : 2", "2"},
      {"3 ? 1 : 2", "error type_mismatch(boolean|number)@0-1"},
      {"-num", "-5"},
      {"+\"a\"", "error type_mismatch(number|text)@1-4"},
      {"e", "2.71828182845905"},
      {"pi * 0", "0"},
      {"bad", "error property_error(bad)@0-3"},
      {"[1, bad]", "error property_error(bad)@4-7"},
      {"foo(1)", "error unknown_function(foo)@0-3"},
      {"abs()", "error arg_count(abs|1|1)@0-3"},
      {"sum()", "error arg_count(sum|1|∞)@0-3"},
      {"num.prop(\"x\" + \"y\")", "error expected(prop(\"…\"))@0-19"},
  };
  for (const auto& c : cases) {
    FakeRow row = plain_row();
    EXPECT_EQ(testing::run(c.formula, row), c.want) << c.formula;
  }
}

// Formula properties referring to each other through their reference
// tables.
struct Props {
  std::map<std::string, std::shared_ptr<CompiledFormula>> by_id;

  std::shared_ptr<CompiledFormula> add(const std::string& id, std::string_view source) {
    auto cf = testing::compile_plain(source);
    by_id[id] = cf;
    return cf;
  }
  // Both formulas must have been added: a missing from would be dereferenced as a null pointer,
  // and a missing to would give a reference without a formula, which stands for a stored property.
  void link(const std::string& from, const std::string& name, const std::string& to) {
    by_id[from]->refs[name] = Reference{Type::of(Type::Tag::any), to, name, by_id[to]};
  }
  // Formulas that refer to each other keep each other's reference count above zero, so destroying
  // the map alone would not free them.
  ~Props() {
    for (auto& [id, cf] : by_id) cf->refs.clear();  // breaks the rings
  }
};

TEST(Evaluator, ReferencedFormulasAreEvaluatedOncePerRow) {
  Props props;
  props.add("a", "b + b + b");
  props.add("b", "num * 2");
  props.link("a", "b", "b");
  props.by_id["b"]->refs["num"] = Reference{Type::of(Type::Tag::number), "n1", "num", nullptr};
  FakeRow row;
  row.values["n1"] = Value::of_number(4);
  EXPECT_EQ(repr(evaluate(*props.by_id["a"], row)), "24");
  // With b = 4 * 2 = 8, a is 24. One read shows that b's result was reused; evaluating b at each
  // mention would read n1 three times.
  EXPECT_EQ(row.reads, 1);
}

TEST(Evaluator, RingsAndDepthAreReported) {
  Props ring;
  ring.add("a", "1 + b");
  ring.add("b", "2 + a");
  ring.link("a", "b", "b");
  ring.link("b", "a", "a");
  FakeRow row;
  // The path begins with b because evaluate receives a as an object, without its id. From b it
  // goes to a, which asks for b while b is still being evaluated.
  EXPECT_EQ(repr(evaluate(*ring.by_id["a"], row)), "error cycle(b|a|b)@4-5");

  // Each property in a chain nests at least two evaluations; 400 of them
  // pass 600, through operators, built-in calls and lambdas alike.
  for (const char* body : {"1 + next", "if(true, next, 0) + 1", "first(map([1], next)) + 1", "let(x, next, x + 1)"}) {
    Props chain;
    for (int i = 0; i < 400; ++i) chain.add("p" + std::to_string(i), i == 399 ? "1" : body);
    for (int i = 0; i + 1 < 400; ++i) chain.link("p" + std::to_string(i), "next", "p" + std::to_string(i + 1));
    const Value deep = evaluate(*chain.by_id["p0"], row);
    EXPECT_EQ(deep.kind, K::error) << body;
    EXPECT_EQ(deep.error->code, "too_deep") << body;
    // The nine bodies p390 to p398 each add 1 to the constant 1 in p399, giving 10. The depth
    // reached by the failed run is not carried over.
    EXPECT_EQ(repr(evaluate(*chain.by_id["p390"], row)), "10") << body;
  }

  // A referenced formula that fails for another reason is a property error.
  Props failing;
  failing.add("a", "b");
  failing.add("b", "1 / 0");
  failing.link("a", "b", "b");
  EXPECT_EQ(repr(evaluate(*failing.by_id["a"], row)), "error property_error(b)@0-1");
}

TEST(Evaluator, WorkLimitStopsRunawayFormulas) {
  FakeRow row;
  std::uint64_t work = 0;
  const Value small = evaluate(*testing::compile_plain("map([1, 2, 3], current * 2)"), row, &work);
  EXPECT_EQ(repr(small), "[2, 4, 6]");
  // The call, the list and its three items, three lambda calls and three
  // bodies of three nodes each.
  EXPECT_EQ(work, 1u + 4u + 3u * (1u + 3u));
  // The inner lambda calls alone cost a million units.
  const Value big = evaluate(
      *testing::compile_plain("let(xs, split(repeat(\"a\", 1000)), map(xs, map(xs, 1)))"), row, &work);
  EXPECT_EQ(big.kind, K::error);
  EXPECT_EQ(big.error->code, "limit");
  EXPECT_GT(work, 1'000'000u);
  // A list of long texts is bounded by memory as well: a thousand texts of
  // 100,000 units each pass the 64 MiB of one evaluation.
  const Value wide = evaluate(
      *testing::compile_plain("let(t, repeat(\"x\", 100000), map(split(repeat(\"a\", 1000)), t))"), row, &work);
  // At one byte a letter the texts need 100,000,000 bytes, against a limit of 67,108,864. The span
  // is that of the map call building the list, not of the enclosing let.
  EXPECT_EQ(repr(wide), "error limit()@28-60");
  EXPECT_EQ(repr(evaluate(*testing::compile_plain("length(map(split(repeat(\"a\", 100000)), \"abc\"))"), row)),
            "100000");
}

TEST(Evaluator, UsersPatternsRunInLinearTimeAndAreBounded) {
  FakeRow row;
  // A backtracking matcher would not finish these.
  EXPECT_EQ(testing::run("test(repeat(\"a\", 100000), \"(a*)*b\")", row), "false");
  // No c occurs, so nothing is replaced: 50,000 letters plus the two quotes added by repr.
  EXPECT_EQ(testing::run("replaceAll(repeat(\"a\", 50000), \"(a|aa)*c\", \"\")", row).size(), 50002u);
  // A pattern whose program passes the size limit is refused, not run.
  EXPECT_EQ(testing::run("test(\"a\", repeat(\"[^x]{1000}\", 40))", row).substr(0, 20), "error invalid_regex(");
  EXPECT_EQ(testing::run("test(\"a\", \"a{2000}\")", row), "error invalid_regex(a{2000})@10-19");
  // The comparison covers the first 20 characters, up to the opening parenthesis, and leaves the
  // error's argument open.
  EXPECT_EQ(testing::run("test(\"a\", \"(?<=a)b\")", row).substr(0, 20), "error invalid_regex(");
  // match charges one unit per match.
  std::uint64_t work = 0;
  (void)evaluate(*testing::compile_plain("match(\"aaaa\", \"a\")"), row, &work);
  // Three nodes, the call and its two arguments, plus four matches.
  EXPECT_EQ(work, 3u + 4u);
}

// Daylight saving explains the odd results. Madrid skips from 02:00 to 03:00 on 2024-03-31, so 24
// hours after 02:30 the day before is 03:30, while adding one day keeps the clock time. In New
// York 02:30 does not exist on 2024-03-10 and becomes 03:00.
TEST(Evaluator, DatesFollowTheFormulaZone) {
  const struct {
    const char* zone;
    const char* formula;
    const char* want;
  } cases[] = {
      {"Europe/Madrid", "now()", "date(2024-05-06 12:20)"},
      {"America/New_York", "now()", "date(2024-05-06 06:20)"},
      {"America/New_York", "formatDate(now(), \"HH:mm Z\")", "\"06:20 -04:00\""},
      {"Europe/Madrid", "formatDate(now(), \"HH:mm Z\", \"UTC\")", "\"10:20 +00:00\""},
      {"Europe/Madrid", "hour(ny)", "23"},
      {"Europe/Madrid", "dateAdd(parseDate(\"2024-03-30 01:30\"), 1, \"days\")", "date(2024-03-31 01:30)"},
      {"Europe/Madrid", "dateAdd(parseDate(\"2024-03-30 02:30\"), 24, \"hours\")", "date(2024-03-31 03:30)"},
      {"America/New_York", "parseDate(\"2024-03-10 02:30\")", "date(2024-03-10 03:00)"},
      {"America/New_York", "parseDate(\"2024-05-06T14:30:00Z\")", "date(2024-05-06 10:30)"},
      {"Europe/Madrid", "timestamp(parseDate(\"1970-01-01\"))", "-3600000"},
      {"Europe/Madrid", "fromTimestamp(0)", "date(1970-01-01 01:00)"},
      {"America/New_York", "today()", "date(2024-05-06)"},
      {"UTC", "dateBetween(ny, parseDate(\"2024-05-01\"), \"hours\")", "27"},
  };
  for (const auto& c : cases) {
    FakeRow row;
    row.zone = c.zone;
    row.now_ms = 1'714'990'830'500;  // 2024-05-06T10:20:30.500Z
    DateValue ny;
    ny.start = "2024-05-01";
    ny.time = "23:30";
    // A date's own zone wins over the formula's, so hour(ny) is 23 in Madrid. In UTC this date is
    // 03:30 on 2 May, 27.5 hours after the start of 1 May, and dateBetween drops the half.
    ny.tz = "America/New_York";
    row.values["ny"] = Value::of_date(ny);
    EXPECT_EQ(testing::run(c.formula, row), c.want) << c.zone << " " << c.formula;
  }
}

}  // namespace eval_test
}  // namespace plumwick::formula

namespace plumwick::formula {
namespace eval_test {

// Compiled against a schema: references resolve to property ids, and a
// formula property referenced twice is evaluated once.
TEST(Evaluator, CompiledFormulasReadTheRowByPropertyId) {
  using testing::prop;
  const std::vector<PropDef> props{
      prop("p_price", "Price", "number"),
      prop("p_qty", "Qty", "number"),
      prop("p_total", "Total", "formula", "Price * Qty"),
      prop("p_tags", "Tags", "multi_select"),
      prop("p_label", "Label", "formula", "if(Total > 10, \"big \" + Total, \"small\") + \" / \" + (Total + Total)"),
  };
  auto compiled = check_source(ParseCache::global(), "Label + \", \" + Tags.join(\"|\")", props);
  ASSERT_TRUE(compiled) << compiled.error().code;
  FakeRow row;
  row.values["p_price"] = Value::of_number(2.5);
  row.values["p_qty"] = Value::of_number(6);
  row.values["p_tags"] = Value::of_list({Value::of(K::text, "a"), Value::of(K::text, "b")});
  // Total is 2.5 * 6 = 15, which is above 10, so Label takes the big branch and ends in 15 + 15.
  EXPECT_EQ(repr(evaluate(**compiled, row)), "\"big 15 / 30, a|b\"");
  EXPECT_EQ(row.reads, 3);  // Price and Qty once each, Tags once

  // A stored error in a referenced cell names the property.
  row.values["p_qty"] = Value::of_error({"limit", {}, -1, -1});
  // The error passes from Qty through Total to Label, but the result names Label, the reference
  // that stands in the evaluated text at 0-5.
  EXPECT_EQ(repr(evaluate(**compiled, row)), "error property_error(Label)@0-5");
}

}  // namespace eval_test
}  // namespace plumwick::formula
