// The edit routine: every local edit of a document is made and saved here,
// and this is the one place that checks the user's write right.
#include <algorithm>

#include "engine/repo/repo.h"

namespace plumwick::repo {

namespace {

std::int64_t newest_time(const std::vector<Change>& changes) {
  std::int64_t t = 0;
  for (const Change& c : changes) t = std::max(t, c.time);
  return t;
}

Error read_only_error() { return Error("read_only", std::string(kReadOnlyPage)); }

}  // namespace

bool Repo::page_read_only(const std::string& doc_id, const std::string& space_id, DocState& state) {
  if (const json::Value* locked = state.value_at(Path{"m", "locked"}); locked && locked->as_bool() == true)
    return true;
  const std::optional<std::string> role = space_role(space_id);
  if (!role) return true;  // no space row or a failed read gives no write right
  if (*role == "reader" || *role == "commenter") return true;
  if (*role == "guest") return shared_doc_role(doc_id, *role);
  return false;
}

Result<void> Repo::edit_core(const std::string& doc_id, const std::optional<CreateDoc>& create,
                             std::optional<std::int64_t> at, const std::function<Result<void>(Editor&)>& step) {
  if (auto it = open_docs.find(doc_id); it != open_docs.end()) {
    if (it->second.read_only) return std::unexpected(read_only_error());
    PW_TRY(step(it->second.editor));
    PW_TRY(flush_open_doc(doc_id, at));
    return {};
  }

  std::optional<DocMeta> meta = doc_meta(doc_id);
  if (!meta) {
    if (!create) return err_code("not_found", fill(kNoDoc, doc_id));
    PW_TRY(conn.run("INSERT INTO doc(id, space_id, kind, key_ver) VALUES (?1, ?2, ?3, 0)", doc_id, create->space_id,
                    create->kind));
    meta = DocMeta{create->space_id, create->kind, 0, 0, 0};
  }
  std::optional<DocState> loaded = PW_TRY(load_doc(doc_id));
  if (!loaded) return err(fill(kDeleted, doc_id));
  if (meta->kind == "page" && page_read_only(doc_id, meta->space_id, *loaded)) {
    cache_doc(doc_id, std::move(*loaded));
    return std::unexpected(read_only_error());
  }

  Editor editor(std::move(*loaded), actor, false, counters_for(doc_id));
  if (hooks.wall_ms) editor.clock = hooks.wall_ms;
  PW_TRY(step(editor));
  std::vector<Change> changes = editor.take_changes();
  if (!changes.empty()) {
    const std::int64_t updated_at = at ? *at : newest_time(changes);
    PW_TRY(save_doc(doc_id, editor.state, changes, updated_at, user_id));
  }
  cache_doc(doc_id, std::move(editor.state));
  return {};
}

}  // namespace plumwick::repo
