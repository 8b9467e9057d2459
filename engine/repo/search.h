// Full-text search over the page index: candidates from the full-text table,
// filters on the in-memory page rows, pages whose title holds every word
// first and newer pages next, then the hit's snippet and ancestor titles.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <optional>
#include <unordered_set>

#include "common/error.h"
#include "crdt/json/json.h"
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

class Repo;

// Pages matching the search text, best first, at most `limit`. Fails only
// when the tag, attachment or link rows cannot be read.
Result<std::vector<PageHit>> search(Repo& repo, std::string_view text, std::size_t limit);
// Pages whose full-text row matches one folded word; none when the word
// has no letter or digit or the statement fails.
std::optional<std::unordered_set<std::string>> fts_match(Repo& repo, std::string_view word);
// None when the page has left the index.
std::optional<PageHit> page_snippet(Repo& repo, const RankedHit& hit, std::string_view first_word);

}  // namespace plumwick::repo
