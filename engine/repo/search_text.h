// Full-text entries that open pages' flushes leave behind. Re-indexing a
// large page's text costs many times the save itself, so a flush of an open
// page writes everything else and marks its entry due ("ftsdue:" + id in kv,
// with the monotonic time of the mark, in the flush's own transaction, so the
// mark outlives a crash). A due entry is brought up to date when the page
// closes, when it has been quiet for a while, and before any full-text match.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"

namespace plumwick::repo {

class Repo;

Result<void> mark_search_text_due(Repo& repo, const std::string& page_id);
bool search_text_due(Repo& repo, const std::string& page_id);
// Drops the page's mark, its entry written by the caller.
Result<void> drop_search_text_due(Repo& repo, const std::string& page_id);
// Writes the page's entry from its open or stored state and drops the mark
// (a page that is gone keeps no mark).
Result<void> index_search_text(Repo& repo, const std::string& page_id);
// Every due entry; with `quiet_ms` > 0 only those marked at least that long
// ago whose page has no typing waiting to be saved.
Result<void> index_due_search_text(Repo& repo, std::int64_t quiet_ms = 0);

}  // namespace plumwick::repo
