/*
 * Decides which space's log a document's changes belong to, from its row's space and the waiting
 * moves read once at construction.
 */
#include "engine/sync/docs/log_spaces.h"

#include "engine/repo/rows.h"
#include "engine/store/spaces.h"

namespace plumwick::sync {

LogSpaces::LogSpaces(repo::Repo& repo) {
  for (store::MovedDoc& m : repo::rows::moved_docs(repo))
    if (m.from_space != m.to_space) move_sources_.emplace(std::move(m.doc_id), std::move(m.from_space));
}

bool LogSpaces::holds(std::string_view doc, std::string_view row_space, std::string_view space) const {
  if (row_space == space) return true;
  auto it = move_sources_.find(doc);
  return it != move_sources_.end() && it->second == space;
}

bool LogSpaces::counts(std::string_view doc, std::string_view row_space, std::string_view space) const {
  auto it = move_sources_.find(doc);
  // With a move from A to B waiting and the row in B, holds() accepts both A and B, but counts()
  // only A.
  return it != move_sources_.end() ? it->second == space : row_space == space;
}

}  // namespace plumwick::sync
