/*
 * Keeps the table of built-in functions in constant data and answers questions about it in three
 * ways: the rows in table order, one row by name, or a copy sorted by name. `all` and `lookup`
 * hand out views into the same static table, so nothing is allocated and the results stay valid
 * for the whole run. `list_builtins` is the one that copies, because sorting needs rows it can
 * move. No state changes after compile time, so the calls need no set-up and may come in any order
 * or from several threads at once.
 */
#include "engine/db/formula/builtins.h"

#include <algorithm>
#include <array>

namespace plumwick::formula::builtins {

namespace {

// Short names for the last column of the table. That column holds one kind per row, even where the
// signature promises several: `add` is listed as number though it may give text, and `if` as text
// though it gives whatever its branches give. `check_call` reads only the two argument bounds from
// a row and takes the real type from `check_builtin_call`. The bounds are inclusive: `round` with
// 1 and 2 accepts one or two arguments and refuses none or three, and equal bounds such as 3, 3
// demand an exact count.
constexpr ResultKind N = ResultKind::number, T = ResultKind::text, B = ResultKind::boolean, D = ResultKind::date,
                     L = ResultKind::list;

// Lookups stop at the first equal name; names are unique.
constexpr std::array<BuiltinInfo, 102> kBuiltins{{
    {"if", "if(condition, then, else) → value", 3, 3, T},
    {"ifs", "ifs(condition, value, …, else) → value", 2, kUnbounded, T},
    {"and", "and(boolean, …) → boolean", 1, kUnbounded, B},
    {"or", "or(boolean, …) → boolean", 1, kUnbounded, B},
    {"not", "not(boolean) → boolean", 1, 1, B},
    {"empty", "empty(value) → boolean", 1, 1, B},
    {"equal", "equal(value, value) → boolean", 2, 2, B},
    {"unequal", "unequal(value, value) → boolean", 2, 2, B},
    {"larger", "larger(value, value) → boolean", 2, 2, B},
    {"largerEq", "largerEq(value, value) → boolean", 2, 2, B},
    {"smaller", "smaller(value, value) → boolean", 2, 2, B},
    {"smallerEq", "smallerEq(value, value) → boolean", 2, 2, B},
    {"let", "let(name, value, expression) → value", 3, 3, T},
    {"lets", "lets(name, value, …, expression) → value", 3, kUnbounded, T},
    {"add", "add(number | text, number | text) → number | text", 2, 2, N},
    {"subtract", "subtract(number, number) → number", 2, 2, N},
    {"multiply", "multiply(number, number) → number", 2, 2, N},
    {"divide", "divide(number, number) → number", 2, 2, N},
    {"mod", "mod(number, number) → number", 2, 2, N},
    {"pow", "pow(number, number) → number", 2, 2, N},
    {"unaryMinus", "unaryMinus(number) → number", 1, 1, N},
    {"unaryPlus", "unaryPlus(number) → number", 1, 1, N},
    {"abs", "abs(number) → number", 1, 1, N},
    {"cbrt", "cbrt(number) → number", 1, 1, N},
    {"ceil", "ceil(number) → number", 1, 1, N},
    {"floor", "floor(number) → number", 1, 1, N},
    {"exp", "exp(number) → number", 1, 1, N},
    {"ln", "ln(number) → number", 1, 1, N},
    {"log10", "log10(number) → number", 1, 1, N},
    {"log2", "log2(number) → number", 1, 1, N},
    {"sign", "sign(number) → number", 1, 1, N},
    {"sqrt", "sqrt(number) → number", 1, 1, N},
    {"round", "round(number, places?) → number", 1, 2, N},
    {"sum", "sum(number | list, …) → number", 1, kUnbounded, N},
    {"mean", "mean(number | list, …) → number", 1, kUnbounded, N},
    {"average", "average(number | list, …) → number", 1, kUnbounded, N},
    {"median", "median(number | list, …) → number", 1, kUnbounded, N},
    {"min", "min(number | list, …) → number", 1, kUnbounded, N},
    {"max", "max(number | list, …) → number", 1, kUnbounded, N},
    {"pi", "pi() → number", 0, 0, N},
    {"e", "e() → number", 0, 0, N},
    {"toNumber", "toNumber(value) → number", 1, 1, N},
    {"format", "format(value) → text", 1, 1, T},
    {"length", "length(text | list) → number", 1, 1, N},
    {"concat", "concat(text | list, …) → text | list", 1, kUnbounded, T},
    {"join", "join(list, separator) → text", 2, kUnbounded, T},
    {"substring", "substring(text, start, end?) → text", 2, 3, T},
    {"slice", "slice(text | list, start, end?) → text | list", 2, 3, T},
    {"contains", "contains(text | list, value) → boolean", 2, 2, B},
    {"startsWith", "startsWith(text, text) → boolean", 2, 2, B},
    {"endsWith", "endsWith(text, text) → boolean", 2, 2, B},
    {"test", "test(text, pattern) → boolean", 2, 2, B},
    {"match", "match(text, pattern) → list", 2, 2, L},
    {"replace", "replace(text, pattern, replacement) → text", 3, 3, T},
    {"replaceAll", "replaceAll(text, pattern, replacement) → text", 3, 3, T},
    {"lower", "lower(text) → text", 1, 1, T},
    {"upper", "upper(text) → text", 1, 1, T},
    {"trim", "trim(text) → text", 1, 1, T},
    {"repeat", "repeat(text, times) → text", 2, 2, T},
    {"padStart", "padStart(text, length, pad?) → text", 2, 3, T},
    {"padEnd", "padEnd(text, length, pad?) → text", 2, 3, T},
    {"split", "split(text, separator?) → list", 1, 2, L},
    {"link", "link(label, url) → text", 2, 2, T},
    {"style", "style(text, style, …) → text", 1, kUnbounded, T},
    {"unstyle", "unstyle(text, style?, …) → text", 1, kUnbounded, T},
    {"id", "id(page?) → text", 0, 1, T},
    {"name", "name(person | page) → text", 1, 1, T},
    {"email", "email(person) → text", 1, 1, T},
    {"now", "now() → date", 0, 0, D},
    {"today", "today() → date", 0, 0, D},
    {"minute", "minute(date) → number", 1, 1, N},
    {"hour", "hour(date) → number", 1, 1, N},
    {"day", "day(date) → number", 1, 1, N},
    {"date", "date(date) → number", 1, 1, N},
    {"week", "week(date) → number", 1, 1, N},
    {"month", "month(date) → number", 1, 1, N},
    {"year", "year(date) → number", 1, 1, N},
    {"dateAdd", "dateAdd(date, amount, unit) → date", 3, 3, D},
    {"dateSubtract", "dateSubtract(date, amount, unit) → date", 3, 3, D},
    {"dateBetween", "dateBetween(date, date, unit) → number", 3, 3, N},
    {"dateRange", "dateRange(start, end) → date", 2, 2, D},
    {"dateStart", "dateStart(date) → date", 1, 1, D},
    {"dateEnd", "dateEnd(date) → date", 1, 1, D},
    {"timestamp", "timestamp(date) → number", 1, 1, N},
    {"fromTimestamp", "fromTimestamp(number) → date", 1, 1, D},
    {"formatDate", "formatDate(date, format, timezone?) → text", 2, 3, T},
    {"parseDate", "parseDate(text) → date", 1, 1, D},
    {"at", "at(list, index) → value", 2, 2, T},
    {"first", "first(list) → value", 1, 1, T},
    {"last", "last(list) → value", 1, 1, T},
    {"reverse", "reverse(list) → list", 1, 1, L},
    {"sort", "sort(list, key?) → list", 1, 2, L},
    {"unique", "unique(list) → list", 1, 1, L},
    {"includes", "includes(list, value) → boolean", 2, 2, B},
    {"flat", "flat(list) → list", 1, 1, L},
    {"map", "map(list, expression with current, index) → list", 2, 2, L},
    {"filter", "filter(list, condition with current, index) → list", 2, 2, L},
    {"find", "find(list, condition) → value", 2, 2, T},
    {"findIndex", "findIndex(list, condition) → number", 2, 2, N},
    {"some", "some(list, condition) → boolean", 2, 2, B},
    {"every", "every(list, condition) → boolean", 2, 2, B},
    {"count", "count(list, condition?) → number", 1, 2, N},
}};

}  // namespace

// The span covers the rows in the order they are written, grouped by subject and not by alphabet.
// The array's size is spelled out, so it has to change together with the rows: one row too many
// does not compile, while one too few leaves a last entry with an empty name and zero bounds,
// which would show up here and in the sorted list.
std::span<const BuiltinInfo> all() { return kBuiltins; }

// Compares the name with each row in turn, at most 102 short comparisons. The pointer leads into
// the static table, so the caller may keep it but must not free it.
const BuiltinInfo* lookup(std::string_view name) {
  for (const BuiltinInfo& b : kBuiltins)
    if (b.name == name) return &b;
  // Null is an ordinary answer, and callers build on it: `check_call` turns it into
  // `unknown_function`, while `is_bare_name` takes it as leave to write a property name without
  // quotes.
  return nullptr;
}

// The copy is cheap and can outlive its caller's scope, since each row holds views of string
// literals and plain numbers; no text is duplicated.
std::vector<BuiltinInfo> list_builtins() {
  std::vector<BuiltinInfo> out(kBuiltins.begin(), kBuiltins.end());
  // Names compare byte by byte, so capitals come before small letters and a name comes before its
  // own extensions: `toNumber` precedes `today` because "N" is a smaller byte than "d", `log10`
  // precedes `log2`, and `find` precedes `findIndex`. The order does not depend on the locale.
  std::stable_sort(out.begin(), out.end(), [](const BuiltinInfo& a, const BuiltinInfo& b) { return a.name < b.name; });
  return out;
}

// The views point at literals and never dangle. Person, page and empty have names here although no
// row of the table uses them.
std::string_view kind_name(ResultKind kind) {
  // There is no default case, so a compiler that warns about unhandled enumerators will point here
  // when a kind is added.
  switch (kind) {
    case ResultKind::number: return "number";
    case ResultKind::text: return "text";
    case ResultKind::boolean: return "boolean";
    case ResultKind::date: return "date";
    case ResultKind::list: return "list";
    case ResultKind::person: return "person";
    case ResultKind::page: return "page";
    case ResultKind::empty: return "empty";
  }
  // Reached only by a value outside the enumerators, such as a number cast to `ResultKind`; it
  // reads as "empty" instead of running off the end of the function.
  return "empty";
}

}  // namespace plumwick::formula::builtins
