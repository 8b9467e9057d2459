#include "engine/store/page_index.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/store/text.h"

namespace plumwick::store {

namespace {

// What the tree needs of every row, read at the load; the other columns are
// read when a row is asked for.
constexpr std::string_view kLoadSql =
    "SELECT id, space_id, parent_kind, parent_id, parent_stamp, sort_key, trashed_at, is_template, rowid, updated_at, "
    "reminder_at, reminder_done FROM page";

// The snippet is read whole and cut here: SQLite's substr() would copy every
// row's text once more.
#define PW_PAGE_INDEX_OTHER_COLUMNS                                                                                  \
  "id, rowid, title, icon, created_at, created_by, updated_at, updated_by, is_db, reminder_at, reminder_done, " \
  "snippet, has_open_task, has_done_task, has_image, thumb_att FROM page"
constexpr std::string_view kOtherColumnsSql = "SELECT " PW_PAGE_INDEX_OTHER_COLUMNS;
constexpr std::string_view kRowOtherColumnsSql = "SELECT " PW_PAGE_INDEX_OTHER_COLUMNS " WHERE id = ?1";
// The rows with an open reminder, found through their partial index
// (page_reminder, workspace_db.cpp), whose condition this repeats.
constexpr std::string_view kReminderOtherColumnsSql =
    "SELECT " PW_PAGE_INDEX_OTHER_COLUMNS " WHERE reminder_at IS NOT NULL AND reminder_done = 0";
#undef PW_PAGE_INDEX_OTHER_COLUMNS

// Rows completed one by one before the next one completes every row at once.
constexpr std::size_t kSingleReads = 256;

constexpr std::size_t kLoadSnippetChars = 300;

// A long snippet kept as its first 300 characters.
void shorten_snippet(PageRow& row, std::string* cut) {
  if (row.snippet.size() <= 600) return;
  std::string head(prefix_chars(row.snippet, 300));
  if (cut) *cut = std::move(row.snippet);
  row.snippet = std::move(head);
}

// The first `n` characters as SQLite's substr() counts them: a byte from
// 0xC0 up starts a character that takes the continuation bytes after it,
// any other byte is a character of its own.
std::string_view load_prefix(std::string_view text, std::size_t n) {
  // No character is shorter than a byte.
  if (text.size() <= n) return text;
  std::size_t i = 0;
  while (n > 0 && i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead >= 0xC0)
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    --n;
  }
  return text.substr(0, i);
}

}  // namespace

// The load statement's columns of one row, its texts kept in its batch.
struct LoadedRow {
  enum Text : std::uint8_t { id, space_id, parent_kind, parent_id, parent_stamp, sort_key, texts };
  std::uint32_t at[texts] = {}, size[texts] = {};
  std::optional<std::int64_t> trashed_at, reminder_at;
  std::int64_t rowid = 0, updated_at = 0;
  bool is_template = false, reminder_done = false;
  // False when a column has the wrong type.
  bool ok = true;
};

// Rows read from the statement, handed on to be put in their place while
// the next ones are read.
struct LoadBatch {
  std::string text;
  std::vector<LoadedRow> rows;

  std::string_view view(const LoadedRow& row, LoadedRow::Text t) const {
    return std::string_view(text).substr(row.at[t], row.size[t]);
  }
  void add(Row& r) {
    LoadedRow& row = rows.emplace_back();
    for (int t = 0; t < LoadedRow::texts; ++t) {
      const std::string_view v = r.text_view(t);
      row.at[t] = static_cast<std::uint32_t>(text.size());
      row.size[t] = static_cast<std::uint32_t>(v.size());
      text += v;
    }
    row.trashed_at = r.opt_integer(6);
    row.is_template = r.integer(7) != 0;
    row.rowid = r.integer(8);
    // Loaded with the tree, so that the most recently updated pages are
    // found without reading every row's other columns.
    row.updated_at = r.integer(9);
    // And so that the pages with reminders are: the two columns stand
    // before the snippet, so they cost no more of a row's record than is
    // read anyway.
    row.reminder_at = r.opt_integer(10);
    row.reminder_done = r.integer(11) != 0;
    row.ok = r.ok();
  }
  void clear() {
    text.clear();
    rows.clear();
  }
};

