// Full-text entries that open pages' flushes left behind: marked in kv in the
// flush's own transaction, brought up to date when the page closes, goes
// quiet, or before a full-text match.
#include <algorithm>
#include <vector>

#include "engine/repo/page_extract.h"
#include "engine/repo/repo.h"
#include "engine/store/kv.h"

namespace plumwick::repo {

namespace {

constexpr std::string_view kDuePrefix = "ftsdue:";

std::string due_key(std::string_view page_id) { return std::string(kDuePrefix) + std::string(page_id); }

}  // namespace

std::unordered_map<std::string, std::int64_t>& Repo::search_due() {
  if (!search_due_) {
    search_due_.emplace();
    for (auto& [key, value] : store::kv_range(conn_, kDuePrefix)) search_due_->emplace(key.substr(kDuePrefix.size()), 0);
  }
  return *search_due_;
}

Result<void> Repo::mark_search_text_due(const std::string& page_id) {
  auto& due = search_due();
  if (!due.contains(page_id)) PW_TRY(store::kv_set(conn_, due_key(page_id), std::string("1")));
  due.insert_or_assign(page_id, std::max<std::int64_t>(1, mono_ms()));
  return {};
}

bool Repo::search_text_due(const std::string& page_id) { return search_due().contains(page_id); }

Result<void> Repo::index_search_text(const std::string& page_id) {
  auto& due = search_due();
  if (!due.contains(page_id)) return {};
  // The open editor's state, else the stored one (a page that is gone or
  // unreadable keeps the entry it has).
  DocState* state = nullptr;
  if (auto it = open_docs_.find(page_id); it != open_docs_.end()) {
    it->second.editor.state.refresh();
    state = &it->second.editor.state;
  } else if (load_doc_state(page_id)) {
    state = &doc_cache_.at(page_id);
  }
  PW_TRY(store::in_savepoint(conn_, [&]() -> Result<void> {
    if (state) {
      if (auto docid = store::query_int(conn_, "SELECT rowid FROM page WHERE id = ?1", page_id))
        PW_TRY(store::write_page_text(conn_, *docid, page_id, page_search_text(read_view(*state))));
    }
    return store::kv_set(conn_, due_key(page_id), std::nullopt);
  }));
  due.erase(page_id);
  return {};
}

Result<void> Repo::index_due_search_text(std::int64_t quiet_ms) {
  auto& due = search_due();
  if (due.empty()) return {};
  const std::int64_t now = mono_ms();
  std::vector<std::string> ids;
  for (const auto& [id, marked] : due) {
    if (quiet_ms > 0) {
      if (now - marked < quiet_ms) continue;
      if (const OpenDoc* doc = open_doc(id); doc && doc->last_edit_at > 0) continue;
    }
    ids.push_back(id);
  }
  for (const std::string& id : ids) PW_TRY(index_search_text(id));
  return {};
}

}  // namespace plumwick::repo
