// Single-document shares: `doc_share` (this account's documents shared with
// single people) and `shared_doc` (other people's documents shared with this
// account), and the comment-thread document of a page.
//
// Replacements run in one savepoint and raise no change notices: the
// repository raises `team` after a successful replacement.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "engine/store/page_index.h"
#include "engine/store/sqlite.h"

namespace plumwick::store {

struct DocShareRow {
  std::string doc_id;
  std::string user_id;
  std::string role;
  std::string added_by;
  std::int64_t added_at = 0;
  bool operator==(const DocShareRow&) const = default;
};

struct SharedDocRow {
  std::string doc_id;
  std::string space_id;
  std::string role;
  std::optional<std::string> added_by;
  std::optional<std::int64_t> added_at;
  bool operator==(const SharedDocRow&) const = default;
};

// Which shares to read: those of one document, or of every document of a
// space. (A fixed choice of statement rather than SQL text from the caller.)
enum class ShareScope : std::uint8_t { document, space };

std::vector<DocShareRow> query_doc_shares(Db& db, ShareScope scope, std::string_view id);
// The share rows of each of `docs` that has any, by document, in one
// statement however many documents; a failed read is an error.
Result<std::map<std::string, std::vector<DocShareRow>, std::less<>>> doc_shares_of(Db& db,
                                                                                  const std::vector<std::string>& docs);
// Each document id, in order, with its share rows (none: an empty list).
std::vector<std::pair<std::string, std::vector<DocShareRow>>> page_share_rows(Db& db,
                                                                              const std::vector<std::string>& doc_ids);
// The document's shares become `shares`, each stored under `doc_id` whatever
// its own `doc_id` field says.
Result<void> replace_doc_shares(Db& db, std::string_view doc_id, const std::vector<DocShareRow>& shares);
std::vector<SharedDocRow> list_shared_docs(Db& db);
// `shared_doc` becomes exactly `docs`.
Result<void> replace_shared_docs(Db& db, const std::vector<SharedDocRow>& docs);

// Creates the page's comment-thread document (kind "comments", in the page's
// space, with its "cmtpage:" entry) when the page is indexed and the
// document has no row yet. True when it was created now, false when there was
// nothing to do; a failed write is an error and leaves nothing behind. The
// caller has loaded the index.
Result<bool> ensure_comments_doc(Db& db, RepoIndex& index, std::string_view page_id);

}  // namespace plumwick::store
