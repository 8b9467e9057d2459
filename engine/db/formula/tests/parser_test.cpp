/*
 * Parses short sources and compares the tree, written in prefix form by show, or the error with
 * its span. Precedence, associativity and the choice between name, call and operator are thus
 * visible in one string. Node offsets are checked on their own, since show leaves them out, and
 * the last test probes the limits on nesting, chains and tree height.
 */
#include "engine/db/formula/parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "engine/db/formula/tests/check_fixture.h"

namespace plumwick::formula {
namespace parser_test {

using K = Expr::Kind;

std::string show(const Expr& e) {
  std::string out;
  // Writes the children from the given index on, separated by spaces, and calls show for each, so
  // nested nodes come out nested.
  const auto join = [&](std::size_t from) {
    for (std::size_t i = from; i < e.children.size(); ++i) out += (i > from ? " " : "") + show(e.children[i]);
  };
  switch (e.kind) {
    case K::Number: {
      std::ostringstream o;
      o << e.number;
      return o.str();
    }
    case K::Text: return "'" + e.text + "'";
    case K::Bool: return e.boolean ? "#t" : "#f";
    case K::Name: return e.text;
    case K::Prop: return "prop:" + e.text;
    case K::List: out = "["; join(0); return out + "]";
    // A method call keeps its receiver as the first child, so x.f(1) prints as .f(x 1), and the
    // leading dot tells it from f(x, 1).
    case K::Call: out = (e.method ? "." : "") + e.text + "("; join(0); return out + ")";
    case K::Prefix:
    case K::Infix: out = "(" + e.text + " "; join(0); return out + ")";
    case K::Cond: out = "(? "; join(0); return out + ")";
  }
  return out;
}

// The tree, or "error CODE ARGS @FROM-TO".
std::string parsed(std::string_view source) {
  auto r = parse(source);
  return r ? show(*r) : testing::error_text(r.error());
}

TEST(FormulaParser, TreesAndErrors) {
  struct Case {
    std::string_view source, expected;
  };
  // A minus before a literal is folded into the number, but not before a power: -2 ^ 2 negates 2 ^
  // 2. The word not followed by a parenthesis is a call, even with a space between, so not (a) ==
  // b compares the call with b, while not a == b negates the comparison. Lexer errors win over
  // parser errors: (1 2) + ; reports the semicolon at 8, although the missing parenthesis comes
  // earlier.
  const Case cases[] = {
      {"1 + 2 * 3 - 4", "(- (+ 1 (* 2 3)) 4)"},
      {"a = b and a <> b", "(and (== a b) (!= a b))"},
      {"a or b and c", "(or a (and b c))"},
      {"a ? b : c ? d : e", "(? a b (? c d e))"},
      {"a or b ? c : d", "(? (or a b) c d)"},
      {"a < b < c", "(< (< a b) c)"},
      {"not", "not"},
      {"not(true)", "not(#t)"},
      {"not not x", "(not (not x))"},
      {"not (a) == b", "(== not(a) b)"},
      {"not a == b", "(not (== a b))"},
      {"-5", "-5"},
      {"- 5", "-5"},
      {"--5", "5"},
      {"-(5)", "-5"},
      {"-x ^ 2", "(- (^ x 2))"},
      {"-2 ^ 2", "(- (^ 2 2))"},
      {"2 ^ 3 ^ 2", "(^ 2 (^ 3 2))"},
      {"2 ^ -1", "(^ 2 -1)"},
      {"a.b ^ c", "(^ .b(a) c)"},
      {"a ^ b.c", "(^ a .c(b))"},
      {"!a + +b", "(+ (! a) (+ b))"},
      {"[]", "[]"},
      {"[1, 2,]", "[1 2]"},
      {"f()", "f()"},
      {"f(1, 2,)", "f(1 2)"},
      {"x.len", ".len(x)"},
      {"x.f(1).g", ".g(.f(x 1))"},
      {"x.prop(\"A\")", ".prop(x 'A')"},
      {"prop(\"A\") + prop('B')", "(+ prop:A prop:B)"},
      {"PROP(\"A\")", "PROP('A')"},
      {"true and false", "(and #t #f)"},
      {"a && b || c", "(or (and a b) c)"},
      {"AND", "AND"},
      {"5.abs()", ".abs(5)"},
      // Errors.
      {"", "error empty @0-0"},
      {"  ", "error empty @0-2"},
      {"// only\n/* c */", "error empty @0-15"},
      {"1 2", "error unexpected_char 2 @2-3"},
      {"f(1))", "error unexpected_char ) @4-5"},
      {"a ''", "error unexpected_char ? @2-4"},
      {"[,]", "error unexpected_char , @1-2"},
      {"* 2", "error unexpected_char * @0-1"},
      {"f(1 2)", "error expected ) @4-5"},
      {"x.", "error expected name @2-2"},
      {"x.(1)", "error expected name @2-3"},
      {"prop(\"A\", 1)", "error expected prop(\"\u2026\") @0-12"},
      {"prop(A)", "error expected prop(\"\u2026\") @0-7"},
      {"prop()", "error expected prop(\"\u2026\") @0-6"},
      {"a ? b", "error expected : @5-5"},
      {"(1", "error expected ) @2-2"},
      {"[1", "error expected ] @2-2"},
      {"1 +", "error expected value @3-3"},
      {"1 + ; 2", "error unexpected_char ; @4-5"},
      {"(1 2) + ;", "error unexpected_char ; @8-9"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.source), c.expected) << c.source;
}

TEST(FormulaParser, NodeOffsets) {
  struct Case {
    std::string_view source;
    std::int32_t start, end;
  };
  // Enclosing parentheses stay outside a node's span, so (a + b) is 1-6. For -(5) the span starts
  // at the minus and ends after the 5, before the closing parenthesis, giving 0-3.
  const Case cases[] = {
      {"(a + b)", 1, 6}, {"-5", 0, 2},    {"- 5", 0, 3},        {"-(5)", 0, 3},     {"(1)", 1, 2},
      {"f(1, 2)", 0, 7}, {"x.len", 0, 5}, {"x.f(1)", 0, 6},     {"[1, 2]", 0, 6},   {"prop('A')", 0, 9},
      {"a ? b : c", 0, 9}, {"not x", 0, 5}, {"\U0001D465 + y", 0, 6},
  };
  for (const Case& c : cases) {
    auto r = parse(c.source);
    ASSERT_TRUE(r) << c.source;
    EXPECT_EQ(r->start, c.start) << c.source;
    EXPECT_EQ(r->end, c.end) << c.source;
  }
  auto call = parse("x.f(1)");
  // The name span leaves out the receiver, the dot and the arguments.
  EXPECT_EQ(call->name_start, 2);
  EXPECT_EQ(call->name_end, 3);
  auto neg_zero = parse("-0");
  // The sign of zero has to survive folding; comparing with 0 could not show it, as -0 == 0.
  EXPECT_TRUE(std::signbit(neg_zero->number));
}

std::string repeated(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(FormulaParser, Limits) {
  const auto parens = [](int n) { return repeated("(", n) + "1" + repeated(")", n); };
  EXPECT_TRUE(parse(parens(199)));
  // The error points at the token found at the depth that is too great, here the 1 behind 200
  // parentheses.
  EXPECT_EQ(parsed(parens(200)), "error too_deep @200-201");

  const auto plus_chain = [](int n) { return "1" + repeated("+1", n); };
  EXPECT_TRUE(parse(plus_chain(400)));
  auto long_chain = parse(plus_chain(401));
  ASSERT_FALSE(long_chain);
  // 400 operators in a row are accepted and 401 are not. The span covers the whole chain, 1 + 2 *
  // 401 = 803 units.
  EXPECT_EQ(long_chain.error(), FormulaError::at("too_deep", {}, 0, 803));

  const auto methods = [](int n) { return "x" + repeated(".f", n); };
  EXPECT_TRUE(parse(methods(399)));
  EXPECT_EQ(parse(methods(400)).error().code, "too_deep");

  // Each parenthesised group hangs off the right of the deepest node of a
  // short left spine, so neither the depth nor the spine limit stops it;
  // the height does.
  std::string tall = "1";
  // Each round puts the old tree under three more additions, so 150 rounds give a height of about
  // 450, with 150 nested parentheses and three operators per chain, both within the limits tested
  // above.
  for (int i = 0; i < 150; ++i) tall = "1+(" + tall + ")+1+1";
  EXPECT_EQ(parse(tall).error().code, "too_deep");

  // A very tall tree that fails is released without deep recursion.
  std::string taller = "1";
  // Each chain has 399 operators, just within the 400 allowed, and the 190 groups are below the
  // 199 accepted above. Together they describe a tree some 75,000 levels high, far too many for
  // one destructor call per level to be harmless on the stack.
  for (int i = 0; i < 190; ++i) taller = "1+(" + taller + ")" + repeated("+1", 398);
  EXPECT_EQ(parse(taller).error().code, "too_deep");
}

}  // namespace parser_test
}  // namespace plumwick::formula
