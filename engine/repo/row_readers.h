// Small record builders and list orders over the page index and the
// workspace tables: pages listed with their number of children, the order in
// which spaces, named entries, views and imported files are listed, and two
// text rules of the sync side.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/io/text.h"
#include "engine/store/page_index.h"
#include "engine/store/sync_rows.h"

namespace plumwick::repo {

struct PageWithChildren {
  store::PageSummary page;
  std::uint64_t children = 0;  // sub-pages plus database rows
  bool has_children = false;
};

// None when the index does not hold the page.
std::optional<PageWithChildren> page_with_children(store::RepoIndex& index, std::string_view id);
// Summaries of the ids the index holds, in the list's order.
std::vector<store::PageSummary> page_summaries(store::RepoIndex& index, const std::vector<std::string>& ids);

// Stable sort by the lower-cased key, compared byte by byte.
template <class T, class Key>
void sort_by_lower(std::vector<T>& items, Key key) {
  std::vector<std::pair<std::string, std::size_t>> keyed;
  keyed.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) keyed.emplace_back(io::to_lower(key(items[i])), i);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<T> out;
  out.reserve(items.size());
  for (auto& [k, i] : keyed) out.push_back(std::move(items[i]));
  items = std::move(out);
}

// Database pages of the index as (id, title), by lower-cased title.
std::vector<std::pair<std::string, std::string>> list_databases(store::RepoIndex& index);

// The spaces listing: the space of kind "personal" first, the others in
// query order (any record with a `kind` text).
template <class T>
void order_space_list(std::vector<T>& spaces) {
  std::stable_partition(spaces.begin(), spaces.end(), [](const T& s) { return s.kind == "personal"; });
}
// The spaces of a sync pass: personal first, then non-guest, guest last.
void order_sync_spaces(std::vector<store::SpaceSyncRow>& spaces);
// (id, order key) pairs by key, then id, byte by byte.
void order_by_key(std::vector<std::pair<std::string, std::string>>& items);
// Archive names by the part number `part_of` finds (0 when none), then name.
void order_archives(std::vector<std::string>& names,
                    const std::function<std::optional<std::int64_t>(std::string_view)>& part_of);
// Names by their position in `listed`; names not listed after the others.
void order_by_listing(std::vector<std::string>& names, const std::vector<std::string>& listed);

// Server addresses with every trailing "/" removed.
std::vector<std::string> own_server_addresses(const std::vector<std::string>& configured,
                                              const std::optional<std::string>& public_address);
// A trust history value: its ","-separated pieces, empty ones left out.
std::vector<std::string> trust_history(std::string_view value);

}  // namespace plumwick::repo