namespace {

constexpr std::size_t kLoadBatchRows = 512;

// Batches passed from the thread reading the statement to the one filling
// the index; emptied batches go back to be filled again.
class LoadHandoff {
 public:
  // A batch to fill, an emptied one when there is one.
  LoadBatch take_empty() {
    std::lock_guard lock(mutex_);
    if (empty_.empty()) return LoadBatch{};
    LoadBatch b = std::move(empty_.back());
    empty_.pop_back();
    return b;
  }
  void give_full(LoadBatch b) {
    {
      std::lock_guard lock(mutex_);
      full_.push_back(std::move(b));
    }
    ready_.notify_one();
  }
  void finish() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    ready_.notify_one();
  }
  // The next full batch; none once every batch is taken and the reading is
  // finished.
  std::optional<LoadBatch> take_full() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return finished_ || !full_.empty(); });
    if (full_.empty()) return std::nullopt;
    LoadBatch b = std::move(full_.front());
    full_.pop_front();
    return b;
  }
  void give_empty(LoadBatch b) {
    b.clear();
    std::lock_guard lock(mutex_);
    empty_.push_back(std::move(b));
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<LoadBatch> full_;
  std::vector<LoadBatch> empty_;
  bool finished_ = false;
};

// Fills `p` with the row's tree columns, reusing its strings. The row is
// left not complete.
void fill_tree_columns(const LoadBatch& b, const LoadedRow& row, PageRow& p) {
  p.id.assign(b.view(row, LoadedRow::id));
  p.space_id.assign(b.view(row, LoadedRow::space_id));
  p.parent = ParentRef::from_column(b.view(row, LoadedRow::parent_kind), std::string(b.view(row, LoadedRow::parent_id)));
  p.parent_stamp.assign(b.view(row, LoadedRow::parent_stamp));
  p.sort_key.assign(b.view(row, LoadedRow::sort_key));
  p.trashed_at = row.trashed_at;
  p.is_template = row.is_template;
  p.rowid = row.rowid;
  p.updated_at = row.updated_at;
  p.reminder_at = row.reminder_at;
  p.reminder_done = row.reminder_done;
  p.complete = false;
}

// Reads the other columns' statement (after its id and rowid) into `p`;
// false when a column has the wrong type.
bool read_other_columns(Row& r, PageRow& p) {
  const auto assign_opt = [&](std::optional<std::string>& to, int col) {
    if (r.is_null(col))
      to.reset();
    else
      to.emplace(r.text_view(col));
  };
  p.title.assign(r.text_view(2));
  p.icon = r.is_null(3) ? std::nullopt : parse_icon(std::string(r.text_view(3)));
  p.created_at = r.integer(4);
  assign_opt(p.created_by, 5);
  p.updated_at = r.integer(6);
  assign_opt(p.updated_by, 7);
  p.is_db = r.integer(8) != 0;
  p.reminder_at = r.opt_integer(9);
  p.reminder_done = r.integer(10) != 0;
  p.snippet.assign(load_prefix(r.text_view(11), kLoadSnippetChars));
  p.has_open_task = r.integer(12) != 0;
  p.has_done_task = r.integer(13) != 0;
  p.has_image = r.integer(14) != 0;
  assign_opt(p.thumb_att, 15);
  return r.ok();
}

// The row of the page the row names as parent when the tree shows it there
// before loops are broken; none otherwise, a missing parent added to
// `dangling`. `held` is that parent's row when already found.
const PageRow* own_parent_row(const RepoIndex::PageMap& pages, std::unordered_set<std::string>& dangling,
                              const PageRow& row, const PageRow* held = nullptr) {
  if (row.parent.kind == ParentRef::Kind::space) return nullptr;
  if (!held) {
    auto it = pages.find(row.parent.id);
    if (it == pages.end()) {
      dangling.insert(row.parent.id);
      return nullptr;
    }
    held = &it->second;
  }
  if (held->space_id != row.space_id || row.parent.id == row.id) return nullptr;
  return held;
}

// Siblings' order: by sort key, then id, both as UTF-16 code units.
bool sibling_less(const PageRow& a, const PageRow& b) {
  const int c = compare_utf16(a.sort_key, b.sort_key);
  if (c != 0) return c < 0;
  return compare_utf16(a.id, b.id) < 0;
}

}  // namespace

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
  LoadBatch b;
  b.add(r);
  if (!b.rows.front().ok) return std::nullopt;
  PageRow p;
  fill_tree_columns(b, b.rows.front(), p);
  return p;
}

