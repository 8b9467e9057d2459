// What a saved page contributes to the query tables beyond a plain copy: its
// `page` row (snippet, task and image flags, thumbnail), the text of its
// full-text entry, its outgoing links and its tags. One pure pass over the
// page's read view; nothing is written and nothing fails here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crdt/sequence/rich_text.h"
#include "engine/repo/page_view.h"
#include "engine/store/page_index.h"
#include "engine/store/page_rows.h"

namespace plumwick::repo {

using store::PageLink;

struct PageExtract {
  store::PageRow row;
  std::string fts;              // folded, for page_fts.content (empty when not asked for)
  std::vector<PageLink> links;  // first occurrence order, no two equal
  std::vector<std::string> tags;
};

inline constexpr std::size_t kSnippetChars = 2000;

// `at` and `by` are the update stamp's time and author (or what the page
// index holds for the page); `legacy` the imported update time. Without
// `with_search_text`, `fts` is left empty (the text is the costly part of a
// large page).
PageExtract extract_page_content(const PageReadView& view, const std::string& space_id,
                                 std::optional<std::int64_t> legacy, std::int64_t at,
                                 const std::optional<std::string>& by, bool with_search_text = true);
// The folded text of the page's full-text entry: the title, then each
// block's text, cells and searchable attributes, one per line.
std::string page_search_text(const PageReadView& view);

namespace text_reading {
// Text runs, and U+FFFC for each inline object.
std::string plain_text(const RichText& text);
// Text runs, and each inline object as its search rendering.
std::string search_text(const RichText& text);
void append_search_text(std::string& out, const RichText& text);
// " tex " of an equation, " start " of a date, " " for any other object.
std::string embed_search_text(const json::Value& embed);
// Mentions and link marks of the text, in span order (repeats kept).
void collect_links(const std::string& block_id, const RichText& text, std::vector<PageLink>& out);
}  // namespace text_reading

// Drops every link equal in all three fields to an earlier one.
void drop_repeated_links(std::vector<PageLink>& links);

// The parent's write stamp as stored in `parent_stamp`.
std::string stamp_text(const Stamp& stamp);

}  // namespace plumwick::repo
