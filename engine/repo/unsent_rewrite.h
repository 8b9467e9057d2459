// A value of a page written into the queued change that last set it,
// instead of a change of its own, while no server holds anything of the
// page (engine/store/unsent_changes.h).
//
// The op keeps its stamp (lamport, actor, counter) and takes the new value:
// every device that later receives the change sees the page as its author
// then holds it, and the outbox carries one change less. The change's
// stored row, the page's state (and the repository's cached one), its row,
// index, snippet and full-text entry are written as a save would leave
// them, in one transaction. An open page is left alone (its editor's state
// and undo history follow its own changes): its values, like every other
// case that cannot be rewritten, are for an ordinary edit.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "crdt/doc/path.h"
#include "crdt/json/json.h"

namespace plumwick::repo {

class Repo;

struct UnsentValue {
  Path path;
  json::Value value;
};

// Writes each value into the page's queued change that set its register;
// for each, whether it was written so. An error leaves the page as it was.
Result<std::vector<bool>> rewrite_unsent_values(Repo& repo, const std::string& page_id,
                                                const std::vector<UnsentValue>& values);

}  // namespace plumwick::repo
