// The block tree of a page, derived from its flat block registers.
//
// Concurrent edits can leave the registers under ["b", id] in any shape:
// parents that never arrived, nestings a parent may not hold, cycles. The
// derivation gives one well-formed tree on every replica: an unusable parent
// makes a block top-level, each cycle loses the link of its most recently
// positioned member, a deleted block hides its whole subtree, and siblings
// come in (order key, id) order. Nesting depth costs heap, never stack.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "crdt/page/page_meta.h"

namespace plumwick {

class MergeState;

namespace views {

struct BlockTree {
  std::vector<std::string> roots;
  std::unordered_map<std::string, BlockView> blocks;
  std::unordered_map<std::string, std::string> parents;
};

// Reads the state (filling the runs caches of its sequences). Views and
// parent entries of `reuse` (an earlier derivation of this state) are taken
// out of it and refilled: their storage serves again, and so do the texts
// that did not change. With `changes`, the views that differ from their
// earlier ones (or had none), the earlier views no longer shown and the
// earlier top-level list, when it changed, are added to it.
// `cut`, when given, is set when a cycle of parents lost a link.
BlockTree derive_blocks(const MergeState& state, BlockTree* reuse = nullptr, PageChanges* changes = nullptr,
                        bool* cut = nullptr);

// The whole derived page of `state`; `cut` as above.
PageMeta derive_page(const MergeState& state, bool* cut = nullptr);
// The same, reusing the views of `previous`, an earlier page of the same
// state; `changes` as above.
PageMeta derive_page(const MergeState& state, PageMeta&& previous, PageChanges* changes = nullptr,
                     bool* cut = nullptr);

}  // namespace views
}  // namespace plumwick
