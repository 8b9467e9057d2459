// The relational mirror of documents: space rows and tags, the favourites of
// the per-user document, and a page's row, full-text entry, links, tags and
// attachment rows, the page index and change notices.
#include <algorithm>
#include <iterator>
#include <utility>

#include "crdt/doc/path.h"
#include "engine/repo/page_view.h"
#include "engine/repo/page_extract.h"
#include "engine/repo/prepared_save.h"
#include "engine/repo/repo.h"
#include "engine/repo/search_text.h"
#include "engine/repo/user_ops.h"
#include "engine/store/page_rows.h"
#include "engine/store/spaces.h"
#include "engine/store/tags.h"

namespace plumwick::repo {

namespace {

std::optional<std::string> cover_text(const std::optional<Cover>& cover) {
  if (!cover) return std::nullopt;
  return json::to_text(json::Value(path::cover_to_json(*cover)));
}

// Tells whether page trees need redrawing. A page the index did not hold counts as changed; an
// edit that touches none of these fields, such as one to the snippet alone, does not.
bool tree_changed(const store::PageRow* old, const store::PageRow& now) {
  if (!old) return true;
  return old->title != now.title || old->icon != now.icon || old->parent != now.parent ||
         old->sort_key != now.sort_key || old->trashed_at != now.trashed_at || old->is_db != now.is_db;
}

// Runs `body` in savepoint "w", a failure rolling it back; `unframed`,
// as it is (Repo::UnframedWrites).
template <class F>
Result<void> framed(store::Db& db, bool unframed, F&& body) {
  // No savepoint is opened here, so what `body` wrote before failing is not undone at this level.
  if (unframed) return body();
  return store::in_savepoint(db, std::forward<F>(body));
}

}  // namespace

// Dispatches on `kind`; one that is not "space", "user" or "page" succeeds without writing
// anything. A page goes to project_page, with the prepared extract when it fits this save exactly,
// else with one read from the state.
Result<void> Repo::project_doc(const std::string& doc_id, const std::string& kind, const std::string& space_id,
                               DocState& state, std::optional<std::int64_t> updated_at,
                               std::optional<std::string> updated_by, PreparedSave* prepared,
                               std::int64_t first_outbox_id) {
  if (kind == "space") {
    std::optional<std::string> name;
    if (const json::Value* n = state.value_at(Path{"s", "name"}); n && n->is_string())
      name = std::string(*n->as_string());
    const std::optional<store::Icon> icon = meta::icon(state.value_at(Path{"s", "icon"}));
    std::vector<TagDef> tags;
    for (auto& [id, v] : path::entries_under(state.reg(), "tagdef")) {
      if (!v.is_object()) continue;
      const json::Value* n = v.find("name");
      // A definition without a text name is left out of the list that replaces the space's tags.
      if (!n || !n->is_string()) continue;
      const json::Value* p = v.find("parent");
      std::optional<std::string> parent;
      if (p && p->is_string()) parent = std::string(*p->as_string());
      tags.push_back(TagDef{id, std::string(*n->as_string()), parent, std::nullopt});
    }
    std::sort(tags.begin(), tags.end(), [](const TagDef& a, const TagDef& b) { return a.id < b.id; });
    PW_TRY(framed(conn_, unframed_, [&]() -> Result<void> {
      PW_TRY(store::set_space_title(conn_, space_id, name, icon));
      return store::replace_space_tags(conn_, space_id, tags);
    }));
    notify_change(RepoChange::tree());
    return {};
  }

  if (kind == "user") {
    // Only the signed-in user's own document feeds the favourites and the name.
    if (doc_id != user_doc_id(user_id_)) return {};
    user_view_ = meta::user_doc_entries(state);
    const std::vector<std::string> favorites = user_view_->favorites;
    PW_TRY(framed(conn_, unframed_, [&] { return store::replace_favorites(conn_, favorites); }));
    // A name set on another device of the account arrives with the document.
    if (PW_TRY(adopt_user_name(*this, state))) notify_change(RepoChange::team());
    notify_change(RepoChange::tree());
    return {};
  }

  if (kind != "page") return {};

  PW_TRY(ensure_page_index());
  // An open page is saved by its flushes, keystroke after keystroke: its
  // full-text entry is left due (search_text.h).
  const bool with_search_text = !open_docs_.contains(doc_id);
  // The prepared extract carries its update stamps and its search text, so it serves only when
  // time and author are both the same and the page is not open.
  if (prepared && prepared->view && prepared->extract && with_search_text && updated_at &&
      *updated_at == prepared->updated_at && updated_by == prepared->updated_by) {
    store::DeflatedAgainst rest;
    // `rest` points into `prepared`, which must live until project_page returns.
    if (!prepared->snippet_rest_against.empty())
      rest = store::DeflatedAgainst{first_outbox_id, &prepared->snippet_rest_against};
    return project_page(doc_id, *prepared->view, std::move(*prepared->extract), state, rest, nullptr,
                        &prepared->fts_packed, &prepared->cut_snippet);
  }
  // The state was emptied after the preparation, and reading it now would project an empty page
  // over the real one.
  if (prepared && prepared->version) return err(fill(kLetGo, doc_id));
  const PageReadView view = read_view(state);
  const std::optional<std::int64_t> legacy = legacy_updated(state);
  std::int64_t at;
  std::optional<std::string> by;
  // A given time brings its own author, even none. Without one, the indexed row keeps its stamps,
  // so a page last updated at 1000 still says 1000; a page not in the index gets the present time
  // and no author.
  if (updated_at) {
    at = *updated_at;
    by = std::move(updated_by);
  } else if (const store::PageRow* old = page_index_.row(doc_id)) {
    at = old->updated_at;
    by = old->updated_by;
  } else {
    at = now_ms();
  }
  return project_page(doc_id, view, extract_page_content(view, space_id, legacy, at, by, with_search_text), state);
}

// Writes the rows first, then updates the index, sends the notices and calls the database hook. A
// failed write returns before the index or a listener has learned of the change. `p` is used up on
// the way.
Result<void> Repo::project_page(const std::string& doc_id, const PageReadView& view, PageExtract&& p,
                                DocState& state, const store::DeflatedAgainst& rest_against,
                                const std::optional<Bytes>* rest_alone, std::optional<Bytes>* fts_packed,
                                std::string* cut_snippet) {
  PW_TRY(ensure_page_index());
  std::optional<store::PageRow> old;
  if (const store::PageRow* r = page_index_.row(doc_id)) old = *r;
  const bool defer_search_text = open_docs_.contains(doc_id);
  p.row.id = doc_id;
  const store::PageRow& row = p.row;
  PW_TRY(framed(conn_, unframed_, [&]() -> Result<void> {
    // An open page lends its own dictionary cache to the row write; the others pass null.
    auto open = open_docs_.find(doc_id);
    store::DictionaryCache* dictionary = open == open_docs_.end() ? nullptr : &open->second.dictionary;
    // A page the index does not hold may have no row yet.
    bool inserted = false;
    const std::int64_t docid = PW_TRY(store::write_page_row(conn_, row, cover_text(view.cover), dictionary,
                                                            rest_against, rest_alone, old ? nullptr : &inserted));
    p.row.rowid = docid;
    // The search text goes one of three ways: an open page is only marked as due, a running hold
    // queues the text, and otherwise it is written now.
    if (defer_search_text)
      PW_TRY(mark_search_text_due(*this, doc_id));
    else if (held_search_)
      held_search_->push_back(HeldSearchRow{docid, doc_id, std::move(p.fts), fts_packed != nullptr,
                                            fts_packed ? std::move(*fts_packed) : std::nullopt});
    else
      PW_TRY(store::write_page_text(conn_, docid, doc_id, p.fts));
    // A row just inserted has no links, tags or attachments to clear, so plain inserts do; a row
    // that was there has its old ones replaced.
    if (inserted) {
      PW_TRY(store::insert_page_links(conn_, doc_id, p.links));
      PW_TRY(store::insert_page_tags(conn_, doc_id, p.tags));
      return store::insert_page_attachments(conn_, doc_id, view.att);
    }
    PW_TRY(store::replace_page_links(conn_, doc_id, p.links));
    PW_TRY(store::replace_page_tags(conn_, doc_id, p.tags));
    return store::replace_page_attachments(conn_, doc_id, view.att);
  }));

  // Compared before the row is moved into the index, since `row` refers to `p.row` and is not to
  // be read after that.
  const bool tree = tree_changed(old ? &*old : nullptr, row);
  // The index takes the row as it is: it is not copied, and what it holds is
  // not freed here, away from the thread that made it.
  page_index_.put_page(std::move(p.row), cut_snippet);
  if (tree) notify_change(RepoChange::tree());
  notify_change(RepoChange::page(doc_id));
  if (hooks_.database) {
    // The first page projected has the hook rebuild everything once; each projection then writes
    // its own document.
    if (!db_projection_built_) {
      hooks_.database->rebuild(*this);
      db_projection_built_ = true;
    }
    hooks_.database->write_db(*this, doc_id, state);
  }
  return {};
}

// Starts a hold, during which project_page queues search entries. Calling it again begins an empty
// list, so held rows should be written or carried first.
void Repo::hold_search_rows() { held_search_.emplace(); }

Result<void> Repo::write_held_search_rows(std::vector<HeldSearchRow>* spent) {
  if (!held_search_) return {};
  std::vector<HeldSearchRow> rows = std::move(*held_search_);
  // The hold is over before the first write, whether or not the writes succeed.
  held_search_.reset();
  for (const HeldSearchRow& r : rows) {
    // `ahead` is not passed to the write but only lives around it, so it must stay in scope until
    // the write is done.
    std::optional<store::PackedAhead> ahead;
    if (r.packed_ahead) ahead.emplace(r.text, r.packed);
    PW_TRY(store::write_page_text(conn_, r.docid, r.page_id, r.text));
  }
  // The written rows are handed back so that the caller decides where they are freed; rows already
  // in `spent` are kept and these go after them.
  if (spent) {
    if (spent->empty())
      *spent = std::move(rows);
    else
      std::move(rows.begin(), rows.end(), std::back_inserter(*spent));
  }
  return {};
}

// Hands the held rows to the caller for write_carried_search_rows. Each is marked as due first, so
// a row that is never written is still known to need indexing.
Result<std::vector<Repo::HeldSearchRow>> Repo::carry_held_search_rows() {
  if (!held_search_) return std::vector<HeldSearchRow>();
  for (const HeldSearchRow& r : *held_search_) PW_TRY(mark_search_text_due(*this, r.page_id));
  // Only the list is taken out: `held_search_` still has a value, so the hold goes on with no
  // rows.
  return std::exchange(*held_search_, {});
}

Result<void> Repo::write_carried_search_rows(std::span<const HeldSearchRow> rows) {
  for (const HeldSearchRow& r : rows) {
    // Left due wherever anything came between: the page was opened or is
    // gone, its entry was written anew or its mark indexed.
    if (open_doc(r.page_id) || !search_text_due(*this, r.page_id)) continue;
    // The rowid must still be the one the text was held for: a row carried as 41 is skipped if the
    // page now sits at 57.
    if (store::query_int(conn_, "SELECT rowid FROM page WHERE id = ?1", r.page_id) != r.docid) continue;
    std::optional<store::PackedAhead> ahead;
    if (r.packed_ahead) ahead.emplace(r.text, r.packed);
    // The due mark goes only when the entry was really added; otherwise it stays for later
    // indexing.
    if (PW_TRY(store::add_page_text(conn_, r.docid, r.page_id, r.text))) PW_TRY(drop_search_text_due(*this, r.page_id));
  }
  return {};
}

}  // namespace plumwick::repo
