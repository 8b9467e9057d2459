// Open pages: live editors kept in memory, saved in batches (after 700 ms of
// quiet, 100 ms for fast-flush documents, at least every 5000 ms while typing
// goes on), and once more when the page is closed.
#include <algorithm>

#include "common/log.h"
#include "engine/repo/checkpoints.h"
#include "engine/repo/repo.h"
#include "engine/repo/search_text.h"
#include "engine/store/checkpoints.h"
#include "engine/store/outbox.h"

namespace plumwick::repo {

namespace {

constexpr std::int64_t kQuietMs = 700;
constexpr std::int64_t kFastQuietMs = 100;
constexpr std::int64_t kCeilingMs = 5000;
// How long after its last flush an open page's full-text entry waits.
constexpr std::int64_t kSearchQuietMs = 3000;

// Milliseconds until the open document is due with quiet window `window`
// (0: due now): its latest edit `window` old, or its earliest unsaved one
// at the ceiling; one holding only remote changes is due at once. None when
// it has nothing to save.
std::optional<std::int64_t> due_in(const OpenDoc& doc, std::int64_t window, std::int64_t now) {
  if (doc.last_edit_at <= 0) return doc.needs_save ? std::optional<std::int64_t>(0) : std::nullopt;
  const std::int64_t at = std::min(doc.last_edit_at + window, doc.first_pending_at + kCeilingMs);
  return std::max<std::int64_t>(0, at - now);
}

}  // namespace

Result<bool> Repo::open_page(const std::string& page_id) {
  PW_TRY(ensure_page_index());
  const store::PageRow* row = page_index_.row(page_id);
  if (!row) return err_code("not_found", fill(kNoPage, page_id));
  if (auto it = open_docs_.find(page_id); it != open_docs_.end()) {
    ++it->second.open_count;
    return it->second.read_only;
  }
  const std::string space_id = row->space_id;
  auto loaded = load_doc(page_id);
  if (!loaded || !*loaded) return err_code("not_found", fill(kNoPage, page_id));
  DocState state = std::move(**loaded);
  state.refresh();
  const bool read_only = page_read_only(page_id, space_id, state);

  std::optional<Bytes> initial_body;
  if (const auto checkpoints = store::checkpoint_count(conn_, page_id); !checkpoints || *checkpoints == 0)
    initial_body = store::doc_state(conn_, page_id);

  Editor editor(std::move(state), actor_, read_only, counters_for(page_id));
  if (hooks_.wall_ms) editor.clock = hooks_.wall_ms;
  OpenDoc doc(std::move(editor));
  doc.initial_body = std::move(initial_body);
  doc.opened_at = now_ms();
  doc.open_count = 1;
  doc.read_only = read_only;
  open_docs_.emplace(page_id, std::move(doc));
  return read_only;
}

bool Repo::reload_open_page(const std::string& page_id) {
  auto it = open_docs_.find(page_id);
  if (it == open_docs_.end()) return true;
  OpenDoc& open = it->second;
  auto loaded = load_doc(page_id);
  if (!loaded || !*loaded) return false;
  Editor fresh(std::move(**loaded), actor_, open.read_only, counters_for(page_id));
  if (hooks_.wall_ms) fresh.clock = hooks_.wall_ms;
  fresh.new_id_source = open.editor.new_id_source;
  fresh.coalesce_ms = open.editor.coalesce_ms;
  open.editor = std::move(fresh);
  open.unsaved.clear();
  open.needs_save = false;
  open.last_edit_at = 0;
  open.first_pending_at = 0;
  return true;
}

Result<void> Repo::close_page(const std::string& page_id) {
  auto it = open_docs_.find(page_id);
  if (it == open_docs_.end()) return {};
  const std::uint32_t before = it->second.open_count;
  if (it->second.open_count > 0) --it->second.open_count;
  if (before > 1) return {};
  PW_TRY(flush_open_doc(page_id, std::nullopt));
  PW_TRY(index_search_text(*this, page_id));
  it = open_docs_.find(page_id);
  OpenDoc doc = std::move(it->second);
  open_docs_.erase(it);
  if (doc.changed) PW_TRY(checkpoint_on_close(*this, page_id, doc));
  cache_doc(page_id, std::move(doc.editor.state));
  return {};
}

Result<std::vector<Change>> Repo::flush_open_doc(const std::string& doc_id, std::optional<std::int64_t> at) {
  auto it = open_docs_.find(doc_id);
  if (it == open_docs_.end()) return std::vector<Change>{};
  OpenDoc& doc = it->second;
  // Changes of an earlier failed save come first: they hold lower counters.
  std::vector<Change> changes = std::move(doc.unsaved);
  doc.unsaved.clear();
  doc.editor.take_changes(changes);
  doc.last_edit_at = 0;
  doc.first_pending_at = 0;
  if (!changes.empty()) {
    doc.changed = true;
    doc.needs_save = false;
  } else {
    if (!doc.needs_save) return std::vector<Change>{};
    doc.needs_save = false;
  }
  const auto remote_at = std::exchange(doc.remote_updated_at, std::nullopt);
  auto remote_by = std::exchange(doc.remote_updated_by, std::nullopt);
  const auto applied = std::exchange(doc.pending_applied_seq, std::nullopt);

  std::optional<std::int64_t> updated_at;
  std::optional<std::string> updated_by;
  if (at) {
    updated_at = at;
    updated_by = user_id_;
  } else if (!changes.empty()) {
    std::int64_t t = 0;
    for (const Change& c : changes) t = std::max(t, c.time);
    updated_at = t;
    updated_by = user_id_;
  } else {
    updated_at = remote_at;
    updated_by = remote_by;
  }

  auto saved = save_doc(doc_id, doc.editor.state, changes, updated_at, updated_by);
  if (!saved) {
    // The projection runs after the save's savepoint, so a failure there
    // leaves the state and its rows stored; any other failure stored nothing
    // and the taken changes are kept for the next attempt.
    bool committed = false;
    if (!changes.empty()) {
      committed = store::outbox_holds(conn_, doc_id, changes.back().ctr, changes.back().actor.to_string());
    }
    if (!committed) {
      OpenDoc& again = open_docs_.at(doc_id);
      again.unsaved = std::move(changes);
      if (!again.remote_updated_at) again.remote_updated_at = remote_at;
      if (!again.remote_updated_by) again.remote_updated_by = remote_by;
      if (!again.pending_applied_seq) again.pending_applied_seq = applied;
      again.needs_save = true;  // due again at the next round
    }
    return std::unexpected(std::move(saved).error());
  }
  if (applied) {
    auto meta = doc_meta(doc_id);
    if (meta && meta->space_id == applied->second)
      PW_TRY(store::raise_applied_seq(conn_, doc_id, applied->first));
  }
  // The edits are stored: a version that cannot be written is only logged.
  if (!changes.empty())
    if (auto open = open_docs_.find(doc_id); open != open_docs_.end())
      log::warn_if_failed("plumwick_engine::repo", "versión de " + doc_id, checkpoint_while_open(*this, doc_id, open->second));
  return changes;
}

// One failing document does not keep the others from being saved; the first
// error is reported.
Result<void> Repo::flush_each(const std::vector<std::string>& ids, std::vector<std::string>* saved) {
  std::optional<Error> first;
  for (const std::string& id : ids) {
    auto r = flush_open_doc(id, std::nullopt);
    if (!r && !first) first = std::move(r).error();
    if (r && !r->empty() && saved) saved->push_back(id);
  }
  if (first) return std::unexpected(std::move(*first));
  return {};
}

Result<void> Repo::flush_open_docs_due(std::vector<std::string>* saved) {
  const std::int64_t now = mono_ms();
  std::vector<std::string> due;
  for (const auto& [id, doc] : open_docs_) {
    const std::int64_t window = fast_flush_docs_.contains(id) ? kFastQuietMs : kQuietMs;
    if (due_in(doc, window, now) == 0) due.push_back(id);
  }
  PW_TRY(flush_each(due, saved));
  return index_due_search_text(*this, kSearchQuietMs);
}

std::optional<std::int64_t> Repo::fast_flush_due_in() const {
  const std::int64_t now = mono_ms();
  std::optional<std::int64_t> first;
  for (const std::string& id : fast_flush_docs_) {
    auto it = open_docs_.find(id);
    if (it == open_docs_.end()) continue;
    const std::optional<std::int64_t> in = due_in(it->second, kFastQuietMs, now);
    if (in && (!first || *in < *first)) first = in;
  }
  return first;
}

Result<void> Repo::flush_all_open_docs() {
  std::vector<std::string> ids;
  for (const auto& [id, doc] : open_docs_) ids.push_back(id);
  return flush_each(ids);
}

DueSave Repo::save_due_pages(bool forced) {
  DueSave out;
  if (open_docs_.empty()) return out;
  std::unordered_set<std::string> live;
  if (live_pages_)
    for (const auto& [id, doc] : open_docs_)
      if (live_pages_->is_live(id)) live.insert(id);
  fast_flush_docs_ = std::move(live);
  if (fast_flush_docs_.empty() && !forced) return out;
  std::vector<std::string> saved;
  if (auto flushed = flush_open_docs_due(&saved); !flushed) out.error = std::move(flushed).error();
  // A document this flush left due (its save failed) waits for the next tick.
  if (auto in = fast_flush_due_in(); in && *in > 0) out.next_in = *in;
  const auto is_live = [&](const std::string& id) { return fast_flush_docs_.contains(id); };
  if (live_pages_ && std::ranges::any_of(saved, is_live)) live_pages_->changes_saved();
  return out;
}

void Repo::mark_open_doc_edited(const std::string& doc_id) {
  auto it = open_docs_.find(doc_id);
  if (it == open_docs_.end()) return;
  const std::int64_t now = std::max<std::int64_t>(1, mono_ms());
  it->second.last_edit_at = now;
  if (it->second.first_pending_at == 0) it->second.first_pending_at = now;
}

}  // namespace plumwick::repo
