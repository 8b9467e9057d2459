// Bringing a derived page's block tree up to date after a change to a few
// blocks, without deriving the whole tree again.
//
// The blocks whose registers or cells changed, and those whose position
// names one of them, leave the tree with their visible subtrees; each that
// is still shown comes back in its place among its siblings, its subtree
// read from the block links (block_links.h). The result is the page the
// whole derivation gives (views.h); where that is not plain (a cycle of
// parents, a change to many blocks) the patch declines and the caller
// derives the page whole.
#pragma once

#include <string>
#include <unordered_set>

#include "crdt/page/block_links.h"
#include "crdt/page/page_meta.h"

namespace plumwick {

class MergeState;

namespace views {

// Patches the blocks, roots and parents of `page`, the page derived from
// `state` before the blocks of `touched` changed (no cycle cut in it), with
// `links` already up to date with `state`. With `changes`, what changed is
// added to it as the whole derivation adds it. False, and `page` as it was,
// when the patch declines.
bool patch_tree(const MergeState& state, const BlockLinks& links, const std::unordered_set<std::string>& touched,
                PageMeta& page, PageChanges* changes);

}  // namespace views
}  // namespace plumwick
