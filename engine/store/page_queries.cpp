// Queries over the page index and the repository operations answered from it.
#include <algorithm>
#include <unordered_set>

#include "crdt/units/fractional.h"
#include "engine/store/live_pages.h"
#include "engine/store/page_index.h"
#include "engine/store/text.h"
#include "engine/store/trash_check.h"

namespace plumwick::store {

namespace {

constexpr std::size_t kSummarySnippetChars = 160;

}  // namespace

const PageRow* RepoIndex::tree_row(std::string_view id) const {
  auto it = pages_.find(id);
  return it == pages_.end() ? nullptr : &it->second;
}

std::optional<ParentRef> RepoIndex::parent_of(std::string_view id) {
  const PageRow* r = tree_row(id);
  if (!r) return std::nullopt;
  return shown_parent(*r);
}

namespace {

std::vector<std::string> ids_of(const std::vector<const PageRow*>* rows) {
  std::vector<std::string> out;
  if (!rows) return out;
  out.reserve(rows->size());
  for (const PageRow* row : *rows) out.push_back(row->id);
  return out;
}

}  // namespace

std::vector<std::string> RepoIndex::children(const ParentRef& parent) { return ids_of(sorted_children(parent, true)); }

std::vector<std::string> RepoIndex::all_children(const ParentRef& parent) {
  return ids_of(sorted_children(parent, false));
}

const PageRow* RepoIndex::last_child(const ParentRef& parent) {
  const std::vector<const PageRow*>* rows = sorted_children(parent, true);
  return rows && !rows->empty() ? rows->back() : nullptr;
}

std::size_t RepoIndex::child_count(const ParentRef& parent) {
  const ChildrenMap& map = children_map();
  auto it = map.find(parent);
  return it == map.end() ? 0 : it->second.live.size();
}

std::vector<std::string> RepoIndex::ancestors(std::string_view id) {
  std::vector<std::string> out;
  std::optional<ParentRef> cur = parent_of(id);
  // The repaired tree has no loop, so no chain is longer than the index.
  const std::size_t most = pages_.size();
  while (cur && cur->is_page_or_db() && out.size() < most) {
    if (!tree_row(cur->id)) break;
    out.push_back(cur->id);
    cur = parent_of(cur->id);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

bool RepoIndex::in_trash(std::string_view id) {
  const PageRow* r = tree_row(id);
  // Up to the first page in the trash; no chain is longer than the index.
  for (std::size_t steps = 0; r && steps <= pages_.size(); ++steps) {
    if (r->trashed_at) return true;
    const ParentRef& up = shown_parent(*r);
    if (!up.is_page_or_db()) break;
    r = tree_row(up.id);
  }
  return false;
}

std::unordered_set<std::string_view> RepoIndex::pages_in_trash() {
  std::unordered_set<std::string_view> out;
  const ChildrenMap& kids = children_map();
  std::vector<const std::string*> stack;
  for (const std::string& trashed : trashed_) {
    const PageRow* r = tree_row(trashed);
    if (!r) continue;
    out.insert(r->id);
    stack.assign(1, &r->id);
    while (!stack.empty()) {
      const std::string* cur = stack.back();
      stack.pop_back();
      for (const ParentRef& key : {ParentRef::page(*cur), ParentRef::db(*cur)}) {
        auto it = kids.find(key);
        if (it == kids.end()) continue;
        for (const PageRow* cr : it->second.all) {
          // A page in the trash itself is walked from on its own.
          if (cr->trashed_at || !out.insert(cr->id).second) continue;
          stack.push_back(&cr->id);
        }
      }
    }
  }
  return out;
}

bool RepoIndex::is_within(std::string_view id, std::string_view container) {
  if (id == container) return true;
  auto up = ancestors(id);
  return std::find(up.begin(), up.end(), container) != up.end();
}

std::vector<std::string> RepoIndex::subtree(std::string_view id) {
  std::vector<std::string> out;
  std::vector<std::string> stack{std::string(id)};
  std::unordered_set<std::string> visited;
  while (!stack.empty()) {
    std::string cur = std::move(stack.back());
    stack.pop_back();
    if (visited.contains(cur) || !tree_row(cur)) continue;
    visited.insert(cur);
    out.push_back(cur);
    auto pages = all_children(ParentRef::page(cur));
    stack.insert(stack.end(), pages.rbegin(), pages.rend());
    auto rows = all_children(ParentRef::db(cur));
    stack.insert(stack.end(), rows.rbegin(), rows.rend());
  }
  return out;
}

namespace {

PageSummary summary_of(const PageRow& r, const ParentRef& parent) {
  PageSummary s;
  s.id = r.id;
  s.space_id = r.space_id;
  s.parent_kind = std::string(parent.kind_text());
  s.parent_id = parent.id;
  s.title = r.title;
  if (r.icon) {
    if (r.icon->kind == Icon::Kind::emoji)
      s.icon = r.icon->value;
    else
      s.icon_att = r.icon->value;
  }
  s.sort_key = r.sort_key;
  s.created_at = r.created_at;
  s.updated_at = r.updated_at;
  s.updated_by = r.updated_by;
  s.trashed_at = r.trashed_at;
  s.is_db = r.is_db;
  s.snippet = std::string(prefix_chars(r.snippet, kSummarySnippetChars));
  s.reminder_at = r.reminder_at;
  s.reminder_done = r.reminder_done;
  s.has_open_task = r.has_open_task;
  s.thumb_att = r.thumb_att;
  return s;
}

}  // namespace

std::optional<PageSummary> RepoIndex::summary(std::string_view id) {
  // Completing the row may drop it (unreadable), and with it the tree.
  const PageRow* r = row(id);
  if (!r) return std::nullopt;
  return summary_of(*r, shown_parent(*r));
}

std::optional<PageSummary> live_summary(RepoIndex& index, std::string_view id) {
  const PageRow* r = index.row(id);
  if (!r || r->is_template || r->trashed_at) return std::nullopt;
  const ParentRef& parent = index.shown_parent(*r);
  const ParentRef* cur = &parent;
  const std::size_t most = index.held_pages().size();
  for (std::size_t steps = 1; cur->is_page_or_db() && steps <= most; ++steps) {
    const PageRow* above = index.tree_row(cur->id);
    if (!above) break;
    if (above->trashed_at) return std::nullopt;
    cur = &index.shown_parent(*above);
  }
  return summary_of(*r, parent);
}

std::optional<std::string> parent_page(RepoIndex& index, std::string_view id) {
  auto p = index.parent_of(id);
  if (!p || !p->is_page_or_db()) return std::nullopt;
  return p->id;
}

namespace {

// Sorts (id, time) pairs by time (newest first when `descending`), then by id
// byte order, and collects summaries of pages not in the trash.
std::vector<PageSummary> summaries_by_time(RepoIndex& index, std::vector<std::pair<std::string, std::int64_t>> pairs,
                                           bool descending, std::size_t limit) {
  std::sort(pairs.begin(), pairs.end(), [descending](const auto& a, const auto& b) {
    if (a.second != b.second) return descending ? a.second > b.second : a.second < b.second;
    return a.first < b.first;
  });
  // The trash is found in one walk, however deep the tree, and the pages
  // out of it taken before any summary is read (a summary may drop a row
  // that does not read, and the walk's views with it).
  const std::unordered_set<std::string_view> trash = index.pages_in_trash();
  std::erase_if(pairs, [&trash](const auto& p) { return trash.contains(p.first); });
  std::vector<PageSummary> out;
  for (const auto& [id, t] : pairs) {
    if (out.size() >= limit) break;
    if (auto s = index.summary(id)) out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace

std::vector<PageSummary> recently_updated(RepoIndex& index, std::size_t limit) {
  // Walked newest first: only as far as it takes to fill the list. A summary
  // may read a row's other columns and drop a row that does not read, which
  // changes the order: the candidates are copied out first, and the walk
  // goes on after the last one seen.
  std::vector<PageSummary> out;
  std::optional<std::pair<std::int64_t, std::string>> after;
  TrashCheck in_trash(index);
  while (out.size() < limit) {
    const RepoIndex::UpdateOrder& order = index.update_order();
    auto it = after ? order.upper_bound(UpdateKey{after->first, after->second}) : order.begin();
    std::vector<std::string> ids;
    for (; it != order.end() && ids.size() < limit - out.size(); ++it) {
      after.emplace(it->updated_at, std::string(it->id));
      const PageRow* row = index.tree_row(it->id);
      if (!row || row->is_template || in_trash(it->id)) continue;
      ids.emplace_back(it->id);
    }
    if (ids.empty()) break;
    for (const std::string& id : ids)
      if (auto s = index.summary(id)) out.push_back(std::move(*s));
  }
  return out;
}

std::vector<PageSummary> reminder_pages(RepoIndex& index) {
  std::vector<std::pair<std::string, std::int64_t>> pairs;
  // The reminder columns are loaded with the tree, and only the rows with a
  // reminder are read whole.
  index.complete_reminder_rows();
  for (const auto& [id, row] : index.held_pages())
    if (row.reminder_at && !row.reminder_done && !row.is_template) pairs.emplace_back(id, *row.reminder_at);
  return summaries_by_time(index, std::move(pairs), false, SIZE_MAX);
}

std::optional<std::string> valid_sort_key(const RepoIndex& index, std::string_view id) {
  const PageRow* r = index.tree_row(id);
  if (!r || r->sort_key.empty() || !fractional::validate_key(r->sort_key)) return std::nullopt;
  return r->sort_key;
}

std::string append_sort_key(RepoIndex& index, const ParentRef& parent) {
  std::optional<std::string> lower;
  if (const PageRow* last = index.last_child(parent)) lower = valid_sort_key(index, last->id);
  auto key = fractional::key_between(lower ? std::optional<std::string_view>(*lower) : std::nullopt, std::nullopt);
  return key ? std::move(*key) : std::string("a0");
}

std::vector<PageSummary> favorite_pages(RepoIndex& index, const std::vector<std::string>& favorite_ids) {
  std::vector<PageSummary> out;
  TrashCheck in_trash(index);
  for (const std::string& id : favorite_ids) {
    if (in_trash(id)) continue;
    if (auto s = index.summary(id)) out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace plumwick::store
