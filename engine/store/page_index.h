// The page index: the repository's in-memory picture of the `page` table.
//
// `RepoIndex` holds one `PageRow` per page and derived state that answers
// tree questions without SQL: the pages whose shown parent is not the one
// their row names, and the children of every parent (all pages, and live
// pages only: neither trashed nor templates). The tree it shows is repaired:
// a page whose parent is missing, lives in another space or is the page
// itself shows at its space's root, and of pages whose parents form a loop
// one shows at the root. The derived state is built lazily (one pass finds
// what needs repair; a parent's children are sorted when first asked for)
// and patched in place by `put_page` and `remove_page`; only structural
// changes drop it for a rebuild.
//
// A load reads the columns that place each row in the tree; the rest of a
// row is read from the `page` table when the row is first asked for, and of
// every row at once when all of them are (`pages`, `update_order`) or when
// many have been asked for one by one.
//
// While a load steps its statement, the rows read are put in their place on
// a thread of its own (joined before the load returns; the connection is
// used by the calling thread alone), which also notes each row's parent
// when already put, for the repair that follows.
//
// Siblings are ordered by sort key, then id, both compared as UTF-16 code
// units. The index has no lock: its owner serialises every call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "crdt/page/typed_values.h"
#include "engine/store/sqlite.h"
#include "engine/store/text_hash.h"

namespace plumwick::json {
class Value;
}

namespace plumwick::store {

struct LoadBatch;

// An icon as the `icon` columns hold it: {"emoji": text} or {"att": id}.
using plumwick::Icon;

// Reads an icon column: an object with a text under "emoji" gives an emoji,
// else one with a text under "att" an attachment; anything else gives none.
std::optional<Icon> parse_icon(const std::optional<std::string>& json_text);
// The compact JSON text of the icon's one-member object.
std::string icon_to_json_text(const Icon& icon);

// A page's parent: a space, a page or a database, as the document core reads it.
using plumwick::ParentRef;

struct ParentRefHash {
  std::size_t operator()(const ParentRef& p) const noexcept {
    return std::hash<std::string>()(p.id) * 3 + static_cast<std::size_t>(p.kind);
  }
};

struct PageRow {
  std::string id;
  std::string space_id;
  ParentRef parent;
  std::string parent_stamp;
  std::string sort_key;
  std::string title;
  std::optional<Icon> icon;
  std::optional<std::int64_t> trashed_at;
  std::int64_t created_at = 0;
  std::optional<std::string> created_by;
  std::int64_t updated_at = 0;
  std::optional<std::string> updated_by;
  bool is_db = false;
  bool is_template = false;
  std::optional<std::int64_t> reminder_at;
  bool reminder_done = false;
  std::string snippet;
  bool has_open_task = false;
  bool has_done_task = false;
  bool has_image = false;
  std::optional<std::string> thumb_att;
  // The row's rowid in `page`, which is also the docid of the page's
  // full-text entry; 0 when not known.
  std::int64_t rowid = 0;
  // False while the row holds only its tree columns (id to sort key,
  // trashed_at, is_template, rowid, updated_at, reminder_at, reminder_done),
  // as the index loads it.
  bool complete = true;

  bool live() const { return !trashed_at && !is_template; }
  // Reads the columns of the index's load statement, in its order: the tree
  // columns, so the row is not complete.
  static std::optional<PageRow> from_row(Row& row);
};

// The interface's page list row.
struct PageSummary {
  std::string id;
  std::string space_id;
  std::string parent_kind;
  std::string parent_id;
  std::string title;
  std::optional<std::string> icon;
  std::optional<std::string> icon_att;
  std::string sort_key;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::string> updated_by;
  std::optional<std::int64_t> trashed_at;
  bool is_db = false;
  std::string snippet;
  std::optional<std::int64_t> reminder_at;
  bool reminder_done = false;
  bool has_open_task = false;
  std::optional<std::string> thumb_att;
};

// The summary's JSON object: 18 keys in a fixed order, absent values as null.
json::Value to_json(const PageSummary& summary);

// Rows by their rowid. `page` hands rowids out one after another, so most
// sit in a table indexed by rowid; one far past the rows held sits in a map.
class RowidSlots {
 public:
  const PageRow* find(std::int64_t rowid) const;
  void set(std::int64_t rowid, const PageRow* row);
  // Forgets the rowid while it still names `row`.
  void drop(std::int64_t rowid, const PageRow* row);
  void clear();

