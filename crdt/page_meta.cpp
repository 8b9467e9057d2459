// The plain derivation: the title and the block tree. The page layer extends
// this with the page's meta values.
#include "crdt/page_meta.h"

#include "crdt/doc_state.h"
#include "crdt/views.h"

namespace plumwick {

PageMeta DocState::page_meta() {
  PageMeta meta;
  if (const FugueSeq* title = sequence(Path{"title"})) meta.title = fugue::runs(*title);
  views::BlockTree tree = views::derive_blocks(*this);
  meta.roots = std::move(tree.roots);
  meta.blocks = std::move(tree.blocks);
  meta.parents = std::move(tree.parents);
  return meta;
}

}  // namespace plumwick
