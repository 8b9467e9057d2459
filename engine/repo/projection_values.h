// The values a page's rows are written with: one pure function from the
// page's read view to its `page` row, search text, links and tags.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crdt/rich_text.h"
#include "engine/repo/page_view.h"
#include "engine/store/page_index.h"
#include "engine/store/page_rows.h"

namespace plumwick::repo {

using store::PageLink;

struct PageProjection {
  store::PageRow row;
  std::string search_text;
  std::vector<PageLink> links;
  std::vector<std::string> tags;
};

inline constexpr std::size_t kSnippetChars = 2000;

PageProjection page_projection(const std::string& doc_id, const PageReadView& view,
                               std::optional<std::int64_t> legacy, const std::string& space_id, std::int64_t at,
                               const std::optional<std::string>& by);

namespace text_reading {
std::string plain_text(const RichText& text);
std::string search_text(const RichText& text);
std::string embed_search_text(const json::Value& embed);
void collect_links(const std::string& block_id, const RichText& text, std::vector<PageLink>& out);
}  // namespace text_reading

// The parent's write stamp as stored in `parent_stamp`.
std::string stamp_text(const Stamp& stamp);

}  // namespace plumwick::repo
