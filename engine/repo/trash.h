// The trash: listing, restoring, deleting pages for good with their
// subtrees and comment threads, and emptying it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/error.h"
#include "engine/store/page_index.h"

namespace plumwick::repo {

class Repo;

// Pages trashed themselves and not shown through a trashed ancestor,
// newest first.
Result<std::vector<store::PageSummary>> trash(Repo& repo);
// Clears the trash time; a page whose parent is gone or in the trash goes
// last at the top of its space.
Result<void> restore_page(Repo& repo, const std::string& page_id);
// Purges the page, its whole subtree and their comment threads; nothing
// when the index does not hold the page, nothing at all when any page of
// the subtree is not the user's to change.
Result<void> delete_page_forever(Repo& repo, const std::string& page_id);
// Deletes every page trashed itself (except those the user may only read)
// and gives their number.
Result<std::size_t> empty_trash(Repo& repo);

}  // namespace plumwick::repo
