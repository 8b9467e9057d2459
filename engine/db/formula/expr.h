// The syntax tree of a formula: ten node kinds, each with the start and end
// of its source text in UTF-16 code units (start inclusive, end exclusive).
// A node owns its children; a finished tree is never changed and may be
// shared read-only between threads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace plumwick::formula {

struct Expr {
  enum class Kind : std::uint8_t { Number, Text, Bool, List, Name, Prop, Call, Prefix, Infix, Cond };

  Kind kind = Kind::Number;
  std::int32_t start = 0;
  std::int32_t end = 0;
  double number = 0;     // Number
  bool boolean = false;  // Bool
  // Text: the decoded literal; Name, Prop, Call: the name; Prefix, Infix:
  // the canonical operator ("not", "!", "+", "-"; "or", "and", "==", …).
  std::string text;
  // List: the items; Call: the arguments (a method call's receiver first);
  // Prefix: the operand; Infix: left, right; Cond: cond, then, otherwise.
  std::vector<Expr> children;
  // Call only: the offsets of the name token and whether it was written as
  // a method (receiver.name or receiver.name(args)).
  std::int32_t name_start = 0;
  std::int32_t name_end = 0;
  bool method = false;

  Expr() = default;
  Expr(Expr&&) noexcept = default;
  Expr& operator=(Expr&&) noexcept = default;
  Expr(const Expr&) = default;
  Expr& operator=(const Expr&) = default;
  // Releases the subtree without recursion, so a tall tree cannot exhaust
  // the stack.
  ~Expr();

  const std::string& name() const { return text; }
  const std::string& op() const { return text; }
  const Expr& operand() const { return children[0]; }
  const Expr& left() const { return children[0]; }
  const Expr& right() const { return children[1]; }
  const Expr& cond() const { return children[0]; }
  const Expr& then() const { return children[1]; }
  const Expr& otherwise() const { return children[2]; }
  const std::vector<Expr>& items() const { return children; }
  const std::vector<Expr>& args() const { return children; }

  static Expr number_node(double v, std::int32_t start, std::int32_t end);
  static Expr text_node(std::string text, std::int32_t start, std::int32_t end);
  static Expr bool_node(bool v, std::int32_t start, std::int32_t end);
  static Expr name_node(std::string name, std::int32_t start, std::int32_t end);
  static Expr prop_node(std::string name, std::int32_t start, std::int32_t end);
  static Expr list_node(std::vector<Expr> items, std::int32_t start, std::int32_t end);
  static Expr call_node(std::string name, std::vector<Expr> args, std::int32_t start, std::int32_t end,
                        std::int32_t name_start, std::int32_t name_end, bool method);
  static Expr prefix_node(std::string op, Expr operand, std::int32_t start);
  static Expr infix_node(std::string op, Expr left, Expr right);
  static Expr cond_node(Expr cond, Expr then, Expr otherwise);

  bool operator==(const Expr&) const = default;
};

// 1 for a node without children, else 1 plus the largest height among its
// children. Iterative.
std::size_t tree_height(const Expr& node);

}  // namespace plumwick::formula
