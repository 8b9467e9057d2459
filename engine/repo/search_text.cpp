#include "engine/repo/search_text.h"

#include <charconv>
#include <vector>

#include "engine/repo/page_extract.h"
#include "engine/repo/repo.h"
#include "engine/store/kv.h"

namespace plumwick::repo {

namespace {

constexpr std::string_view kDuePrefix = "ftsdue:";

std::string due_key(std::string_view page_id) { return std::string(kDuePrefix) + std::string(page_id); }

// Whether any mark may be there (true when the look-up fails). The range is
// written out rather than bound: a statement with a bound range is planned
// again whenever its values are bound, which costs more than the look-up,
// and every search asks this first.
bool any_due(store::Db& db) {
  static_assert(kDuePrefix == "ftsdue:", "the range below");
  auto q = db.cached("SELECT 1 FROM kv WHERE key >= 'ftsdue:' AND key < 'ftsdue;' LIMIT 1");
  if (!q) return true;
  const auto has = q->step();
  return !has || *has;
}

}  // namespace

Result<void> mark_search_text_due(Repo& repo, const std::string& page_id) {
  return store::kv_set(repo.db(), due_key(page_id), std::to_string(repo.mono_ms()));
}

bool search_text_due(Repo& repo, const std::string& page_id) { return store::kv_get(repo.db(), due_key(page_id)).has_value(); }

Result<void> drop_search_text_due(Repo& repo, const std::string& page_id) {
  return store::kv_set(repo.db(), due_key(page_id), std::nullopt);
}

Result<void> index_search_text(Repo& repo, const std::string& page_id) {
  if (!search_text_due(repo, page_id)) return {};
  // The open editor's state, else the stored one (cached by the read); a
  // page that is gone or unreadable keeps the entry it has.
  const DocState* state = repo.load_doc_state(page_id);
  store::Db& db = repo.db();
  return store::in_savepoint(db, [&]() -> Result<void> {
    if (state) {
      if (auto docid = store::query_int(db, "SELECT rowid FROM page WHERE id = ?1", page_id))
        PW_TRY(store::write_page_text(db, *docid, page_id, page_search_text(read_view(*state))));
    }
    return drop_search_text_due(repo, page_id);
  });
}

Result<void> index_due_search_text(Repo& repo, std::int64_t quiet_ms) {
  if (!any_due(repo.db())) return {};
  const std::vector<store::KvEntry> due = store::kv_range(repo.db(), kDuePrefix);
  if (due.empty()) return {};
  const std::int64_t now = repo.mono_ms();
  for (const auto& [key, value] : due) {
    const std::string id = key.substr(kDuePrefix.size());
    if (quiet_ms > 0) {
      // A mark of an earlier process (its clock is not this one's) is due.
      std::int64_t marked = 0;
      std::from_chars(value.data(), value.data() + value.size(), marked);
      if (marked <= now && now - marked < quiet_ms) continue;
      if (const OpenDoc* doc = repo.open_doc(id); doc && doc->last_edit_at > 0) continue;
    }
    PW_TRY(index_search_text(repo, id));
  }
  return {};
}

}  // namespace plumwick::repo
