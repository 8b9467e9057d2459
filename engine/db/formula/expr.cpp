/*
 * Builds formula tree nodes, measures a tree's height and releases one. Every factory starts from
 * one helper that sets the kind and source range, then fills only the fields that kind uses. The
 * other fields keep their defaults, so the defaulted equality compares like with like. Operator
 * and conditional nodes take their range from their operands.
 */
#include "engine/db/formula/expr.h"

#include <algorithm>
#include <utility>

#include "common/tree_teardown.h"

namespace plumwick::formula {

Expr::~Expr() { free_below(children, &Expr::children); }

namespace {

Expr leaf(Expr::Kind kind, std::int32_t start, std::int32_t end) {
  Expr e;
  e.kind = kind;
  e.start = start;
  e.end = end;
  return e;
}

}  // namespace

Expr Expr::number_node(double v, std::int32_t start, std::int32_t end) {
  Expr e = leaf(Kind::Number, start, end);
  e.number = v;
  return e;
}

Expr Expr::text_node(std::string text, std::int32_t start, std::int32_t end) {
  Expr e = leaf(Kind::Text, start, end);
  e.text = std::move(text);
  return e;
}

Expr Expr::bool_node(bool v, std::int32_t start, std::int32_t end) {
  Expr e = leaf(Kind::Bool, start, end);
  e.boolean = v;
  return e;
}

Expr Expr::name_node(std::string name, std::int32_t start, std::int32_t end) {
  Expr e = leaf(Kind::Name, start, end);
  e.text = std::move(name);
  return e;
}

Expr Expr::prop_node(std::string name, std::int32_t start, std::int32_t end) {
  Expr e = leaf(Kind::Prop, start, end);
  e.text = std::move(name);
  return e;
}

Expr Expr::list_node(std::vector<Expr> items, std::int32_t start, std::int32_t end) {
  Expr e = leaf(Kind::List, start, end);
  e.children = std::move(items);
  return e;
}

Expr Expr::call_node(std::string name, std::vector<Expr> args, std::int32_t start, std::int32_t end,
                     std::int32_t name_start, std::int32_t name_end, bool method) {
  Expr e = leaf(Kind::Call, start, end);
  e.text = std::move(name);
  e.children = std::move(args);
  e.name_start = name_start;
  e.name_end = name_end;
  e.method = method;
  return e;
}

Expr Expr::prefix_node(std::string op, Expr operand, std::int32_t start) {
  // The range runs from the operator to the operand's end: `-ab` starting at 4 covers 4 to 7.
  Expr e = leaf(Kind::Prefix, start, operand.end);
  e.text = std::move(op);
  e.children.push_back(std::move(operand));
  return e;
}

Expr Expr::infix_node(std::string op, Expr left, Expr right) {
  Expr e = leaf(Kind::Infix, left.start, right.end);
  e.text = std::move(op);
  // Pushing moves the subtrees in, whereas a braced list would copy them, since its elements are
  // const.
  e.children.reserve(2);
  e.children.push_back(std::move(left));
  e.children.push_back(std::move(right));
  return e;
}

Expr Expr::cond_node(Expr cond, Expr then, Expr otherwise) {
  Expr e = leaf(Kind::Cond, cond.start, otherwise.end);
  e.children.reserve(3);
  e.children.push_back(std::move(cond));
  e.children.push_back(std::move(then));
  e.children.push_back(std::move(otherwise));
  return e;
}

// The height equals the greatest depth met, counting the root as 1: in `a + b * c`, `a` and `*`
// lie at 2, `b` and `c` at 3, so the result is 3.
std::size_t tree_height(const Expr& root) {
  // Depth-first with an explicit stack of (node, depth of the node).
  std::vector<std::pair<const Expr*, std::size_t>> stack{{&root, 1}};
  std::size_t height = 0;
  while (!stack.empty()) {
    // Copied out, because the pop destroys the stack entry.
    auto [node, depth] = stack.back();
    stack.pop_back();
    height = std::max(height, depth);
    for (const Expr& child : node->children) stack.emplace_back(&child, depth + 1);
  }
  return height;
}

}  // namespace plumwick::formula