Result<void> RepoIndex::load(Db& db) {
  clear();
  const auto count = query_int(db, "SELECT count(*) FROM page");
  const std::size_t expected = count && *count > 0 ? static_cast<std::size_t>(*count) : 0;
  pages_.reserve(expected);
  Query q = PW_TRY(db.prepare(kLoadSql));
  db_ = &db;
  loaded_parents_.reserve(expected);
  loaded_parents_ok_ = true;
  // Nothing could be read at all: the statement did not start.
  bool has = PW_TRY(q.step());

  // The statement is stepped here while another thread puts the rows read
  // in their place; the index is touched by that thread alone until it is
  // joined. Where no thread can start, each batch is put here.
  LoadHandoff handoff;
  const auto fill = [&] {
    while (std::optional<LoadBatch> b = handoff.take_full()) {
      put_loaded(*b);
      handoff.give_empty(std::move(*b));
    }
  };
  std::thread filler;
  try {
    filler = std::thread(fill);
  } catch (const std::system_error&) {
  }
  LoadBatch batch = handoff.take_empty();
  while (has) {
    Row r = q.row();
    batch.add(r);
    if (batch.rows.size() == kLoadBatchRows) {
      handoff.give_full(std::move(batch));
      if (!filler.joinable()) {
        // The batch just given is there: taking it does not wait.
        std::optional<LoadBatch> b = handoff.take_full();
        put_loaded(*b);
        handoff.give_empty(std::move(*b));
      }
      batch = handoff.take_empty();
    }
    // A failure while stepping keeps the rows read so far.
    has = q.step().value_or(false);
  }
  if (!batch.rows.empty()) handoff.give_full(std::move(batch));
  handoff.finish();
  if (filler.joinable())
    filler.join();
  else
    fill();
  return {};
}

void RepoIndex::put_loaded(const LoadBatch& b) {
  for (const LoadedRow& loaded : b.rows) {
    if (!loaded.ok) continue;
    // The index has no derived maps yet: a row of a new id is read straight
    // into its place; only a repeated id takes the general path.
    auto [it, fresh] = pages_.try_emplace(std::string(b.view(loaded, LoadedRow::id)));
    if (!fresh) {
      PageRow p;
      fill_tree_columns(b, loaded, p);
      put_page(std::move(p));
      continue;
    }
    fill_tree_columns(b, loaded, it->second);
    const PageRow& row = it->second;
    // The parent's row, when already put: most rows come after their
    // parents, and the repair then need not look them up.
    const PageRow* parent = nullptr;
    if (row.parent.kind != ParentRef::Kind::space)
      if (auto above = pages_.find(row.parent.id); above != pages_.end()) parent = &above->second;
    if (loaded_parents_ok_) loaded_parents_.emplace_back(&row, parent);
    ++incomplete_;
    if (row.rowid != 0) by_rowid_.set(row.rowid, &row);
    if (row.trashed_at) trashed_.insert(row.id);
  }
}

bool RepoIndex::complete_row(PageRow& row) {
  if (row.complete) return true;
  bool readable = true;
  {
    // A failed read leaves the row as it is, to be read again when asked.
    if (!db_) return true;
    auto q = db_->cached(kRowOtherColumnsSql);
    if (!q || !q->bind(1, row.id)) return true;
    auto has = q->step();
    if (!has) return true;
    if (*has) {
      Row r = q->row();
      readable = read_other_columns(r, row);
    }
  }
  if (!readable) {
    remove_page(std::string(row.id));
    return false;
  }
  row.complete = true;
  --incomplete_;
  return true;
}

const PageRow* RepoIndex::row(std::string_view id) {
  auto it = pages_.find(id);
  if (it == pages_.end()) return nullptr;
  if (it->second.complete) return &it->second;
  // One by one for a few rows (a listing's), then every row in one pass.
  if (++single_reads_ > kSingleReads) {
    complete_all();
    return tree_row(id);
  }
  return complete_row(it->second) ? &it->second : nullptr;
}

