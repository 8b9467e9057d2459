// Frees the nodes below a tree node level by level from one list, so that a
// tree of any depth is destroyed without a destructor call per level on the
// stack. For a node type's destructor: `free_below(children, &Node::children)`.
#pragma once

#include <utility>
#include <vector>

namespace plumwick {

template <class Node>
void free_below(std::vector<Node>& children, std::vector<Node> Node::*kids) {
  if (children.empty()) return;
  std::vector<Node> pending = std::move(children);
  children.clear();
  while (!pending.empty()) {
    Node node = std::move(pending.back());
    pending.pop_back();
    for (Node& child : node.*kids) pending.push_back(std::move(child));
    (node.*kids).clear();
  }
}

}  // namespace plumwick
