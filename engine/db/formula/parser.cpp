/*
 * Turns the lexer's tokens into one expression tree by recursive descent, with one method per
 * level of precedence. Control runs from parse_or, the loosest level, down to parse_primary, which
 * calls parse_or again for whatever stands in brackets or argument lists. The methods share a
 * token position and a nesting depth, and the first error ends the parse. Nesting, operator chains
 * and the height of the finished tree are limited separately, all reported as "too_deep".
 */
#include "engine/db/formula/parser.h"

#include <utility>
#include <vector>

#include "common/error.h"
#include "engine/db/formula/lexer.h"

namespace plumwick::formula {

namespace {

using TK = Token::Kind;

std::unexpected<FormulaError> too_deep(std::int32_t from, std::int32_t to) {
  return std::unexpected(FormulaError::at("too_deep", {}, from, to));
}

// Holds the tokens of one parse. The list must not be empty and must end with an End token, since
// current() reads it unchecked and advance() stops there. From loosest to tightest the levels are:
// conditional and or, and, not, equality, relational, additive, multiplicative, prefix signs, then
// method calls and "^".
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  const Token& current() const { return tokens_[pos_]; }
  // At the last token this gives that token again, so looking ahead stays in bounds.
  const Token& next() const { return tokens_[pos_ + 1 < tokens_.size() ? pos_ + 1 : pos_]; }
  bool at_end() const { return current().kind == TK::End; }
  void advance() {
    if (!at_end()) ++pos_;
  }
  bool at_symbol(std::string_view s) const { return current().kind == TK::Symbol && current().text == s; }
  // A word operator: the lower-case Name or the Symbol the lexer gives "&&"
  // and "||".
  bool at_word(std::string_view w) const {
    return (current().kind == TK::Name || current().kind == TK::Symbol) && current().text == w;
  }

  FormulaResult<Expr> parse_or() {
    const Token start = current();
    // Every nested expression comes through here, so this one count covers parentheses and
    // conditional branches. Calls by name and lists count once more themselves: each such level
    // with content inside spends two of the allowed depth.
    PW_TRY(enter(start.start, start.end));
    Expr left = PW_TRY(parse_and());
    while (at_word("or")) {
      advance();
      Expr right = PW_TRY(parse_and());
      left = PW_TRY(make_infix("or", std::move(left), std::move(right)));
    }
    if (at_symbol("?")) {
      advance();
      // Both branches restart at the loosest level, so conditionals group to the right: a ? b : c
      // ? d : e reads as a ? b : (c ? d : e).
      Expr then = PW_TRY(parse_or());
      PW_TRY(expect_symbol(":"));
      Expr otherwise = PW_TRY(parse_or());
      left = Expr::cond_node(std::move(left), std::move(then), std::move(otherwise));
    }
    leave();
    return left;
  }

  FormulaResult<Expr> parse_and() {
    Expr left = PW_TRY(parse_not());
    while (at_word("and")) {
      advance();
      Expr right = PW_TRY(parse_not());
      left = PW_TRY(make_infix("and", std::move(left), std::move(right)));
    }
    return left;
  }

  FormulaResult<Expr> parse_not() {
    // A "not" before "(" is left to parse_primary as an ordinary call, and one before the end is a
    // plain name. Otherwise it takes everything down to equality: not a == b means not (a == b),
    // whereas !a == b means (!a) == b.
    if (current().kind == TK::Name && current().text == "not" && next().kind != TK::End &&
        !(next().kind == TK::Symbol && next().text == "(")) {
      const Token op = current();
      advance();
      PW_TRY(enter(op.start, op.end));
      Expr operand = PW_TRY(parse_not());
      leave();
      return Expr::prefix_node("not", std::move(operand), op.start);
    }
    return left_chain({"==", "!="}, &Parser::parse_relational);
  }

  FormulaResult<Expr> parse_relational() { return left_chain({"<", ">", "<=", ">="}, &Parser::parse_additive); }
  FormulaResult<Expr> parse_additive() { return left_chain({"+", "-"}, &Parser::parse_multiplicative); }
  FormulaResult<Expr> parse_multiplicative() { return left_chain({"*", "/", "%"}, &Parser::parse_unary); }

