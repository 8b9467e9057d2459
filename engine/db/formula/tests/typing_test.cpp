/*
 * Runs formula sources through check_source and compares the rendered type, or the rendered error,
 * with an expected string. The same sources are also parsed on their own to collect the names of
 * the functions they call. That set is then held against the registry of built-ins, so the table
 * of cases doubles as a coverage check, and a last comparison ties the number of typing rules to
 * the number of built-ins.
 */
#include "engine/db/formula/typing.h"

#include <gtest/gtest.h>

#include <set>

#include "engine/db/formula/builtins.h"
#include "engine/db/formula/compile.h"
#include "engine/db/formula/parser.h"
#include "engine/db/formula/tests/check_fixture.h"

namespace plumwick::formula {
namespace typing_test {

using testing::error_text;
using testing::type_text;

// Every built-in's call names it; collects the names of calls in a tree.
void call_names(const Expr& e, std::set<std::string>& out) {
  // Nested calls count too, because the walk goes on into the children of a call. One source such
  // as floor(1) inside a longer sum therefore covers its function.
  if (e.kind == Expr::Kind::Call) out.insert(e.name());
  for (const Expr& c : e.children) call_names(c, out);
}

TEST(FormulaTyping, EveryBuiltinsRule) {
  // The four properties supply argument types that literals cannot. Rel acts as a list of pages,
  // as last(Rel) giving page shows; X is any and so passes where a definite type would be refused;
  // Who has to be accepted where a person is expected.
  std::vector<PropDef> props(4);
  props[0].id = "n", props[0].name = "N", props[0].type = "number";
  props[1].id = "r", props[1].name = "Rel", props[1].type = "relation";
  props[2].id = "x", props[2].name = "X", props[2].type = "file";  // any
  props[3].id = "who", props[3].name = "Who", props[3].type = "created_by";
  ParseCache cache;
  struct Case {
    std::string_view source, expected;
  };
  // An expected error reads as its code, its arguments and the span @from-to with an exclusive
  // end. In if(true, 1, 'a') the literal 'a' covers units 12 to 15, and "number text" means number
  // was wanted and text found. Argument count errors mark the function name alone, so lets(a, 1,
  // b, 2) gives @0-4. Where several arguments are wrong or a call is nested, the span also shows
  // which node the rule blames: dateStart(now()) + dateEnd(now()) blames the left operand, @0-16.
  const Case cases[] = {
      // Logic and comparison.
      {"if(true, 1, 2)", "number"},
      {"if(true, 1, 'a')", "error type_mismatch number text @12-15"},
      {"if(true, 1, Rel.first().prop('p'))", "any"},
      {"if(1, 1, 2)", "error type_mismatch boolean number @3-4"},
      {"ifs(true, 1, false, 2)", "number"},
      {"ifs(true, 1, 'a')", "error type_mismatch number text @13-16"},
      {"ifs(true, 1, false, 2, 3)", "number"},
      {"and(true, false, true)", "boolean"},
      {"or(true, 1)", "error type_mismatch boolean number @9-10"},
      {"not(true)", "boolean"},
      {"empty(Rel)", "boolean"},
      {"equal(1, 'a')", "boolean"},
      {"unequal(1, Nope)", "error unknown_property Nope @11-15"},
      {"larger(1, 2)", "boolean"},
      {"largerEq(1, 'a')", "error type_mismatch number text @12-15"},
      {"smaller(X, 1)", "boolean"},
      {"smallerEq([1], 1)", "error type_mismatch number|text|date|boolean list @10-13"},
      {"let(a, 1, a + 1)", "number"},
      {"let(1, 1, 2)", "error expected name @4-5"},
      {"lets(a, 1, b, a + 1, [a, b])", "list<number>"},
      {"lets(a, 1, b, 2)", "error arg_count lets 3 \u221E @0-4"},
      {"lets(a, 'x', a, 1, a)", "number"},
      // Numbers.
      {"add(1, 2)", "number"},
      {"add('a', now())", "text"},
      {"add(1, true)", "error type_mismatch number|text boolean @7-11"},
      {"subtract(1, 2) + multiply(1, 2) + divide(1, 2) + mod(1, 2) + pow(1, 2)", "number"},
      {"unaryMinus(1) + unaryPlus(1) + abs(1) + cbrt(1) + ceil(1) + floor(1)", "number"},
      {"exp(1) + ln(1) + log10(1) + log2(1) + sign(1) + sqrt('a')", "error type_mismatch number text @53-56"},
      {"round(1.5)", "number"},
      {"round(1.5, 'a')", "error type_mismatch number text @11-14"},
      {"sum([1, 2], 3)", "number"},
      {"mean(['a'])", "error type_mismatch number|list list @5-10"},
      {"average(1) + median(1) + min(1) + max(Rel)", "error type_mismatch number|list list @38-41"},
      {"pi() + e()", "number"},
      {"toNumber(Rel)", "number"},
      // Texts.
      {"format(Rel)", "text"},
      {"length('a') + length([1])", "number"},
      {"length(1)", "error type_mismatch text|list number @7-8"},
      {"concat([1], [2])", "list<number>"},
      {"concat([1], ['a'])", "list<any>"},
      {"concat('a', [1])", "error type_mismatch text list @12-15"},
      {"concat([1], 'a')", "error type_mismatch list text @12-15"},
      {"concat('a', 'b')", "text"},
      {"concat(X)", "any"},
      {"join(['a'], ', ')", "text"},
      {"join(['a'], ', ', 'x')", "error arg_count join 2 \u221E @0-4"},
      {"join('a', 'b', 'c')", "text"},
      {"join(X, 1)", "error type_mismatch text number @8-9"},
      {"substring('abc', 1, 2)", "text"},
      {"slice([1], 1)", "list<number>"},
      {"slice(prop('N') * 0 + 1 == 1 ? 'a' : 'b', 0)", "text"},
      {"slice(if(true, [1], [2]), 0, 'x')", "error type_mismatch number text @29-32"},
      {"contains('abc', 'b')", "boolean"},
      {"contains('abc', 1)", "error type_mismatch text number @16-17"},
      {"contains([1], 1)", "boolean"},
      {"startsWith('a', 'b') and endsWith('a', 'b')", "boolean"},
      {"test(1, 'x')", "boolean"},
      {"match('a', 'x')", "list<text>"},
      {"replace(1, 'a', 'b') + replaceAll('a', 'b', 'c')", "text"},
      {"lower('A') + upper('a') + trim(' a ')", "text"},
      {"repeat('a', 'b')", "error type_mismatch number text @12-15"},
      {"padStart('a', 3) + padEnd('a', 3, '-')", "text"},
      {"split('a,b', ',')", "list<text>"},
      {"split('a b')", "list<text>"},
      {"link('a', 'b')", "text"},
      {"style(1, 'b', 'i')", "text"},
      {"style('a', 1)", "error type_mismatch text number @11-12"},
      {"unstyle('a') + unstyle('a', 'b')", "text"},
      // Pages and people.
      {"id()", "text"},
      {"id(1)", "error type_mismatch page|person number @3-4"},
      {"name(Who) + email(Who)", "text"},
      {"name(1)", "error type_mismatch person|page number @5-6"},
      // Dates.
      {"now()", "date"},
      {"today()", "date"},
      {"minute(now()) + hour(now()) + day(now()) + date(now()) + week(now()) + month(now()) + year(now())",
       "number"},
      {"timestamp(1)", "error type_mismatch date number @10-11"},
      {"dateAdd(now(), 1, 'days')", "date"},
      {"dateSubtract(now(), 'x', 'days')", "error type_mismatch number text @20-23"},
      {"dateBetween(now(), today(), 'days')", "number"},
      {"dateRange(now(), today())", "date"},
      {"dateStart(now()) + dateEnd(now())", "error type_mismatch number|text date @0-16"},
      {"fromTimestamp(0)", "date"},
      {"formatDate(now(), 'YYYY', 'UTC')", "text"},
      {"parseDate('2024-01-01')", "date"},
      // Lists.
      {"at([1], 0)", "number"},
      {"first(X)", "any"},
      {"last(Rel)", "page"},
      {"first(1)", "error type_mismatch list number @6-7"},
      {"reverse(Rel)", "list<page>"},
      {"unique(['a'])", "list<text>"},
      {"includes([1], 'a')", "boolean"},
      {"flat([['a']])", "list<text>"},
      {"flat([1])", "list<number>"},
      {"sort([1])", "list<number>"},
      {"sort([1], -current)", "list<number>"},
      {"map([1], current > 0)", "list<boolean>"},
      {"map([1], index)", "list<number>"},
      {"map([1], current + index)", "list<number>"},
      {"filter([1], current)", "error type_mismatch boolean number @12-19"},
      {"filter([1], current > 1)", "list<number>"},
      {"find(Rel, true)", "page"},
      {"findIndex([1], current == 1)", "number"},
      {"some([1], current == 1) and every([1], current == 1)", "boolean"},
      {"count([1])", "number"},
      {"count([1], current)", "error type_mismatch boolean number @11-18"},
      {"[1].map(current * 2).sum()", "number"},
  };
  // Filled across all cases and read after the loop, so a function may be covered by any one of
  // them.
  std::set<std::string> covered;
  for (const Case& c : cases) {
    // Success and failure share one column of expected strings: a result is rendered from its
    // type, an error from its fields.
    auto r = check_source(cache, c.source, props);
    EXPECT_EQ(r ? type_text((*r)->type) : error_text(r.error()), c.expected) << c.source;
    // Names come from a separate parse and not from the checked result, because some functions,
    // such as timestamp and sqrt, appear only in cases that end in a type error. Those sources
    // still parse, and their calls must count.
    auto tree = parse(c.source);
    if (tree) call_names(*tree, covered);
  }
  // A built-in added to the registry without a case above fails here, and the message gives its
  // name.
  for (const builtins::BuiltinInfo& b : builtins::all()) EXPECT_TRUE(covered.contains(std::string(b.name))) << b.name;
  // The loop above starts from the registry and so cannot notice a rule whose name is no built-in.
  // Comparing the sizes catches such a surplus entry, as well as a built-in that was given no
  // rule.
  EXPECT_EQ(typing_rule_count(), builtins::all().size());
}

}  // namespace typing_test
}  // namespace plumwick::formula