const PageRow* RepoIndex::row_at(std::int64_t rowid) {
  const PageRow* held = by_rowid_.find(rowid);
  return held && !held->complete ? row(std::string(held->id)) : held;
}

void RepoIndex::complete_reminder_rows() {
  if (incomplete_ > 0) read_columns_of(kReminderOtherColumnsSql);
}

void RepoIndex::read_all_columns() {
  single_reads_ = 0;
  read_columns_of(kOtherColumnsSql);
  // A row the table no longer has keeps what it holds.
  if (incomplete_ > 0)
    for (auto& [id, row] : pages_) row.complete = true;
  incomplete_ = 0;
}

void RepoIndex::read_columns_of(std::string_view sql) {
  std::vector<std::string> unreadable;
  if (db_) {
    auto q = db_->prepare(sql);
    while (q && q->step().value_or(false)) {
      Row r = q->row();
      const std::string_view id = r.text_view(0);
      // Found by rowid, as most rows are, without hashing the id; the rows
      // the slots point at are the page map's own.
      PageRow* row = const_cast<PageRow*>(by_rowid_.find(r.integer(1)));
      if (!row || row->id != id) {
        auto it = pages_.find(id);
        row = it == pages_.end() ? nullptr : &it->second;
      }
      if (!r.ok() || !row || row->complete) continue;
      if (read_other_columns(r, *row)) {
        row->complete = true;
        --incomplete_;
      } else {
        unreadable.push_back(row->id);
      }
    }
  }
  for (const std::string& id : unreadable) remove_page(id);
}

void RepoIndex::order_by_update(std::vector<UpdateKey> keys) {
  std::sort(keys.begin(), keys.end(), NewestFirst{});
  update_order_.emplace(keys.begin(), keys.end());
}

void RepoIndex::clear() {
  ++changes_;
  drop_loaded_parents();
  db_ = nullptr;
  incomplete_ = 0;
  single_reads_ = 0;
  update_order_.reset();
  pages_.clear();
  by_rowid_.clear();
  trashed_.clear();
  dangling_.clear();
  drop_derived();
}

void RepoIndex::drop_derived() {
  tree_ready_ = false;
  repaired_.clear();
  children_.reset();
}

ParentRef RepoIndex::effective_parent(const PageRow& row) { return effective_parent(row, nullptr); }

ParentRef RepoIndex::effective_parent(const PageRow& row, const PageRow** parent_row) {
  const PageRow* above = own_parent_row(pages_, dangling_, row);
  if (!above) return ParentRef::space(row.space_id);
  if (parent_row) *parent_row = above;
  return row.parent;
}

const ParentRef& RepoIndex::placed(const PageRow& row) const {
  if (repaired_.empty()) return row.parent;
  auto it = repaired_.find(row.id);
  return it == repaired_.end() ? row.parent : it->second;
}

void RepoIndex::place(const PageRow& row, const ParentRef& shown) {
  if (shown == row.parent)
    repaired_.erase(row.id);
  else
    repaired_.insert_or_assign(row.id, shown);
}

const ParentRef& RepoIndex::shown_parent(const PageRow& row) {
  ensure_tree();
  return placed(row);
}