 private:
  std::vector<const PageRow*> dense_;
  std::unordered_map<std::int64_t, const PageRow*> sparse_;
  std::size_t held_ = 0;
};

// A page's update time and id; the id points into the index's page map.
struct UpdateKey {
  std::int64_t updated_at = 0;
  std::string_view id;
};

// Newest update first, equal times by id in byte order.
struct NewestFirst {
  bool operator()(const UpdateKey& a, const UpdateKey& b) const {
    if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
    return a.id < b.id;
  }
};

// A parent's children as rows of the index: all of them and the live ones,
// each list in sibling order once its flag says so.
struct ChildRows {
  std::vector<const PageRow*> all, live;
  bool all_sorted = false, live_sorted = false;
};

class RepoIndex {
 public:
  using ChildrenMap = std::unordered_map<ParentRef, ChildRows, ParentRefHash>;
  using UpdateOrder = std::set<UpdateKey, NewestFirst>;
  using PageMap = std::unordered_map<std::string, PageRow, TextHash, std::equal_to<>>;

  RepoIndex() = default;
  // Rows are found by rowid through pointers into the page map.
  RepoIndex(const RepoIndex&) = delete;
  RepoIndex& operator=(const RepoIndex&) = delete;
  RepoIndex(RepoIndex&&) = default;
  RepoIndex& operator=(RepoIndex&&) = default;

  // Fills the index from the `page` table (clearing it first). Unreadable rows
  // are skipped; a failure while stepping keeps the rows read so far. Fails
  // only when the statement cannot be prepared or started. The rest of each
  // row is read through `db` later: it must stay open while the index holds
  // rows it loaded. A row whose other columns turn out unreadable leaves the
  // index then.
  Result<void> load(Db& db);

  // Adds or replaces the page's row. A row put without a rowid keeps the
  // rowid the page's row had. A snippet longer than the index keeps is cut
  // to its head; with `cut`, its whole text is moved there rather than
  // freed here (by a thread other than the one that made it).
  void put_page(PageRow row, std::string* cut = nullptr);
  void remove_page(std::string_view id);
  void clear();

  // The parent under which a row is shown before loops are broken; may add
  // the named parent to `dangling` when it is unknown.
  ParentRef effective_parent(const PageRow& row);
  // The parent a row of the index shows under in the repaired tree (repaired
  // first when needed); it holds while the index does not change.
  const ParentRef& shown_parent(const PageRow& row);

  // ---- queries ----
  // The page's row, complete.
  const PageRow* row(std::string_view id);
  // The page's row as held: its tree columns, the others only once read.
  const PageRow* tree_row(std::string_view id) const;
  // The complete row whose `page` rowid this is; none when no row put says so.
  const PageRow* row_at(std::int64_t rowid);
  std::optional<ParentRef> parent_of(std::string_view id);
  std::vector<std::string> children(const ParentRef& parent);
  std::vector<std::string> all_children(const ParentRef& parent);
  // The last of `children(parent)`, without copying the others.
  const PageRow* last_child(const ParentRef& parent);
  std::size_t child_count(const ParentRef& parent);
  // Root first, at most 10,000.
  std::vector<std::string> ancestors(std::string_view id);
  bool in_trash(std::string_view id);
  // Every page `in_trash` answers true for, found by walking down from the
  // pages put in the trash themselves. The views point into the index: they
  // hold while it does not change.
  std::unordered_set<std::string_view> pages_in_trash();
  bool is_within(std::string_view id, std::string_view container);
  // The page, then (per page) its database rows and their subtrees, then its
  // sub-pages and theirs; depth first.
  std::vector<std::string> subtree(std::string_view id);
  std::optional<PageSummary> summary(std::string_view id);
  // Reads the other columns of the rows whose table row has an open
  // reminder, in one pass over their index; a row found unreadable leaves
  // the index.
  void complete_reminder_rows();
  // Every page, templates and pages in the trash too, newest update first;
  // made on the first call, then kept up to date by `put_page` and
  // `remove_page`.
  const UpdateOrder& update_order();

