// The answer of an edit that changed a page's structure, told as what changed
// since the interface last had the page (the page's change record,
// `DocState::changes`): the views of the blocks that changed or came to be
// shown, the ids of the blocks no longer shown, and the change to the
// top-level list as one splice. A page of thousands of blocks answers an
// Enter with a few blocks, not with all of them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "crdt/json/json.h"
#include "crdt/page/page_meta.h"

namespace plumwick::desktop::cmd_page {

// Replacing `removed` elements at `at` with `inserted`.
struct ListSplice {
  std::size_t at = 0;
  std::size_t removed = 0;
  std::vector<std::string> inserted;
  bool operator==(const ListSplice&) const = default;
};

// The one splice that turns `before` into `after`, keeping their longest
// common start and, after it, their longest common end.
ListSplice list_splice(const std::vector<std::string>& before, const std::vector<std::string>& after);

// Adds to `answer` "block" (id -> view of each block of `touched`, in its
// order, then of the other blocks of `changes`, in id order; blocks not on
// the page are left out), "gone" (the ids of `changes.gone`, in id order)
// and, when the top-level list changed, "rootSplice" {"at", "del", "ins"}.
void append_page_changes(const PageMeta& page, const PageChanges& changes, const std::vector<std::string>& touched,
                         json::Object& answer);

}  // namespace plumwick::desktop::cmd_page