void RepoIndex::repair_tree() {
  dangling_.clear();
  repaired_.clear();
  children_.reset();

  // Rows by position, and each position's parent position (-1 where the row
  // shows at its space's root); positions are found by binary search over
  // the rows sorted by address, so nothing is allocated per row.
  // Where the index has not changed since the load, the parents found then
  // are taken.
  std::vector<std::pair<const PageRow*, const PageRow*>> found;
  if (loaded_parents_ok_ && loaded_parents_.size() == pages_.size()) {
    found = std::move(loaded_parents_);
  } else {
    found.reserve(pages_.size());
    for (const auto& entry : pages_) found.emplace_back(&entry.second, nullptr);
  }
  drop_loaded_parents();
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return std::less<>()(a.first, b.first); });
  std::vector<const PageRow*> rows(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) rows[i] = found[i].first;
  const auto position = [&](const PageRow* row) {
    return static_cast<std::int64_t>(std::lower_bound(rows.begin(), rows.end(), row, std::less<>()) - rows.begin());
  };
  std::vector<std::int64_t> up(rows.size(), -1);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const PageRow& row = *rows[i];
    if (const PageRow* parent_row = own_parent_row(pages_, dangling_, row, found[i].second))
      up[i] = position(parent_row);
    else if (row.parent.kind != ParentRef::Kind::space || row.parent.id != row.space_id)
      repaired_.emplace(row.id, ParentRef::space(row.space_id));
  }

  // Every page has one parent, so loops share no page and breaking one
  // changes no other: one walk from every position finds them all, and the
  // member a loop is broken at depends on the loop alone.
  enum Mark : std::uint8_t { none, visiting, done };
  std::vector<std::uint8_t> marks(rows.size(), none);
  std::vector<std::int64_t> walk;
  for (std::size_t start = 0; start < rows.size(); ++start) {
    if (marks[start] != none) continue;
    walk.clear();
    std::int64_t cur = static_cast<std::int64_t>(start);
    while (cur >= 0 && marks[cur] == none) {
      marks[cur] = visiting;
      walk.push_back(cur);
      cur = up[cur];
    }
    if (cur >= 0 && marks[cur] == visiting) {
      // Break the loop at the member whose parent was assigned last
      // (greatest stamp, then greatest id).
      std::int64_t pick = -1;
      for (auto c = std::find(walk.begin(), walk.end(), cur); c != walk.end(); ++c) {
        const PageRow& row = *rows[*c];
        const int cmp = pick >= 0 ? compare_utf16(row.parent_stamp, rows[pick]->parent_stamp) : 1;
        if (cmp > 0 || (cmp == 0 && compare_utf16(row.id, rows[pick]->id) > 0)) pick = *c;
      }
      repaired_.insert_or_assign(rows[pick]->id, ParentRef::space(rows[pick]->space_id));
      up[pick] = -1;
    }
    for (std::int64_t w : walk) marks[w] = done;
  }
  tree_ready_ = true;
  group_children(rows, up);
}

void RepoIndex::group_children(const std::vector<const PageRow*>& rows, const std::vector<std::int64_t>& up) {
  // The rows under a page are grouped by their parent's position, twice as
  // many groups as rows (page and database children): a counting sort, with
  // no parent hashed per row. Rows at a space's root are few, and keyed by
  // their space.
  const std::size_t n = rows.size();
  std::vector<std::uint32_t> starts(2 * n + 1, 0);
  const auto group_of = [&](std::size_t i) {
    return 2 * static_cast<std::size_t>(up[i]) + (rows[i]->parent.kind == ParentRef::Kind::db ? 1 : 0);
  };
  ChildrenMap map;
  std::size_t groups = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (up[i] >= 0 && starts[group_of(i) + 1]++ == 0) ++groups;
  map.reserve(groups + 16);
  for (std::size_t g = 0; g < 2 * n; ++g) starts[g + 1] += starts[g];
  std::vector<const PageRow*> grouped(starts[2 * n]);
  {
    std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
    for (std::size_t i = 0; i < n; ++i)
      if (up[i] >= 0) grouped[next[group_of(i)]++] = rows[i];
  }
  for (std::size_t g = 0; g < 2 * n; ++g) {
    if (starts[g] == starts[g + 1]) continue;
    const PageRow& parent = *rows[g / 2];
    ChildRows& kids = map[g % 2 ? ParentRef::db(parent.id) : ParentRef::page(parent.id)];
    kids.all.assign(grouped.begin() + starts[g], grouped.begin() + starts[g + 1]);
    for (const PageRow* row : kids.all)
      if (row->live()) kids.live.push_back(row);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (up[i] >= 0) continue;
    ChildRows& kids = map[placed(*rows[i])];
    kids.all.push_back(rows[i]);
    if (rows[i]->live()) kids.live.push_back(rows[i]);
  }
  children_ = std::move(map);
}

const RepoIndex::UpdateOrder& RepoIndex::update_order() {
  if (update_order_) return *update_order_;
  std::vector<UpdateKey> keys;
  keys.reserve(pages_.size());
  for (const auto& [id, row] : pages_) keys.push_back(UpdateKey{row.updated_at, id});
  order_by_update(std::move(keys));
  return *update_order_;
}

RepoIndex::ChildrenMap& RepoIndex::children_map() {
  // The repair groups the children as it goes.
  ensure_tree();
  return *children_;
}