  // ---- state, for tests and the repository ----
  // Every row, complete.
  const PageMap& pages() {
    complete_all();
    return pages_;
  }
  // Every row as held: the tree columns, the others only once read.
  const PageMap& held_pages() const { return pages_; }
  // Whether every row held is complete.
  bool rows_complete() const { return incomplete_ == 0; }
  const std::unordered_set<std::string>& dangling() const { return dangling_; }
  bool has_derived_maps() const { return tree_ready_; }
  bool has_children_maps() const { return children_.has_value(); }
  // Counts the rows put and removed and the clears: answers worked out from
  // the index hold while it stays the same.
  std::uint64_t changes() const { return changes_; }

 private:
  // Puts the rows of a batch the load read, those that read, in their place.
  void put_loaded(const LoadBatch& batch);
  // Sets the update order from every page's key.
  void order_by_update(std::vector<UpdateKey> keys);
  // Reads the other columns of the row, or of every row not complete; a row
  // found unreadable is removed. False when the row was removed.
  bool complete_row(PageRow& row);
  void complete_all() {
    if (incomplete_ > 0) read_all_columns();
  }
  void read_all_columns();
  // Reads the rows the other columns' statement `sql` finds, when they are
  // not complete; a row found unreadable is removed.
  void read_columns_of(std::string_view sql);
  // As `effective_parent`, and the parent's row when the parent is a page.
  ParentRef effective_parent(const PageRow& row, const PageRow** parent_row);
  // Finds the rows the tree shows elsewhere than their own parent names,
  // and groups every row under the parent it shows under.
  void repair_tree();
  // Groups the rows (by position) under their shown parents, each given as
  // the position of its row, or -1 where the row shows at a space's root.
  void group_children(const std::vector<const PageRow*>& rows, const std::vector<std::int64_t>& up);
  void ensure_tree() {
    if (!tree_ready_) repair_tree();
  }
  // The row's shown parent as set by the repair, without building it.
  const ParentRef& placed(const PageRow& row) const;
  // Records `shown` as the shown parent of the row.
  void place(const PageRow& row, const ParentRef& shown);
  ChildrenMap& children_map();
  // The parent's children (live ones or all), sorted; none when it has none.
  const std::vector<const PageRow*>* sorted_children(const ParentRef& parent, bool live_only);
  void link_child(const PageRow& row, const ParentRef& key);
  void unlink_child(const PageRow& row, const ParentRef& key);
  void drop_derived();
  void drop_loaded_parents();

  PageMap pages_;
  Db* db_ = nullptr;  // where rows that are not complete are read from
  std::size_t incomplete_ = 0;
  std::size_t single_reads_ = 0;  // rows completed one by one since the load
  RowidSlots by_rowid_;  // into `pages_`
  std::unordered_set<std::string> trashed_;  // ids of the pages put in the trash themselves
  std::unordered_set<std::string> dangling_;
  bool tree_ready_ = false;
  // The shown parent of every row that shows elsewhere than its row's parent.
  std::unordered_map<std::string, ParentRef, TextHash, std::equal_to<>> repaired_;
  std::optional<ChildrenMap> children_;
  // Each row the load put, with its parent's row when that was already put
  // (else none); the repair's first step, taken while the load reads. Held
  // while `loaded_parents_ok_`, until the index next changes.
  std::vector<std::pair<const PageRow*, const PageRow*>> loaded_parents_;
  bool loaded_parents_ok_ = false;
  std::optional<UpdateOrder> update_order_;
  std::uint64_t changes_ = 0;
};

// ---- repository operations answered from the index ----

// The page or database that is the page's effective parent; none at a space
// root or for an unknown page.
std::optional<std::string> parent_page(RepoIndex& index, std::string_view id);
// Pages that are not templates and not in the trash, newest update first
// (equal times by id), at most `limit`.
std::vector<PageSummary> recently_updated(RepoIndex& index, std::size_t limit);
// The sort key of the page's row when it is non-empty and a valid order key.
std::optional<std::string> valid_sort_key(const RepoIndex& index, std::string_view id);
// An order key after the parent's last live child: "a0" when it has none, or
// when its key is not valid or no key can follow it.
std::string append_sort_key(RepoIndex& index, const ParentRef& parent);
// Summaries of the favourite page ids, in the given order, leaving out pages
// in the trash and pages the index does not hold.
std::vector<PageSummary> favorite_pages(RepoIndex& index, const std::vector<std::string>& favorite_ids);
// Pages with an open reminder (not done, not templates, not in the trash),
// earliest first (equal times by id).
std::vector<PageSummary> reminder_pages(RepoIndex& index);

}  // namespace plumwick::store
