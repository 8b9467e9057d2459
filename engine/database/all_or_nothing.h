// Several documents saved as one: an operation that changes many pages (a
// type change over every row, a relation and its twin, a new row with its
// values) runs its saves inside one outer savepoint, so a failure part way,
// or a crash, leaves none of them written.
//
// Open pages among `doc_ids` are flushed first, on their own, so a rollback
// never takes typing with it. When the body fails, the savepoint is rolled
// back and what the repository holds in memory is brought back to the
// stored state: the page index rows of the documents, the document cache,
// the open pages' editors (reloaded from the stored state) and the database
// cache.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/error.h"

namespace plumwick::repo {
class Repo;
}  // namespace plumwick::repo

namespace plumwick::db::ops {

// `doc_ids`: every document the body may save, new pages included.
Result<void> all_or_nothing(repo::Repo& repo, const std::vector<std::string>& doc_ids,
                            const std::function<Result<void>()>& body);

}  // namespace plumwick::db::ops