const std::vector<const PageRow*>* RepoIndex::sorted_children(const ParentRef& parent, bool live_only) {
  ChildrenMap& map = children_map();
  auto it = map.find(parent);
  if (it == map.end()) return nullptr;
  auto& list = live_only ? it->second.live : it->second.all;
  bool& sorted = live_only ? it->second.live_sorted : it->second.all_sorted;
  if (!sorted) {
    std::sort(list.begin(), list.end(), [](const PageRow* a, const PageRow* b) { return sibling_less(*a, *b); });
    sorted = true;
  }
  return &list;
}

void RepoIndex::link_child(const PageRow& row, const ParentRef& key) {
  if (!children_) return;
  ChildRows& kids = (*children_)[key];
  const auto add = [&](std::vector<const PageRow*>& list, bool sorted) {
    if (!sorted) {
      list.push_back(&row);
      return;
    }
    auto at = std::lower_bound(list.begin(), list.end(), &row,
                               [](const PageRow* a, const PageRow* b) { return sibling_less(*a, *b); });
    list.insert(at, &row);
  };
  add(kids.all, kids.all_sorted);
  if (row.live()) add(kids.live, kids.live_sorted);
}

void RepoIndex::unlink_child(const PageRow& row, const ParentRef& key) {
  if (!children_) return;
  auto it = children_->find(key);
  if (it == children_->end()) return;
  std::erase(it->second.all, &row);
  std::erase(it->second.live, &row);
}

void RepoIndex::drop_loaded_parents() {
  loaded_parents_ok_ = false;
  loaded_parents_.clear();
  loaded_parents_.shrink_to_fit();
}

void RepoIndex::put_page(PageRow row, std::string* cut) {
  ++changes_;
  drop_loaded_parents();
  shorten_snippet(row, cut);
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
  if (old && !old->complete) --incomplete_;
  if (!cur.complete) ++incomplete_;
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
  if (!tree_ready_) return;

  if (old) {
    bool same_place = old->parent == cur.parent && old->space_id == cur.space_id && old->parent_stamp == cur.parent_stamp;
    if (same_place) {
      if (old->sort_key == cur.sort_key && old->trashed_at == cur.trashed_at && old->is_template == cur.is_template)
        return;
      const ParentRef& key = placed(cur);
      unlink_child(cur, key);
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
  // a loop. Past its own parent, only a row with children of its own can
  // close one: a page that arrives below the last one of a long chain is
  // placed without walking up the chain. Without a loop no chain is longer
  // than the index.
  ParentRef np = effective_parent(cur);
  bool has_children = !children_.has_value();
  for (const ParentRef& key : {ParentRef::page(id), ParentRef::db(id)}) {
    if (has_children) break;
    auto kids = children_->find(key);
    has_children = kids != children_->end() && !kids->second.all.empty();
  }
  const ParentRef* walk = &np;
  std::size_t steps = 0;
  while (walk->is_page_or_db()) {
    if (walk->id == id || ++steps > pages_.size()) {
      drop_derived();
      return;
    }
    if (!has_children) break;
    const PageRow* up = tree_row(walk->id);
    if (!up) break;
    walk = &placed(*up);
  }
  if (old) {
    const ParentRef previous = placed(*old);
    unlink_child(cur, previous);
  }
  place(cur, np);
  link_child(cur, np);
}

void RepoIndex::remove_page(std::string_view id_view) {
  drop_loaded_parents();
  auto found = pages_.find(id_view);
  if (found == pages_.end()) return;
  ++changes_;
  const PageRow& gone = found->second;
  if (!gone.complete) --incomplete_;
  by_rowid_.drop(gone.rowid, &gone);
  if (update_order_) update_order_->erase(UpdateKey{gone.updated_at, found->first});
  trashed_.erase(gone.id);
  // A page leaving with children of its own changes the tree: rebuilt.
  bool patched = children_.has_value();
  for (const ParentRef& key : {ParentRef::page(gone.id), ParentRef::db(gone.id)}) {
    if (!patched) break;
    auto it = children_->find(key);
    if (it != children_->end() && !it->second.all.empty()) patched = false;
  }
  if (patched) {
    unlink_child(gone, placed(gone));
    repaired_.erase(gone.id);
  } else {
    drop_derived();
  }
  pages_.erase(found);
}

}  // namespace plumwick::store