  FormulaResult<Expr> parse_unary() {
    if (at_symbol("-") || at_symbol("+") || at_symbol("!")) {
      const Token op = current();
      advance();
      PW_TRY(enter(op.start, op.end));
      Expr operand = PW_TRY(parse_unary());
      leave();
      // A minus on a number is folded into the literal, so -3 is one Number node whose span
      // includes the sign. In -x^2 the operand is already the power, so the sign stays a prefix
      // around it.
      if (op.text == "-" && operand.kind == Expr::Kind::Number)
        return Expr::number_node(-operand.number, op.start, operand.end);
      return Expr::prefix_node(op.text, std::move(operand), op.start);
    }
    return parse_postfix();
  }

  FormulaResult<Expr> parse_postfix() {
    Expr node = PW_TRY(parse_primary());
    while (current().kind == TK::Symbol) {
      if (current().text == ".") {
        advance();
        if (current().kind != TK::Name)
          return std::unexpected(FormulaError::at("expected", {"name"}, current().start, current().end));
        const Token name = current();
        advance();
        std::vector<Expr> args;
        // The receiver becomes the first argument. Without parentheses it is the only one, so a.f
        // and a.f() give the same call apart from the end offset.
        args.push_back(std::move(node));
        std::int32_t end = name.end;
        if (at_symbol("(")) {
          std::vector<Expr> rest;
          end = PW_TRY(parse_args(rest));
          for (Expr& a : rest) args.push_back(std::move(a));
        }
        // Read before the call below, because args is moved from there and the evaluation order of
        // arguments is not fixed.
        const std::int32_t start = args.front().start;
        node = Expr::call_node(name.text, std::move(args), start, end, name.start, name.end, true);
        // Counts the method calls down the receivers, plus one for the first receiver. a.f.g gives
        // a chain of 2 and is tested as 3, so 399 calls on one receiver pass and the 400th fails.
        // The loop does not raise the depth count, hence this separate limit.
        std::size_t chain = 1;
        const Expr* receiver = &node.children.front();
        while (receiver->kind == Expr::Kind::Call && receiver->method) {
          ++chain;
          receiver = &receiver->children.front();
        }
        if (chain + 1 > kMaxChain) return too_deep(node.start, node.end);
      } else if (current().text == "^") {
        const Token op = current();
        advance();
        PW_TRY(enter(op.start, op.end));
        // The right side is read at prefix level, which allows a^-b and takes in any further "^":
        // a^b^c becomes a^(b^c). Everything that binds this tightly has been consumed by then, so
        // the method returns instead of looping.
        Expr right = PW_TRY(parse_unary());
        leave();
        return make_infix("^", std::move(node), std::move(right));
      } else {
        break;
      }
    }
    return node;
  }

  FormulaResult<Expr> parse_primary() {
    const Token tok = current();
    switch (tok.kind) {
      case TK::Number: advance(); return Expr::number_node(tok.value, tok.start, tok.end);
      case TK::Text: advance(); return Expr::text_node(tok.text, tok.start, tok.end);
      case TK::Name: {
        if (tok.text == "true" || tok.text == "false") {
          advance();
          return Expr::bool_node(tok.text == "true", tok.start, tok.end);
        }
        if (next().kind == TK::Symbol && next().text == "(") {
          advance();
          PW_TRY(enter(tok.start, tok.end));
          std::vector<Expr> args;
          const std::int32_t end = PW_TRY(parse_args(args));
          leave();
          if (tok.text == "prop") {
            // prop needs exactly one literal text, as its name goes into the node at parse time; a
            // computed argument is an error spanning the whole call.
            if (args.size() != 1 || args[0].kind != Expr::Kind::Text)
              return std::unexpected(FormulaError::at("expected", {"prop(\"\u2026\")"}, tok.start, end));
            return Expr::prop_node(std::move(args[0].text), tok.start, end);
          }
          return Expr::call_node(tok.text, std::move(args), tok.start, end, tok.start, tok.end, false);
        }
        advance();
        return Expr::name_node(tok.text, tok.start, tok.end);
      }
      case TK::Symbol: {
        if (tok.text == "[") {
          advance();
          PW_TRY(enter(tok.start, tok.end));
          std::vector<Expr> items;
          if (!at_symbol("]")) {
            for (;;) {
              items.push_back(PW_TRY(parse_or()));
              if (!at_symbol(",")) break;
              advance();
              // One trailing comma is allowed, so [1, 2,] has two items, while [,] fails for want
              // of a value.
              if (at_symbol("]")) break;
            }
          }
          leave();
          const Token close = PW_TRY(expect_symbol("]"));
          return Expr::list_node(std::move(items), tok.start, close.end);
        }
        if (tok.text == "(") {
          advance();
          Expr inner = PW_TRY(parse_or());
          PW_TRY(expect_symbol(")"));
          // Parentheses leave no node, and the inner expression keeps its own span, without the
          // brackets.
          return inner;
        }
        return std::unexpected(FormulaError::at("unexpected_char", {tok.text}, tok.start, tok.end));
      }
      case TK::End: break;
    }
    // Reached only at the end of the input, as after the operator in "1 +".
    return std::unexpected(FormulaError::at("expected", {"value"}, tok.start, tok.end));
  }

