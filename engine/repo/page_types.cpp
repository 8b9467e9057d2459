/*
 * Copies page records of any depth with a work list on the heap instead of recursion.
 */
#include "engine/repo/page_types.h"

#include <utility>

#include "common/tree_teardown.h"

namespace plumwick::repo {

PageRecord::PageRecord(const PageRecord& other) : PageRecordFields(other) {
  std::vector<std::pair<const PageRecord*, PageRecord*>> stack{{&other, this}};
  while (!stack.empty()) {
    auto [src, dst] = stack.back();
    stack.pop_back();
    dst->children.clear();
    dst->children.reserve(src->children.size());
    // Only the plain fields are assigned here; assigning the whole record would recurse into its
    // children.
    for (const PageRecord& k : src->children) dst->children.emplace_back().PageRecordFields::operator=(k);
    // Addresses are taken once all siblings are in place, since growing the vector would move
    // them.
    for (std::size_t i = 0; i < src->children.size(); ++i) stack.emplace_back(&src->children[i], &dst->children[i]);
  }
}

PageRecord& PageRecord::operator=(const PageRecord& other) {
  if (this != &other) {
    // A throw while copying leaves this record as it was, and `other` may lie inside its own
    // children.
    PageRecord copy(other);
    *this = std::move(copy);
  }
  return *this;
}

PageRecord::~PageRecord() { free_below(children, &PageRecord::children); }

}  // namespace plumwick::repo
