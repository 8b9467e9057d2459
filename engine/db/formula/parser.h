// The formula parser: source text into a syntax tree (expr.h), or exactly
// one error. A pure function of the text; names and calls are resolved by
// the checker and the evaluator.
#pragma once

#include <string_view>

#include "engine/db/formula/expr.h"
#include "engine/db/formula/types.h"

namespace plumwick::formula {

// Nesting of parentheses, calls, lists and prefix operators past this fails
// with "too_deep".
inline constexpr int kMaxParseDepth = 200;
// Operators on one left spine and calls in one method chain (with their
// first receiver) past this fail with "too_deep".
inline constexpr std::size_t kMaxChain = 400;
// A finished tree higher than this fails with "too_deep"; one more than the
// chain limit, so that a chain of 400 operators (401 high) parses.
inline constexpr std::size_t kMaxHeight = kMaxChain + 1;

FormulaResult<Expr> parse(std::string_view source);

}  // namespace plumwick::formula
