// The formula language's built-in functions: one fixed table of names,
// help texts, argument bounds and the result kind the function list shows.
// The checker and the evaluator look called names up here; the formula
// editor lists them through `list_builtins`.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace plumwick::formula::builtins {

// The coarse result kind of the function list (a call's precise type is the
// checker's business).
enum class ResultKind : unsigned char { number, text, boolean, date, list, person, page, empty };

inline constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

struct BuiltinInfo {
  std::string_view name;
  std::string_view signature;  // "if(condition, then, else) → value"
  std::size_t min_args = 0;
  std::size_t max_args = 0;  // kUnbounded: no upper bound
  ResultKind result = ResultKind::empty;
};

// All 102 built-ins.
std::span<const BuiltinInfo> all();
// The built-in named exactly `name` (case-sensitive, no trimming).
const BuiltinInfo* lookup(std::string_view name);
// Every built-in, stably sorted by the bytes of its name.
std::vector<BuiltinInfo> list_builtins();
// "number", "text", …
std::string_view kind_name(ResultKind kind);

}  // namespace plumwick::formula::builtins
