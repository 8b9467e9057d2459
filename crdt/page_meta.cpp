// The plain derivation: the title only. The page layer replaces this file's
// definitions with the full page record (meta values, block tree).
#include "crdt/page_meta.h"

#include "crdt/doc_state.h"

namespace plumwick {

PageMeta DocState::page_meta() {
  PageMeta meta;
  if (const FugueSeq* title = sequence(Path{"title"})) meta.title = fugue::runs(*title);
  return meta;
}

namespace blocks {

bool has_text(std::string_view) { return true; }

}  // namespace blocks
}  // namespace plumwick
