// Full-text search over the page index: candidates from the full-text table,
// filters on the in-memory page rows, pages whose title holds every word
// first and newer pages next, then the hit's snippet and ancestor titles.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/json.h"
#include "engine/store/page_index.h"

namespace plumwick::repo {

struct RankedHit {
  std::string id;
  std::vector<std::string> path;  // ancestor ids, top-most first
  bool title_hit = false;
  std::int64_t updated_at = 0;
};

struct PageHit {
  store::PageSummary page;
  std::string snippet;            // at most 160 characters
  std::vector<std::string> path;  // ancestor titles, top-most first
};

// {"page", "snippet", "path"}.
json::Value to_json(const PageHit& hit);

// The MATCH expression of one folded word: a prefix query for one token, a
// phrase with a prefix on its last token for several, empty for none.
std::string fts_match_text(std::string_view word);
// Whether a tag value names whole consecutive segments of a folded path.
bool tag_filter_matches(const std::vector<std::string>& paths, std::string_view value);

// Which attachments `Repo::pages_with_attachments` looks for.
enum class AttachmentKind : std::uint8_t { file, audio };

}  // namespace plumwick::repo
