/*
 * Works out the static type of a built-in call from its name and arguments, or the error that
 * stops it. check_builtin_call finds a rule by name in a table of function pointers and hands it
 * the CallTyping, from which the rule draws argument types, nodes and scope. Simple rules pass
 * sets of allowed types to args_then or expect_from; list rules begin with list_element_type, and
 * those with a lambda then type its body against that element. The rules keep no state between
 * calls.
 */
#include "engine/db/formula/typing.h"

#include <string>
#include <unordered_map>

#include "common/error.h"

namespace plumwick::formula {

namespace {

using T = Type::Tag;
using Rule = FormulaResult<Type> (*)(CallTyping&);

Type t(T tag) { return Type::of(tag); }
Type list_any() { return Type::list_of(t(T::any)); }

// Arguments from `from` on checked against `allowed`.
FormulaResult<void> expect_from(CallTyping& c, std::size_t from, std::initializer_list<Type> allowed) {
  // Covers variable-length tails: style checks its first argument itself and calls this with 1, so
  // each later argument must be text. With no arguments left, the loop does nothing.
  for (std::size_t i = from; i < c.count(); ++i) PW_TRY(c.expect_arg(i, allowed));
  return {};
}

// Every argument typed, none constrained.
FormulaResult<void> type_all(CallTyping& c) {
  // The types are thrown away, but working them out brings errors inside the arguments to light:
  // unequal(1, Nope) must still report the unknown property.
  for (std::size_t i = 0; i < c.count(); ++i) PW_TRY(c.arg_type(i));
  return {};
}

// The call's result for rules that constrain their arguments one by one:
// argument i (when present) against allowed[i].
template <T Result>
FormulaResult<Type> args_then(CallTyping& c, std::initializer_list<std::initializer_list<Type>> allowed) {
  std::size_t i = 0;
  for (const auto& set : allowed) {
    // Optional arguments come last and may be absent, so round(1.5) passes with the two sets of
    // numeric_2. Arguments beyond the given sets are not looked at, so a rule has to list a set
    // for each argument its function can take.
    if (i >= c.count()) break;
    PW_TRY(c.expect_arg(i++, set));
  }
  return t(Result);
}

FormulaResult<Type> numeric_1(CallTyping& c) { return args_then<T::number>(c, {{t(T::number)}}); }
FormulaResult<Type> numeric_2(CallTyping& c) { return args_then<T::number>(c, {{t(T::number)}, {t(T::number)}}); }
FormulaResult<Type> aggregate(CallTyping& c) {
  // Numbers and lists of numbers may be mixed, as in sum([1, 2], 3). A list of pages fails on its
  // element type, yet the message shows its kind as plain "list".
  PW_TRY(expect_from(c, 0, {t(T::number), Type::list_of(t(T::number))}));
  return t(T::number);
}
FormulaResult<Type> constant_number(CallTyping&) { return t(T::number); }
FormulaResult<Type> to_number(CallTyping& c) {
  PW_TRY(type_all(c));
  return t(T::number);
}

FormulaResult<Type> add(CallTyping& c) {
  // Both sides are typed before either is judged, because one text operand makes the whole result
  // text whatever the other is: add('a', now()) is text, though a date alone would be refused.
  Type a = PW_TRY(c.arg_type(0));
  Type b = PW_TRY(c.arg_type(1));
  if (a.tag == T::text || b.tag == T::text) return t(T::text);
  // An operand of type any or empty passes as a number, so two such operands give number.
  if (!type_accepts(t(T::number), a)) return fail(type_mismatch(c.arg(0), "number|text", a));
  if (!type_accepts(t(T::number), b)) return fail(type_mismatch(c.arg(1), "number|text", b));
  return t(T::number);
}

FormulaResult<Type> logic(CallTyping& c) {
  PW_TRY(expect_from(c, 0, {t(T::boolean)}));
  return t(T::boolean);
}
FormulaResult<Type> any_boolean(CallTyping& c) {
  PW_TRY(type_all(c));
  return t(T::boolean);
}

FormulaResult<Type> compare(CallTyping& c) {
  Type a = PW_TRY(c.expect_arg(0, {t(T::number), t(T::text), t(T::date), t(T::boolean)}));
  Type b = PW_TRY(c.arg_type(1));
  // The first argument sets what the second must be, so largerEq(1, 'a') reports number against
  // text at the second. If the first is any or empty there is nothing to compare with, and the
  // second is merely typed.
  if (a.tag != T::empty && a.tag != T::any && !type_accepts(a, b))
    return fail(type_mismatch(c.arg(1), std::string(a.name()), b));
  return t(T::boolean);
}

// The running type unified with argument i, or "type_mismatch" (the
// running type's name) at it.
FormulaResult<Type> unify_arg(CallTyping& c, std::size_t i, const Type& running) {
  // The error names the type gathered so far as the expected one and points at the argument that
  // broke it.
  Type v = PW_TRY(c.arg_type(i));
  std::optional<Type> unified = unify_types(running, v);
  if (!unified) return fail(type_mismatch(c.arg(i), std::string(running.name()), v));
  return std::move(*unified);
}

FormulaResult<Type> if_rule(CallTyping& c) {
  // The condition is checked before the branches, so a bad condition is reported ahead of an error
  // in either branch.
  PW_TRY(c.expect_arg(0, {t(T::boolean)}));
  Type then = PW_TRY(c.arg_type(1));
  PW_TRY(c.arg_type(2));
  return unify_arg(c, 2, then);
}

FormulaResult<Type> ifs(CallTyping& c) {
  // Empty is the neutral start, since unifying it with a type gives that type back.
  Type running = t(T::empty);
  std::size_t i = 0;
  // Takes condition and value in pairs. With five arguments the pairs start at 0 and 2 and i ends
  // at 4, leaving the default for the step below; with four, i also ends at 4 and there is no
  // default.
  for (; i + 1 < c.count(); i += 2) {
    PW_TRY(c.expect_arg(i, {t(T::boolean)}));
    running = PW_TRY(unify_arg(c, i + 1, running));
  }
  if (i < c.count()) running = PW_TRY(unify_arg(c, i, running));
  return running;
}

FormulaResult<Type> let_rule(CallTyping& c) {
  // Pairs plus a body make an odd count. lets(a, 1, b, 2) has four arguments, so its body is
  // missing, and the count error replaces any error inside the arguments.
  if (c.call().name() == "lets" && c.count() % 2 == 0) {
    const builtins::BuiltinInfo* info = builtins::lookup("lets");
    return fail(arg_count_error(c.call(), *info));
  }
  ScopePtr scope = c.scope();
  // The name is inspected as a node and not typed, because it introduces a variable and need not
  // exist yet.
  for (std::size_t i = 0; i + 1 < c.count(); i += 2) {
    const Expr& name = c.arg(i);
    if (name.kind != Expr::Kind::Name) return fail(FormulaError::at("expected", {"name"}, name));
    // The value is checked in the scope before its own name is bound. In lets(a, 1, b, a + 1, [a,
    // b]) the value of b sees a but not b, and lets(a, 'x', a, 1, a) ends as number because the
    // later a hides the first.
    Type value = PW_TRY(check(c.context(), c.arg(i + 1), scope));
    scope = Scope::bind_type(scope, name.name(), std::move(value));
  }
  return check(c.context(), c.arg(c.count() - 1), scope);
}

FormulaResult<Type> format_rule(CallTyping& c) {
  PW_TRY(type_all(c));
  return t(T::text);
}
FormulaResult<Type> length(CallTyping& c) { return args_then<T::number>(c, {{t(T::text), list_any()}}); }

FormulaResult<Type> concat(CallTyping& c) {
  // Typing all arguments up front puts an error inside a later argument ahead of a list or text
  // mismatch in an earlier one.
  PW_TRY(type_all(c));
  std::optional<Type> mode;
  // The first argument with a definite type decides between joining lists and joining texts;
  // leading any and empty arguments are passed over.
  for (std::size_t i = 0; i < c.count() && !mode; ++i) {
    Type a = PW_TRY(c.arg_type(i));
    if (a.tag != T::empty && a.tag != T::any) mode = a;
  }
  if (!mode) return t(T::any);
  if (mode->tag == T::list) {
    Type running = t(T::empty);
    for (std::size_t i = 0; i < c.count(); ++i) {
      Type a = PW_TRY(c.arg_type(i));
      if (a.tag != T::list && a.tag != T::empty && a.tag != T::any) return fail(type_mismatch(c.arg(i), "list", a));
      // An any or empty argument is allowed among lists but says nothing about the elements, so it
      // leaves the running type alone.
      if (a.tag != T::list) continue;
      std::optional<Type> unified = unify_types(running, a.element ? *a.element : t(T::any));
      // Differing elements are no error here: concat([1], ['a']) is a list of any, and once the
      // running type is any it stays so.
      running = unified ? std::move(*unified) : t(T::any);
    }
    // If no list contributed a definite element type, the result is a list of any and not of
    // empty.
    return Type::list_of(running.tag == T::empty ? t(T::any) : std::move(running));
  }
  PW_TRY(expect_from(c, 0, {t(T::text)}));
  return t(T::text);
}

FormulaResult<Type> join(CallTyping& c) {
  Type first = PW_TRY(c.arg_type(0));
  if (first.tag == T::list) {
    // A list takes exactly one separator, whereas the text form below accepts any number of texts,
    // so join('a', 'b', 'c') passes and join(['a'], ', ', 'x') does not.
    if (c.count() != 2) return fail(arg_count_error(c.call(), *builtins::lookup("join")));
    PW_TRY(c.expect_arg(1, {t(T::text)}));
  } else if (first.tag == T::any && c.count() == 2) {
    PW_TRY(c.expect_arg(1, {t(T::text)}));
  } else {
    PW_TRY(expect_from(c, 0, {t(T::text)}));
  }
  return t(T::text);
}

FormulaResult<Type> substring(CallTyping& c) {
  return args_then<T::text>(c, {{t(T::text)}, {t(T::number)}, {t(T::number)}});
}
FormulaResult<Type> slice(CallTyping& c) {
  Type first = PW_TRY(c.expect_arg(0, {t(T::text), list_any()}));
  PW_TRY(c.expect_arg(1, {t(T::number)}));
  if (c.count() > 2) PW_TRY(c.expect_arg(2, {t(T::number)}));
  // Slicing keeps the type of its input, including the element type of a list. An empty input
  // could stand for text or list, so the result is any.
  return first.tag == T::empty ? t(T::any) : first;
}
FormulaResult<Type> contains(CallTyping& c) {
  Type first = PW_TRY(c.expect_arg(0, {t(T::text), list_any()}));
  // Only a text restricts what is searched for. For a list the second argument may have any type,
  // so contains([1], 'a') passes, but it is still typed to report errors inside it.
  if (first.tag == T::text)
    PW_TRY(c.expect_arg(1, {t(T::text)}));
  else
    PW_TRY(c.arg_type(1));
  return t(T::boolean);
}
FormulaResult<Type> text_text_boolean(CallTyping& c) {
  return args_then<T::boolean>(c, {{t(T::text)}, {t(T::text)}});
}
FormulaResult<Type> test(CallTyping& c) {
  return args_then<T::boolean>(c, {{t(T::text), t(T::number)}, {t(T::text)}});
}
FormulaResult<Type> match(CallTyping& c) {
  // Used for its argument checks alone; the text type it returns is dropped in favour of a list of
  // text.
  PW_TRY(args_then<T::text>(c, {{t(T::text)}, {t(T::text)}}));
  return Type::list_of(t(T::text));
}
FormulaResult<Type> replace(CallTyping& c) {
  return args_then<T::text>(c, {{t(T::text), t(T::number)}, {t(T::text)}, {t(T::text)}});
}
FormulaResult<Type> text_1(CallTyping& c) { return args_then<T::text>(c, {{t(T::text)}}); }
FormulaResult<Type> repeat(CallTyping& c) { return args_then<T::text>(c, {{t(T::text)}, {t(T::number)}}); }
FormulaResult<Type> pad(CallTyping& c) {
  return args_then<T::text>(c, {{t(T::text)}, {t(T::number)}, {t(T::text)}});
}
FormulaResult<Type> split(CallTyping& c) {
  PW_TRY(args_then<T::text>(c, {{t(T::text)}, {t(T::text)}}));
  return Type::list_of(t(T::text));
}
FormulaResult<Type> link(CallTyping& c) { return args_then<T::text>(c, {{t(T::text)}, {t(T::text)}}); }
FormulaResult<Type> style(CallTyping& c) {
  PW_TRY(c.expect_arg(0, {t(T::text), t(T::number)}));
  PW_TRY(expect_from(c, 1, {t(T::text)}));
  return t(T::text);
}
FormulaResult<Type> unstyle(CallTyping& c) {
  PW_TRY(expect_from(c, 0, {t(T::text)}));
  return t(T::text);
}
// With no argument args_then stops at once, so id() is text.
FormulaResult<Type> id(CallTyping& c) { return args_then<T::text>(c, {{t(T::page), t(T::person)}}); }
FormulaResult<Type> name(CallTyping& c) { return args_then<T::text>(c, {{t(T::person), t(T::page)}}); }
FormulaResult<Type> email(CallTyping& c) { return args_then<T::text>(c, {{t(T::person)}}); }
FormulaResult<Type> constant_date(CallTyping&) { return t(T::date); }
FormulaResult<Type> date_part(CallTyping& c) { return args_then<T::number>(c, {{t(T::date)}}); }
FormulaResult<Type> date_add(CallTyping& c) {
  return args_then<T::date>(c, {{t(T::date)}, {t(T::number)}, {t(T::text)}});
}
FormulaResult<Type> date_between(CallTyping& c) {
  return args_then<T::number>(c, {{t(T::date)}, {t(T::date)}, {t(T::text)}});
}
FormulaResult<Type> date_range(CallTyping& c) { return args_then<T::date>(c, {{t(T::date)}, {t(T::date)}}); }
FormulaResult<Type> date_1(CallTyping& c) { return args_then<T::date>(c, {{t(T::date)}}); }
FormulaResult<Type> from_timestamp(CallTyping& c) { return args_then<T::date>(c, {{t(T::number)}}); }
FormulaResult<Type> format_date(CallTyping& c) {
  return args_then<T::text>(c, {{t(T::date)}, {t(T::text)}, {t(T::text)}});
}
FormulaResult<Type> parse_date(CallTyping& c) { return args_then<T::date>(c, {{t(T::text)}}); }

FormulaResult<Type> at(CallTyping& c) {
  // Also types argument 0 and refuses one that is no list, so the rules starting with it need no
  // check of their own.
  Type element = PW_TRY(c.list_element_type());
  PW_TRY(c.expect_arg(1, {t(T::number)}));
  return element;
}
FormulaResult<Type> first_last(CallTyping& c) { return c.list_element_type(); }
FormulaResult<Type> same_list(CallTyping& c) {
  Type element = PW_TRY(c.list_element_type());
  return Type::list_of(std::move(element));
}
FormulaResult<Type> includes(CallTyping& c) {
  PW_TRY(c.list_element_type());
  // The searched value need not match the element type: includes([1], 'a') is boolean.
  PW_TRY(c.arg_type(1));
  return t(T::boolean);
}
FormulaResult<Type> flat(CallTyping& c) {
  Type element = PW_TRY(c.list_element_type());
  // Removes one level of nesting. A list of lists of text has the element type list of text, which
  // is already the result; a flat list of number comes back unchanged.
  if (element.tag == T::list) return element;
  return Type::list_of(std::move(element));
}
FormulaResult<Type> sort(CallTyping& c) {
  Type element = PW_TRY(c.list_element_type());
  // The sort key may have any type and does not affect the result, which keeps the element type.
  if (c.count() > 1) PW_TRY(c.lambda_body_type(element));
  return Type::list_of(std::move(element));
}
FormulaResult<Type> map(CallTyping& c) {
  Type element = PW_TRY(c.list_element_type());
  // The body sees current with the element type and index as a number, so map([1], current > 0) is
  // a list of boolean.
  Type body = PW_TRY(c.lambda_body_type(element));
  return Type::list_of(body.tag == T::empty ? t(T::any) : std::move(body));
}

// The element type after the condition (argument 2) is checked to match
// boolean.
FormulaResult<Type> condition_type(CallTyping& c) {
  Type element = PW_TRY(c.list_element_type());
  // The condition may be missing, as in count([1]). It is typed as a lambda body because current
  // has to be bound to the element type first.
  if (c.count() > 1) {
    Type body = PW_TRY(c.lambda_body_type(element));
    if (!type_accepts(t(T::boolean), body)) return fail(type_mismatch(c.arg(1), "boolean", body));
  }
  return element;
}
FormulaResult<Type> filter(CallTyping& c) {
  Type element = PW_TRY(condition_type(c));
  return Type::list_of(std::move(element));
}
FormulaResult<Type> find(CallTyping& c) { return condition_type(c); }
FormulaResult<Type> condition_number(CallTyping& c) {
  PW_TRY(condition_type(c));
  return t(T::number);
}
FormulaResult<Type> condition_boolean(CallTyping& c) {
  PW_TRY(condition_type(c));
  return t(T::boolean);
}

const std::unordered_map<std::string_view, Rule>& rules() {
  // Built on first use and never deleted, so the reference handed out stays valid until the
  // program ends. The keys are views of string literals, which live as long. A new built-in needs
  // an entry here, and the typing test compares the number of entries with the registry.
  static const auto* table = new std::unordered_map<std::string_view, Rule>{
      {"unaryMinus", numeric_1}, {"unaryPlus", numeric_1}, {"abs", numeric_1}, {"cbrt", numeric_1},
      {"ceil", numeric_1},       {"floor", numeric_1},     {"exp", numeric_1}, {"ln", numeric_1},
      {"log10", numeric_1},      {"log2", numeric_1},      {"sign", numeric_1}, {"sqrt", numeric_1},
      {"subtract", numeric_2},   {"multiply", numeric_2},  {"divide", numeric_2}, {"mod", numeric_2},
      {"pow", numeric_2},        {"round", numeric_2},     {"sum", aggregate}, {"mean", aggregate},
      {"average", aggregate},    {"median", aggregate},    {"min", aggregate}, {"max", aggregate},
      {"pi", constant_number},   {"e", constant_number},   {"toNumber", to_number}, {"add", add},
      {"and", logic},            {"or", logic},            {"not", logic},     {"empty", any_boolean},
      {"equal", any_boolean},    {"unequal", any_boolean}, {"larger", compare}, {"largerEq", compare},
      {"smaller", compare},      {"smallerEq", compare},   {"if", if_rule},    {"ifs", ifs},
      {"let", let_rule},         {"lets", let_rule},       {"format", format_rule}, {"length", length},
      {"concat", concat},        {"join", join},           {"substring", substring}, {"slice", slice},
      {"contains", contains},    {"startsWith", text_text_boolean}, {"endsWith", text_text_boolean},
      {"test", test},            {"match", match},         {"replace", replace}, {"replaceAll", replace},
      {"lower", text_1},         {"upper", text_1},        {"trim", text_1},   {"repeat", repeat},
      {"padStart", pad},         {"padEnd", pad},          {"split", split},   {"link", link},
      {"style", style},          {"unstyle", unstyle},     {"id", id},         {"name", name},
      {"email", email},          {"now", constant_date},   {"today", constant_date}, {"minute", date_part},
      {"hour", date_part},       {"day", date_part},       {"date", date_part}, {"week", date_part},
      {"month", date_part},      {"year", date_part},      {"timestamp", date_part}, {"dateAdd", date_add},
      {"dateSubtract", date_add}, {"dateBetween", date_between}, {"dateRange", date_range},
      {"dateStart", date_1},     {"dateEnd", date_1},      {"fromTimestamp", from_timestamp},
      {"formatDate", format_date}, {"parseDate", parse_date}, {"at", at}, {"first", first_last},
      {"last", first_last},      {"reverse", same_list},   {"unique", same_list}, {"includes", includes},
      {"flat", flat},            {"sort", sort},           {"map", map},       {"filter", filter},
      {"find", find},            {"findIndex", condition_number}, {"some", condition_boolean},
      {"every", condition_boolean}, {"count", condition_number},
  };
  return *table;
}

}  // namespace

FormulaResult<Type> check_builtin_call(CallTyping& call, std::string_view name) {
  const auto& table = rules();
  auto it = table.find(name);
  // Just the name is at hand for this error, so both positions are -1, the mark for no position.
  if (it == table.end()) return fail(FormulaError::at("unknown_function", {std::string(name)}, -1, -1));
  return it->second(call);
}

std::size_t typing_rule_count() { return rules().size(); }

}  // namespace plumwick::formula
