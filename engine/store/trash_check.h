// Whether pages are in the trash, for lists that ask it of many pages: the
// chain of parents above each page is walked once for all of them, so a
// listing over a deep tree costs time in proportion to the tree, not to the
// square of its depth.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/store/page_index.h"
#include "engine/store/text_hash.h"

namespace plumwick::store {

class TrashCheck {
 public:
  explicit TrashCheck(RepoIndex& index) : index_(index) {}

  // The same answer as `index.in_trash(id)`; what it learnt of the pages
  // walked is forgotten when the index changes.
  bool operator()(std::string_view id);

 private:
  RepoIndex& index_;
  std::uint64_t changes_ = 0;  // the index's count of changes when `known_` was filled
  std::unordered_map<std::string, bool, TextHash, std::equal_to<>> known_;
  std::vector<const PageRow*> walked_;
};

}  // namespace plumwick::store