  // Reads "(" arguments ")" into `args`; gives the end of ")".
  FormulaResult<std::int32_t> parse_args(std::vector<Expr>& args) {
    PW_TRY(expect_symbol("("));
    if (!at_symbol(")")) {
      for (;;) {
        args.push_back(PW_TRY(parse_or()));
        if (!at_symbol(",")) break;
        advance();
        if (at_symbol(")")) break;
      }
    }
    const Token close = PW_TRY(expect_symbol(")"));
    return close.end;
  }

  FormulaResult<Token> expect_symbol(std::string_view c) {
    if (at_symbol(c)) {
      Token t = current();
      advance();
      return t;
    }
    const Token& t = current();
    // At the end of the input the error gets an empty span, placed where the symbol was expected.
    const std::int32_t to = t.kind == TK::End ? t.start : t.end;
    return std::unexpected(FormulaError::at("expected", {std::string(c)}, t.start, to));
  }

  // Applies the left-spine limit to the new node.
  static FormulaResult<Expr> make_infix(std::string op, Expr left, Expr right) {
    Expr node = Expr::infix_node(std::move(op), std::move(left), std::move(right));
    // Counts the new node and the infix nodes down its left side; 400 operators pass and the next
    // one fails. Left chains are built in a loop, so the depth count does not see the tree
    // growing.
    std::size_t spine = 0;
    for (const Expr* e = &node; e->kind == Expr::Kind::Infix; e = &e->children.front())
      if (++spine > kMaxChain) return too_deep(node.start, node.end);
    return node;
  }

 private:
  FormulaResult<Expr> left_chain(std::initializer_list<std::string_view> ops, FormulaResult<Expr> (Parser::*tighter)()) {
    Expr left = PW_TRY((this->*tighter)());
    for (;;) {
      bool found = false;
      for (std::string_view op : ops) found = found || at_symbol(op);
      // Each result becomes the next left operand, so a - b - c groups as (a - b) - c.
      if (!found) return left;
      std::string op = current().text;
      advance();
      Expr right = PW_TRY((this->*tighter)());
      left = PW_TRY(make_infix(std::move(op), std::move(left), std::move(right)));
    }
  }

  FormulaResult<void> enter(std::int32_t from, std::int32_t to) {
    // A caller that fails after this skips leave(), which does no harm because the first error
    // abandons the parser and its count.
    if (++depth_ > kMaxParseDepth) return too_deep(from, to);
    return {};
  }
  void leave() { --depth_; }

  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

FormulaResult<Expr> parse(std::string_view source) {
  std::vector<Token> tokens = PW_TRY(lex(source));
  // A single token is the End token alone, so the source held nothing to parse.
  if (tokens.size() == 1) return std::unexpected(FormulaError::at("empty", {}, 0, tokens.front().end));
  Parser parser(std::move(tokens));
  Expr root = PW_TRY(parser.parse_or());
  // One complete expression was read but tokens remain, as in "1 2", where the error points at the
  // 2. An empty text literal has nothing to show and is reported as "?".
  if (!parser.at_end()) {
    const Token& t = parser.current();
    return std::unexpected(FormulaError::at("unexpected_char", {t.text.empty() ? "?" : t.text}, t.start, t.end));
  }
  // Nesting and chains can each stay within their limits and still add up to a taller tree, so the
  // whole is measured once more.
  if (tree_height(root) > kMaxHeight) return too_deep(root.start, root.end);
  return root;
}

}  // namespace plumwick::formula
