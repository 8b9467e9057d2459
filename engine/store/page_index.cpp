#include "engine/store/page_index.h"

#include <algorithm>

#include "engine/store/text.h"

namespace plumwick::store {

namespace page_index_local {
namespace {

constexpr std::string_view kLoadSql =
    "SELECT id, space_id, parent_kind, parent_id, parent_stamp, sort_key, title, icon, trashed_at, created_at, "
    "created_by,\n"
    "       updated_at, updated_by, is_db, is_template, reminder_at, reminder_done, substr(snippet, 1, 300), "
    "has_open_task, has_done_task,\n"
    "       has_image, thumb_att, rowid FROM page";

constexpr std::size_t kReplaceWalkLimit = 100000;

// A long snippet kept as its first 300 characters.
void shorten_snippet(PageRow& row) {
  if (row.snippet.size() > 600) row.snippet = std::string(prefix_chars(row.snippet, 300));
}

// Siblings' order: by sort key, then id, both as UTF-16 code units.
bool sibling_less(const PageRow& a, const PageRow& b) {
  const int c = compare_utf16(a.sort_key, b.sort_key);
  if (c != 0) return c < 0;
  return compare_utf16(a.id, b.id) < 0;
}

}  // namespace
}  // namespace page_index_local
using namespace page_index_local;

const PageRow* RowidSlots::find(std::int64_t rowid) const {
  if (rowid > 0 && static_cast<std::uint64_t>(rowid) < dense_.size())
    if (const PageRow* row = dense_[static_cast<std::size_t>(rowid)]) return row;
  if (sparse_.empty()) return nullptr;
  auto it = sparse_.find(rowid);
  return it == sparse_.end() ? nullptr : it->second;
}

void RowidSlots::set(std::int64_t rowid, const PageRow* row) {
  // The table grows to a rowid not far past the rows held.
  const std::uint64_t at = static_cast<std::uint64_t>(rowid);
  if (rowid > 0 && at >= dense_.size() && at < 4 * (held_ + 1) + 65536)
    dense_.resize(std::max<std::size_t>(at + 1, dense_.size() + dense_.size() / 2));
  if (rowid > 0 && at < dense_.size()) {
    const PageRow*& slot = dense_[at];
    if (!slot) {
      if (!sparse_.empty() && sparse_.erase(rowid)) --held_;
      ++held_;
    }
    slot = row;
    return;
  }
  if (sparse_.insert_or_assign(rowid, row).second) ++held_;
}

void RowidSlots::drop(std::int64_t rowid, const PageRow* row) {
  const std::uint64_t at = static_cast<std::uint64_t>(rowid);
  if (rowid > 0 && at < dense_.size() && dense_[at] == row) {
    dense_[at] = nullptr;
    --held_;
    return;
  }
  if (auto it = sparse_.find(rowid); it != sparse_.end() && it->second == row) {
    sparse_.erase(it);
    --held_;
  }
}

void RowidSlots::clear() {
  dense_.clear();
  sparse_.clear();
  held_ = 0;
}

std::optional<PageRow> PageRow::from_row(Row& r) {
  PageRow p;
  p.id = r.text(0);
  p.space_id = r.text(1);
  std::string kind = r.text(2);
  std::string parent_id = r.text(3);
  p.parent = ParentRef::from_column(kind, std::move(parent_id));
  p.parent_stamp = r.text(4);
  p.sort_key = r.text(5);
  p.title = r.text(6);
  p.icon = parse_icon(r.opt_text(7));
  p.trashed_at = r.opt_integer(8);
  p.created_at = r.integer(9);
  p.created_by = r.opt_text(10);
  p.updated_at = r.integer(11);
  p.updated_by = r.opt_text(12);
  p.is_db = r.integer(13) != 0;
  p.is_template = r.integer(14) != 0;
  p.reminder_at = r.opt_integer(15);
  p.reminder_done = r.integer(16) != 0;
  p.snippet = r.text(17);
  p.has_open_task = r.integer(18) != 0;
  p.has_done_task = r.integer(19) != 0;
  p.has_image = r.integer(20) != 0;
  p.thumb_att = r.opt_text(21);
  p.rowid = r.integer(22);
  if (!r.ok()) return std::nullopt;
  return p;
}

Result<void> RepoIndex::load(Db& db) {
  clear();
  const auto count = query_int(db, "SELECT count(*) FROM page");
  const std::size_t expected = count && *count > 0 ? static_cast<std::size_t>(*count) : 0;
  pages_.reserve(expected);
  Query q = PW_TRY(db.prepare(kLoadSql));
  // The update order is made from the rows as they go in, while they are at
  // hand; a repeated id leaves it to be built when asked for.
  std::vector<UpdateKey> keys;
  keys.reserve(expected);
  bool repeated = false;
  bool first = true;
  while (true) {
    auto has = q.step();
    if (!has) {
      // Nothing could be read at all: the statement did not start.
      if (first) return std::unexpected(has.error());
      break;
    }
    first = false;
    if (!*has) break;
    Row r = q.row();
    auto p = PageRow::from_row(r);
    if (!p) continue;
    // The index is empty and has no derived maps yet: a row of a new id goes
    // straight in; only a repeated id takes the general path.
    shorten_snippet(*p);
    std::string key = p->id;
    auto [it, fresh] = pages_.try_emplace(std::move(key), std::move(*p));
    if (!fresh) {
      put_page(std::move(*p));
      repeated = true;
      continue;
    }
    const PageRow& row = it->second;
    if (row.rowid != 0) by_rowid_.set(row.rowid, &row);
    if (row.trashed_at) trashed_.insert(row.id);
    keys.push_back(UpdateKey{row.updated_at, it->first});
  }
  if (!repeated) order_by_update(std::move(keys));
  return {};
}

void RepoIndex::order_by_update(std::vector<UpdateKey> keys) {
  std::sort(keys.begin(), keys.end(), NewestFirst{});
  update_order_.emplace(keys.begin(), keys.end());
}

void RepoIndex::clear() {
  update_order_.reset();
  pages_.clear();
  by_rowid_.clear();
  trashed_.clear();
  dangling_.clear();
  drop_derived();
}

void RepoIndex::drop_derived() {
  parents_.reset();
  children_live_.reset();
  children_all_.reset();
}

ParentRef RepoIndex::effective_parent(const PageRow& row) { return effective_parent(row, nullptr); }

ParentRef RepoIndex::effective_parent(const PageRow& row, const PageRow** parent_row) {
  if (row.parent.kind == ParentRef::Kind::space) return ParentRef::space(row.space_id);
  auto it = pages_.find(row.parent.id);
  if (it == pages_.end()) {
    dangling_.insert(row.parent.id);
    return ParentRef::space(row.space_id);
  }
  if (it->second.space_id != row.space_id || row.parent.id == row.id) return ParentRef::space(row.space_id);
  if (parent_row) *parent_row = &it->second;
  return row.parent;
}

const std::unordered_map<std::string, ParentRef>& RepoIndex::parents() {
  if (parents_) return *parents_;
  dangling_.clear();
  std::unordered_map<std::string, ParentRef> map;
  map.reserve(pages_.size());

  // Cycle search over positions of the pages: up[i] is the position of page
  // i's effective parent page, or -1 at a space root. Every page has one
  // parent, so loops share no page, and the member a loop is broken at
  // depends on the loop alone: the order of the positions is free.
  std::vector<const PageRow*> rows;  // by position
  std::vector<const PageRow*> above;  // each position's parent row, if a page
  rows.reserve(pages_.size());
  above.reserve(pages_.size());
  std::unordered_map<const PageRow*, std::int64_t> pos;
  pos.reserve(pages_.size());
  for (const auto& [id, row] : pages_) {
    const PageRow* parent_row = nullptr;
    map.emplace(id, effective_parent(row, &parent_row));
    pos.emplace(&row, static_cast<std::int64_t>(rows.size()));
    rows.push_back(&row);
    above.push_back(parent_row);
  }
  std::vector<std::int64_t> up(rows.size(), -1);
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (above[i]) up[i] = pos.find(above[i])->second;

  enum Mark : std::uint8_t { none, visiting, done };
  std::vector<std::uint8_t> marks(rows.size());
  std::vector<std::int64_t> walk;
  while (true) {
    std::fill(marks.begin(), marks.end(), none);
    std::vector<std::int64_t> cycle;
    for (std::size_t start = 0; start < rows.size() && cycle.empty(); ++start) {
      if (marks[start] == done) continue;
      walk.clear();
      std::int64_t cur = static_cast<std::int64_t>(start);
      while (cur >= 0) {
        if (marks[cur] == visiting) {
          cycle.assign(std::find(walk.begin(), walk.end(), cur), walk.end());
          break;
        }
        if (marks[cur] == done) break;
        marks[cur] = visiting;
        walk.push_back(cur);
        cur = up[cur];
      }
      if (cycle.empty())
        for (std::int64_t w : walk) marks[w] = done;
    }
    if (cycle.empty()) break;
    // Break the loop at the member whose parent was assigned last (greatest
    // stamp, then greatest id).
    const PageRow* pick = nullptr;
    std::int64_t pick_pos = -1;
    for (std::int64_t c : cycle) {
      const PageRow& row = *rows[c];
      int cmp = pick ? compare_utf16(row.parent_stamp, pick->parent_stamp) : 1;
      if (cmp > 0 || (cmp == 0 && compare_utf16(row.id, pick->id) > 0)) {
        pick = &row;
        pick_pos = c;
      }
    }
    map[pick->id] = ParentRef::space(pick->space_id);
    up[pick_pos] = -1;
  }
  parents_ = std::move(map);
  return *parents_;
}

const RepoIndex::UpdateOrder& RepoIndex::update_order() {
  if (update_order_) return *update_order_;
  std::vector<UpdateKey> keys;
  keys.reserve(pages_.size());
  for (const auto& [id, row] : pages_) keys.push_back(UpdateKey{row.updated_at, id});
  order_by_update(std::move(keys));
  return *update_order_;
}

bool RepoIndex::child_less(const std::string& a, const std::string& b) const {
  return sibling_less(pages_.find(a)->second, pages_.find(b)->second);
}

RepoIndex::ChildrenMap RepoIndex::build_children(bool live_only) {
  const auto& par = parents();
  // Rows are sorted as pointers, then their ids copied in order.
  std::unordered_map<ParentRef, std::vector<const PageRow*>, ParentRefHash> rows;
  for (const auto& [id, row] : pages_) {
    if (live_only && !row.live()) continue;
    auto it = par.find(id);
    if (it != par.end())
      rows[it->second].push_back(&row);
    else
      rows[ParentRef::space(row.space_id)].push_back(&row);
  }
  ChildrenMap map;
  map.reserve(rows.size());
  for (auto& [key, list] : rows) {
    std::sort(list.begin(), list.end(), [](const PageRow* a, const PageRow* b) { return sibling_less(*a, *b); });
    std::vector<std::string>& ids = map[key];
    ids.reserve(list.size());
    for (const PageRow* row : list) ids.push_back(row->id);
  }
  return map;
}

const RepoIndex::ChildrenMap& RepoIndex::children_map(bool live_only) {
  parents();
  auto& slot = live_only ? children_live_ : children_all_;
  if (!slot) slot = build_children(live_only);
  return *slot;
}

void RepoIndex::insert_sorted(std::vector<std::string>& list, const PageRow& row) {
  auto pos = std::lower_bound(list.begin(), list.end(), row.id,
                              [this](const std::string& a, const std::string& b) { return child_less(a, b); });
  list.insert(pos, row.id);
}

void RepoIndex::link_child(const PageRow& row, const ParentRef& key) {
  if (children_all_) insert_sorted((*children_all_)[key], row);
  if (children_live_ && row.live()) insert_sorted((*children_live_)[key], row);
}

void RepoIndex::unlink_child(std::string_view id, const ParentRef& key) {
  for (auto* map : {&children_all_, &children_live_}) {
    if (!*map) continue;
    auto it = (*map)->find(key);
    if (it == (*map)->end()) continue;
    std::erase(it->second, id);
  }
}

void RepoIndex::put_page(PageRow row) {
  shorten_snippet(row);
  std::string id = row.id;
  std::optional<PageRow> old;
  auto it = pages_.find(id);
  if (it != pages_.end()) {
    if (row.rowid == 0) row.rowid = it->second.rowid;
    old = std::move(it->second);
    it->second = std::move(row);
  } else {
    it = pages_.emplace(id, std::move(row)).first;
  }
  const PageRow& cur = it->second;
  if (update_order_ && (!old || old->updated_at != cur.updated_at)) {
    if (old) update_order_->erase(UpdateKey{old->updated_at, it->first});
    update_order_->insert(UpdateKey{cur.updated_at, it->first});
  }
  if (old && old->rowid != cur.rowid) by_rowid_.drop(old->rowid, &cur);
  if (cur.rowid != 0) by_rowid_.set(cur.rowid, &cur);
  if (cur.trashed_at)
    trashed_.insert(id);
  else if (old && old->trashed_at)
    trashed_.erase(id);
  if (!parents_) return;

  if (old) {
    bool same_place = old->parent == cur.parent && old->space_id == cur.space_id && old->parent_stamp == cur.parent_stamp;
    if (same_place) {
      if (old->sort_key == cur.sort_key && old->trashed_at == cur.trashed_at && old->is_template == cur.is_template)
        return;
      auto pe = parents_->find(id);
      ParentRef key = pe != parents_->end() ? pe->second : ParentRef::space(cur.space_id);
      unlink_child(id, key);
      link_child(cur, key);
      return;
    }
    if (old->space_id != cur.space_id) {
      drop_derived();
      return;
    }
  } else if (dangling_.contains(id)) {
    // Rows were waiting for this page as their parent.
    drop_derived();
    return;
  }

  // Re-place the row under its new effective parent, unless that would close
  // a loop.
  ParentRef np = effective_parent(cur);
  const ParentRef* walk = &np;
  std::size_t steps = 0;
  while (walk->is_page_or_db()) {
    if (walk->id == id || ++steps > kReplaceWalkLimit) {
      drop_derived();
      return;
    }
    auto up = parents_->find(walk->id);
    if (up == parents_->end()) break;
    walk = &up->second;
  }
  std::optional<ParentRef> previous;
  auto pe = parents_->find(id);
  if (pe != parents_->end()) {
    previous = std::move(pe->second);
    pe->second = np;
  } else {
    parents_->emplace(id, np);
  }
  if (old && previous) unlink_child(id, *previous);
  link_child(cur, np);
}

void RepoIndex::remove_page(std::string_view id_view) {
  std::string id(id_view);
  auto found = pages_.find(id);
  if (found == pages_.end()) return;
  by_rowid_.drop(found->second.rowid, &found->second);
  if (update_order_) update_order_->erase(UpdateKey{found->second.updated_at, found->first});
  pages_.erase(found);
  trashed_.erase(id);
  if (!children_all_) {
    drop_derived();
    return;
  }
  for (const ParentRef& key : {ParentRef::page(id), ParentRef::db(id)}) {
    auto it = children_all_->find(key);
    if (it != children_all_->end() && !it->second.empty()) {
      drop_derived();
      return;
    }
  }
  if (!parents_) {
    drop_derived();
    return;
  }
  auto pe = parents_->find(id);
  if (pe != parents_->end()) {
    ParentRef key = std::move(pe->second);
    parents_->erase(pe);
    unlink_child(id, key);
  }
}

}  // namespace plumwick::store
