// Text built-ins: conversion to text, length, joining, cutting by UTF-16
// position, searching, case mapping, white space, repetition and padding,
// splitting, the plain-text forms of link and style, and users' regular
// expressions (linear-time, size-limited, compiled on every call).
#include <re2/re2.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <string>

#include "crdt/units/text_units.h"
#include "engine/db/formula/dispatch.h"
#include "engine/db/formula/ops.h"
#include "engine/db/formula/order.h"
#include "engine/db/values.h"

namespace plumwick::formula::builtins {

namespace {

using R = FormulaResult<Value>;
using K = Value::Kind;

// Bytes meant for one compiled pattern. compile_pattern passes RE2 half as much again, 1,572,864,
// of which two thirds are this value.
constexpr std::int64_t kMaxPatternProgram = 1'048'576;

Value text(std::string s) { return Value::of(K::text, std::move(s)); }

FormulaError text_or_list_mismatch(const CallArgs& a, std::size_t i, const Value& found) {
  return type_mismatch_at(a, i, "text|list", found);
}

// Passes the context's names to value_text, as `join` does for list elements; `style`, `test` and
// the replace functions convert without them.
R rule_format(CallArgs& a, std::string_view) {
  auto v = a.arg(0);
  if (!v) return v;
  return text_result(db::values::value_text(*v, db::dates::zone_for(a.zone()), a.ctx().names), a.call());
}

// Text is measured in UTF-16 units, the same units that substring, slice and padding count in. A
// character outside the basic plane counts as 2.
R rule_length(CallArgs& a, std::string_view) {
  auto v = a.arg(0);
  if (!v) return v;
  if (v->kind == K::empty) return Value::of_number(0);
  if (v->kind == K::text) return Value::of_number(static_cast<double>(utf16_len(v->text)));
  if (v->kind == K::list) return Value::of_number(static_cast<double>(v->list.size()));
  return fail(text_or_list_mismatch(a, 0, *v));
}

// Joins lists or joins texts, but not a mixture. All arguments are evaluated first, because a
// single list anywhere switches the whole call to list mode.
R rule_concat(CallArgs& a, std::string_view) {
  std::vector<Value> values;
  bool any_list = false;
  for (std::size_t k = 0; k < a.count(); ++k) {
    auto v = a.arg(k);
    if (!v) return v;
    any_list = any_list || v->kind == K::list;
    values.push_back(std::move(*v));
  }
  // In list mode a text or number argument is an error, not an element to append; empty arguments
  // are skipped in both modes.
  if (any_list) {
    std::vector<Value> out;
    for (std::size_t k = 0; k < values.size(); ++k) {
      if (values[k].kind == K::empty) continue;
      if (values[k].kind != K::list) return fail(type_mismatch_at(a, k, "list", values[k]));
      // The charge has to come before the loop below moves the elements out of the value.
      if (auto m = charge_memory(a.ctx(), values[k], a.call()); !m) return fail(m.error());
      for (Value& e : values[k].list) out.push_back(std::move(e));
      // Checking after each argument stops the gathering early instead of building the full list
      // first.
      if (out.size() > kMaxListItems) return fail(FormulaError::at("limit", {}, a.call()));
    }
    return list_result(std::move(out), a.call());
  }
  std::string out;
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (values[k].kind == K::empty) continue;
    // Numbers and dates are not converted: text mode takes text only, unlike `join`, which reads
    // its parts through arg_text.
    if (values[k].kind != K::text) return fail(type_mismatch_at(a, k, "text", values[k]));
    out += values[k].text;
  }
  return text_result(std::move(out), a.call());
}

// The kind of the first argument picks the form: a list comes first with the separator after it,
// otherwise the separator comes first and the parts follow.
R rule_join(CallArgs& a, std::string_view) {
  auto first = a.arg(0);
  if (!first) return first;
  std::string out;
  if (first->kind == K::list) {
    auto sep = a.arg_text(1);
    if (!sep) return fail(sep.error());
    for (std::size_t i = 0; i < first->list.size(); ++i) {
      if (i) out += *sep;
      out += db::values::value_text(first->list[i], db::dates::zone_for(a.zone()), a.ctx().names);
      // A cheap bound in bytes while the text grows. UTF-8 needs at most three bytes per UTF-16
      // unit, so text beyond four times the unit limit is surely too long; text_result gets the
      // finished text.
      if (out.size() > 4 * kMaxTextUnits) return fail(FormulaError::at("limit", {}, a.call()));
    }
    return text_result(std::move(out), a.call());
  }
  // Argument 0 was not a list, so it is read again as text and becomes the separator.
  auto sep = a.arg_text(0);
  if (!sep) return fail(sep.error());
  for (std::size_t k = 1; k < a.count(); ++k) {
    auto part = a.arg_text(k);
    if (!part) return fail(part.error());
    // Parts start at argument 1, so the first separator goes in front of argument 2. An empty part
    // still gets its separator.
    if (k > 1) out += *sep;
    out += *part;
  }
  return text_result(std::move(out), a.call());
}

// Positions are clamped to the text, so a negative one means 0, and they are swapped when
// reversed: "hello" with 4 and 1 gives "ell". `slice` differs on both points.
R rule_substring(CallArgs& a, std::string_view) {
  auto s = a.arg_text(0);
  if (!s) return fail(s.error());
  const std::u16string units = to_utf16(*s);
  const auto len = static_cast<std::int64_t>(units.size());
  // An empty position takes the default given by the caller: 0 for the start, the length for the
  // end.
  auto clamp_pos = [&](std::optional<std::int64_t> p, std::int64_t absent) {
    if (!p) return absent;
    return std::clamp<std::int64_t>(*p, 0, len);
  };
  auto start_arg = a.arg_int(1);
  if (!start_arg) return fail(start_arg.error());
  std::int64_t start = clamp_pos(*start_arg, 0), end = len;
  if (a.count() > 2) {
    auto end_arg = a.arg_int(2);
    if (!end_arg) return fail(end_arg.error());
    end = clamp_pos(*end_arg, len);
  }
  if (end < start) std::swap(start, end);
  return text(from_utf16(std::u16string_view(units).substr(static_cast<std::size_t>(start),
                                                           static_cast<std::size_t>(end - start))));
}

// Cuts a text by UTF-16 units or a list by elements, with the same position rules for both.
R rule_slice(CallArgs& a, std::string_view) {
  auto v = a.arg(0);
  if (!v) return v;
  if (v->kind == K::empty) return Value{};
  if (v->kind != K::text && v->kind != K::list) return fail(text_or_list_mismatch(a, 0, *v));
  const std::u16string units = v->kind == K::text ? to_utf16(v->text) : std::u16string();
  const auto len = static_cast<std::int64_t>(v->kind == K::text ? units.size() : v->list.size());
  // Negative positions count from the end and stop at 0: with length 5, -2 becomes 3 and -9
  // becomes 0. Positions past the end become the length.
  auto position = [&](std::optional<std::int64_t> p, std::int64_t absent) {
    if (!p) return absent;
    if (*p < 0) return std::max<std::int64_t>(0, len + *p);
    return std::min(*p, len);
  };
  auto start_arg = a.arg_int(1);
  if (!start_arg) return fail(start_arg.error());
  const std::int64_t start = position(*start_arg, 0);
  std::int64_t end = len;
  if (a.count() > 2) {
    auto end_arg = a.arg_int(2);
    if (!end_arg) return fail(end_arg.error());
    end = position(*end_arg, len);
  }
  // An end before the start gives an empty result instead of being swapped. It also keeps the
  // count below from going negative, which the cast to size_t would turn into a huge number.
  end = std::max(end, start);
  const auto from = static_cast<std::size_t>(start), count = static_cast<std::size_t>(end - start);
  if (v->kind == K::text) return text(from_utf16(std::u16string_view(units).substr(from, count)));
  return Value::of_list(std::vector<Value>(v->list.begin() + static_cast<std::ptrdiff_t>(from),
                                           v->list.begin() + static_cast<std::ptrdiff_t>(from + count)));
}

// A list is searched for an element equal to the needle, a text for a run of characters. The two
// use different tests: values_equal for elements, an exact byte search for text.
R rule_contains(CallArgs& a, std::string_view) {
  auto v = a.arg(0);
  if (!v) return v;
  if (v->kind == K::list) {
    auto needle = a.arg(1);
    if (!needle) return needle;
    for (const Value& e : v->list)
      if (values_equal(e, *needle, a.zone())) return Value::of_boolean(true);
    return Value::of_boolean(false);
  }
  auto hay = a.arg_text(0);
  if (!hay) return fail(hay.error());
  auto needle = a.arg_text(1);
  if (!needle) return fail(needle.error());
  // An empty needle is found in every text. Comparing bytes is enough for UTF-8, where one
  // character's encoding never starts inside another's.
  return Value::of_boolean(hay->find(*needle) != std::string::npos);
}

R rule_starts_ends(CallArgs& a, std::string_view name) {
  auto s = a.arg_text(0);
  if (!s) return fail(s.error());
  auto t = a.arg_text(1);
  if (!t) return fail(t.error());
  return Value::of_boolean(name == "startsWith" ? s->starts_with(*t) : s->ends_with(*t));
}

// The root locale keeps the result independent of the server's language settings; under a Turkish
// locale, for example, "I" would not become "i".
R rule_case(CallArgs& a, std::string_view name) {
  auto s = a.arg_text(0);
  if (!s) return fail(s.error());
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(*s);
  if (name == "lower") u.toLower(icu::Locale::getRoot());
  else u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  if (name == "lower") return text(std::move(out));
  // Upper case can be longer than its source, as "ß" becomes "SS", so the result goes through
  // text_result.
  return text_result(std::move(out), a.call());
}

R rule_trim(CallArgs& a, std::string_view) {
  auto s = a.arg_text(0);
  if (!s) return fail(s.error());
  return text(std::string(utf::trim_white_space(*s)));
}

R rule_repeat(CallArgs& a, std::string_view) {
  auto s = a.arg_text(0);
  if (!s) return fail(s.error());
  auto n = a.arg_number(1);
  if (!n) return fail(n.error());
  double count = *n ? **n : 0;
  // An empty count, NaN and negative numbers all mean no repetition.
  if (std::isnan(count) || count < 0) count = 0;
  const double units = static_cast<double>(utf16_len(*s));
  // The product is compared as a double before anything is cast or reserved, so huge or infinite
  // counts cannot overflow. For an empty text it is 0, or NaN with an infinite count, and neither
  // exceeds the limit.
  if (count * units > static_cast<double>(kMaxTextUnits)) return fail(FormulaError::at("limit", {}, a.call()));
  // An empty text stays empty however large the count.
  if (s->empty()) return text({});
  // The text is not empty here, so the count is at most kMaxTextUnits and fits. The fraction is
  // dropped: 2.9 repeats twice.
  const auto times = static_cast<std::size_t>(count);
  std::string out;
  out.reserve(s->size() * times);
  for (std::size_t i = 0; i < times; ++i) out += *s;
  return text(std::move(out));
}

// Pads to a target length in UTF-16 units. An empty target counts as 0 and leaves the text as it
// is.
R rule_pad(CallArgs& a, std::string_view name) {
  auto s = a.arg_text(0);
  if (!s) return fail(s.error());
  auto target_arg = a.arg_int(1);
  if (!target_arg) return fail(target_arg.error());
  const std::int64_t target = target_arg->value_or(0);
  // Tested before any filling is built; a padded result is exactly the target long, so this also
  // bounds the output.
  if (target > static_cast<std::int64_t>(kMaxTextUnits)) return fail(FormulaError::at("limit", {}, a.call()));
  std::string pad = " ";
  if (a.count() > 2) {
    auto p = a.arg_text(2);
    if (!p) return fail(p.error());
    pad = std::move(*p);
  }
  const auto len = static_cast<std::int64_t>(utf16_len(*s));
  // An empty padding must return here, because the filling loop below would never reach the needed
  // length with it. A text already long enough is not cut.
  if (len >= target || pad.empty()) return text(std::move(*s));
  const std::u16string pad_units = to_utf16(pad);
  std::u16string fill;
  const auto need = static_cast<std::size_t>(target - len);
  while (fill.size() < need) push_utf16(fill, pad_units);
  // Cuts the last repetition to fit. Padding "x" to 6 with "abc" needs 5 units: "abcabc" becomes
  // "abcab", which gives "abcabx" at the start or "xabcab" at the end.
  fill.resize(need);
  const std::string run = from_utf16(fill);
  return text(name == "padStart" ? run + *s : *s + run);
}

R rule_split(CallArgs& a, std::string_view) {
  auto s = a.arg_text(0);
  if (!s) return fail(s.error());
  std::string sep;
  if (a.count() > 1) {
    auto p = a.arg_text(1);
    if (!p) return fail(p.error());
    sep = std::move(*p);
  }
  // An empty text gives a list without elements, not a list holding one empty text.
  if (s->empty()) return Value::of_list({});
  // A missing separator and an empty one mean the same: split into single characters.
  return list_result(sep.empty() ? char_values(*s) : split_values(*s, sep), a.call());
}

// The result is the label alone; the address is shown only when the label is empty. Both are read,
// so an error in either is reported.
R rule_link(CallArgs& a, std::string_view) {
  auto label = a.arg_text(0);
  if (!label) return fail(label.error());
  auto address = a.arg_text(1);
  if (!address) return fail(address.error());
  return text(label->empty() ? std::move(*address) : std::move(*label));
}

// Only the first argument is read; style words after it are neither evaluated nor checked here.
R rule_style(CallArgs& a, std::string_view) {
  auto v = a.arg(0);
  if (!v) return v;
  return text(db::values::value_text(*v, db::dates::zone_for(a.zone())));
}

R rule_unstyle(CallArgs& a, std::string_view) {
  auto s = a.arg_text(0);
  if (!s) return fail(s.error());
  return text(std::move(*s));
}

// ---- Patterns ----

// The pattern of argument 2, compiled with default flags and the program
// size limit; "invalid_regex" with the pattern at argument 2 otherwise.
FormulaResult<std::unique_ptr<re2::RE2>> compile_pattern(CallArgs& a) {
  auto source = a.arg_text(1);
  if (!source) return fail(source.error());
  re2::RE2::Options options;
  // Otherwise RE2 would write every mistyped pattern to the log; the user gets the error as a
  // formula result instead.
  options.set_log_errors(false);
  // RE2 gives two thirds of its memory budget to the compiled program.
  options.set_max_mem(kMaxPatternProgram * 3 / 2);
  // Held by pointer because an RE2 object cannot be copied into the result.
  auto re = std::make_unique<re2::RE2>(*source, options);
  if (!re->ok())
    return fail(error_at(a, 1, "invalid_regex", {std::move(*source)}));
  return re;
}

// Length of the UTF-8 character at pos, taken from its lead byte: 0xC3, the start of "é", gives 2.
// A character cut off by the end counts only the bytes that are there.
std::size_t char_len_at(std::string_view s, std::size_t pos) {
  // Returning 1 at the end of the text lets each_match step past it, which is what ends its loop.
  if (pos >= s.size()) return 1;
  const auto b = static_cast<unsigned char>(s[pos]);
  std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  return std::min(n, s.size() - pos);
}

// Walks the successive non-overlapping matches left to right; after an
// empty match the search goes on one character later. `visit` gets the
// groups of each match and returns false to stop.
template <class Visit>
FormulaResult<void> each_match(const re2::RE2& re, std::string_view s, Visit visit) {
  // One more than the pattern's groups, since m[0] holds the whole match.
  const int groups = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> m(static_cast<std::size_t>(groups));
  std::size_t pos = 0;
  // The end position is included so that an empty match there is seen. For "a*" on "baa" the
  // matches are empty at 0, "aa" from 1 to 3, and empty at 3; pos then becomes 4 and the loop
  // ends.
  while (pos <= s.size()) {
    // The whole text is passed with a start position rather than a shortened view, so "^" and "\b"
    // are judged against the full text.
    if (!re.Match(re2::StringPiece(s.data(), s.size()), pos, s.size(), re2::RE2::UNANCHORED, m.data(), groups))
      break;
    // The groups are views into s, so a pointer difference gives the offset. They hold only until
    // the next round, and a visitor that keeps one must copy it.
    const auto start = static_cast<std::size_t>(m[0].data() - s.data());
    const std::size_t end = start + m[0].size();
    auto go_on = visit(m, start, end);
    // An error from the visitor ends the walk and reaches the caller, while a plain false ends it
    // successfully.
    if (!go_on) return fail(go_on.error());
    if (!*go_on) break;
    pos = end > start ? end : end + char_len_at(s, end);
  }
  return {};
}

// The replacement text with "$n", "$name", "${…}" and "$$" expanded.
std::string expand(const re2::RE2& re, std::string_view replacement, const std::vector<re2::StringPiece>& m) {
  std::string out;
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    const char c = replacement[i];
    // A "$" as the last character has nothing to refer to and is copied as it is.
    if (c != '$' || i + 1 >= replacement.size()) {
      out += c;
      continue;
    }
    std::string_view name;
    std::size_t next = i + 1;
    if (replacement[next] == '$') {
      out += '$';
      ++i;
      continue;
    }
    if (replacement[next] == '{') {
      const std::size_t close = replacement.find('}', next + 1);
      // Without a closing brace only the "$" is copied here; the "{" and what follows come through
      // the loop as ordinary text.
      if (close == std::string_view::npos) {
        out += c;
        continue;
      }
      name = replacement.substr(next + 1, close - next - 1);
      next = close + 1;
    } else {
      // A bare name takes as many word characters as it can: "$1a" asks for a group named "1a".
      // Group 1 followed by an "a" has to be written "${1}a".
      std::size_t e = next;
      auto word = [](char ch) {
        return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_';
      };
      while (e < replacement.size() && word(replacement[e])) ++e;
      name = replacement.substr(next, e - next);
      next = e;
    }
    // "$-" and "${}" name nothing, so the "$" stays, and since i has not moved the rest is copied
    // too.
    if (name.empty()) {
      out += c;
      continue;
    }
    int group = -1;
    if (std::all_of(name.begin(), name.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
      // At most four digits keep the number within an int; a longer one leaves group at -1. Number
      // 0 is the whole match.
      if (name.size() <= 4) std::from_chars(name.data(), name.data() + name.size(), group);
    } else {
      const auto& named = re.NamedCapturingGroups();
      if (auto it = named.find(std::string(name)); it != named.end()) group = it->second;
    }
    // A group that does not exist, or that took no part in the match and so has no data, expands
    // to nothing. The reference itself still disappears from the output.
    if (group >= 0 && static_cast<std::size_t>(group) < m.size() && m[static_cast<std::size_t>(group)].data())
      out.append(m[static_cast<std::size_t>(group)].data(), m[static_cast<std::size_t>(group)].size());
    // The loop adds 1 and so lands on the first character after the reference: for "$1-x" next is
    // 2, i becomes 1, and "-" follows.
    i = next - 1;
  }
  return out;
}

// The pattern is compiled before the value is evaluated, so a bad pattern is reported first. Any
// kind of value is searched through its text form, and a match anywhere in it is enough.
R rule_test(CallArgs& a, std::string_view) {
  auto re = compile_pattern(a);
  if (!re) return fail(re.error());
  auto v = a.arg(0);
  if (!v) return v;
  const std::string text = db::values::value_text(*v, db::dates::zone_for(a.zone()));
  return Value::of_boolean(re2::RE2::PartialMatch(text, **re));
}

// Lists whole matches in text order; capturing groups do not appear in the result. With no match
// the list is empty.
R rule_match(CallArgs& a, std::string_view) {
  auto re = compile_pattern(a);
  if (!re) return fail(re.error());
  auto s = a.arg_text(0);
  if (!s) return fail(s.error());
  std::vector<Value> found;
  auto walked = each_match(**re, *s, [&](const std::vector<re2::StringPiece>& m, std::size_t, std::size_t)
                                         -> FormulaResult<bool> {
    found.push_back(text(std::string(m[0].data(), m[0].size())));
    // How many matches a text holds is not known beforehand, so each is charged as it is found,
    // and a failed charge stops the walk.
    if (auto w = charge_work(a.ctx(), 1, a.call()); !w) return fail(w.error());
    return true;
  });
  if (!walked) return fail(walked.error());
  return list_result(std::move(found), a.call());
}

// Builds the output from the untouched stretches between matches and the expanded replacements;
// `copied` marks how far the source has been used.
R rule_replace(CallArgs& a, std::string_view name) {
  auto re = compile_pattern(a);
  if (!re) return fail(re.error());
  auto v = a.arg(0);
  if (!v) return v;
  auto replacement = a.arg_text(2);
  if (!replacement) return fail(replacement.error());
  const std::string s = db::values::value_text(*v, db::dates::zone_for(a.zone()));
  const bool all = name == "replaceAll";
  std::string out;
  std::size_t copied = 0;
  auto walked = each_match(**re, s, [&](const std::vector<re2::StringPiece>& m, std::size_t start, std::size_t end)
                                        -> FormulaResult<bool> {
    // For "a-b-c" with "-" replaced by "+", the first match adds "a" and "+" and sets copied to 2,
    // the second adds "b" and "+" and sets it to 4, and the tail adds "c".
    out.append(s, copied, start - copied);
    out += expand(**re, *replacement, m);
    copied = end;
    // The same byte bound as in rule_join, needed because a short text with many matches can grow
    // by a long replacement each time.
    if (out.size() > 4 * kMaxTextUnits) return fail(FormulaError::at("limit", {}, a.call()));
    // False after the first match is what limits `replace` to one replacement.
    return all;
  });
  if (!walked) return fail(walked.error());
  // Adds the rest after the last match; without any match this copies the whole text unchanged.
  out.append(s, copied, std::string::npos);
  return text_result(std::move(out), a.call());
}

// Names sharing a handler are told apart by the string it compares, and the second of each pair is
// the fallback there: `endsWith`, `upper`, `padEnd` and `replace`.
constexpr std::array<RuleEntry, 23> kTextRules{{
    {"format", rule_format},      {"length", rule_length},       {"concat", rule_concat},
    {"join", rule_join},          {"substring", rule_substring}, {"slice", rule_slice},
    {"contains", rule_contains},  {"startsWith", rule_starts_ends}, {"endsWith", rule_starts_ends},
    {"test", rule_test},          {"match", rule_match},         {"replace", rule_replace},
    {"replaceAll", rule_replace}, {"lower", rule_case},          {"upper", rule_case},
    {"trim", rule_trim},          {"repeat", rule_repeat},       {"padStart", rule_pad},
    {"padEnd", rule_pad},         {"split", rule_split},         {"link", rule_link},
    {"style", rule_style},        {"unstyle", rule_unstyle},
}};

}  // namespace

// The table has static storage, so the returned view stays valid for the whole run of the program.
std::span<const RuleEntry> text_rules() { return kTextRules; }

}  // namespace plumwick::formula::builtins
