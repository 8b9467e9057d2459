// The edit routine: every local edit of a document is made and saved here,
// and this is the one place that checks the user's write right.
#include <algorithm>

#include "engine/repo/repo.h"

namespace plumwick::repo {

namespace {

// Starts from 0, so an empty list gives 0; edit_core calls it only when there are changes.
std::int64_t newest_time(const std::vector<Change>& changes) {
  std::int64_t t = 0;
  for (const Change& c : changes) t = std::max(t, c.time);
  return t;
}

Error read_only_error() { return Error("read_only", std::string(kReadOnlyPage)); }

// An open page's write right: its role and lock as read when it was opened
// (and after each remote change), and its editor's own flag.
Result<void> open_page_writable(const OpenDoc& doc) {
  if (doc.read_only || !doc.editor.writable()) return std::unexpected(read_only_error());
  return {};
}

}  // namespace

bool Repo::page_read_only(const std::string& doc_id, const std::string& space_id, DocState& state) {
  // The lock is tested before the role, so a locked page is read-only for everyone, whatever their
  // role in the space.
  if (const json::Value* locked = state.value_at(Path{"m", "locked"}); locked && locked->as_bool() == true)
    return true;
  const std::optional<std::string> role = space_role(space_id);
  if (!role) return true;  // no space row or a failed read gives no write right
  if (*role == "reader" || *role == "commenter") return true;
  // For a guest the space role is not enough: the answer depends on the role for this document,
  // and true means read-only.
  if (*role == "guest") return shared_doc_role(doc_id, *role);
  return false;
}

// Checks the right without editing. An open page answers from the flags it already holds;
// otherwise the state is loaded to read the lock.
Result<void> Repo::require_page_write(const std::string& page_id) {
  PW_TRY(ensure_page_index());
  const store::PageRow* row = page_index_.row(page_id);
  if (!row) return err_code("not_found", fill(kNoPage, page_id));
  if (auto it = open_docs_.find(page_id); it != open_docs_.end()) return open_page_writable(it->second);
  const std::string space = row->space_id;
  const DocState* state = load_doc_state(page_id);
  if (!state) {
    // No readable state: only the space's role decides.
    const std::optional<std::string> role = space_role(space);
    if (!role || *role == "reader" || *role == "commenter" || (*role == "guest" && shared_doc_role(page_id, *role)))
      return err_code("read_only", std::string(kReadOnlyPage));
    return {};
  }
  if (page_read_only(page_id, space, const_cast<DocState&>(*state)))
    return err_code("read_only", std::string(kReadOnlyPage));
  return {};
}

// Stricter than the page check: a guest is always refused, since a role on a shared document gives
// no right over the space.
Result<void> Repo::require_space_write(const std::string& space_id) {
  const std::optional<std::string> role = space_role(space_id);
  if (!role || *role == "reader" || *role == "commenter" || *role == "guest")
    return err_code("read_only", "espacio de solo lectura");
  return {};
}

// Runs the step on the open page's own editor if there is one, otherwise on a temporary editor
// over the loaded state. Using a second editor for an open page would leave the open one without
// the change.
Result<void> Repo::edit_core(const std::string& doc_id, const EditOptions& options,
                             const std::function<Result<void>(Editor&)>& step) {
  const std::optional<CreateDoc>& create = options.create;
  const std::optional<std::int64_t> at = options.at;
  if (options.page) {
    PW_TRY(ensure_page_index());
    if (!page_index_.row(doc_id)) return err_code("not_found", fill(kNoPage, doc_id));
  }
  if (auto it = open_docs_.find(doc_id); it != open_docs_.end()) {
    PW_TRY(open_page_writable(it->second));
    PW_TRY(step(it->second.editor));
    // Saves at once, so the edit is stored before this returns success.
    PW_TRY(flush_open_doc(doc_id, at));
    return {};
  }

  std::optional<DocMeta> meta = doc_meta(doc_id);
  if (!meta) {
    if (!create) return err_code("not_found", fill(kNoDoc, doc_id));
    // The row is inserted before load_doc, and the metadata is built by hand to match it rather
    // than read again.
    PW_TRY(store::insert_doc(conn_, doc_id, create->space_id, create->kind));
    meta = DocMeta{create->space_id, create->kind, 0, 0, 0};
  }
  std::optional<DocState> loaded = PW_TRY(load_doc(doc_id));
  if (!loaded) return err_code("not_found", fill(kDeleted, doc_id));
  // Only documents of kind "page" are checked for the write right here.
  if (meta->kind == "page" && page_read_only(doc_id, meta->space_id, *loaded)) {
    cache_doc(doc_id, std::move(*loaded));
    return std::unexpected(read_only_error());
  }

  Editor editor(std::move(*loaded), actor_, false, counters_for(doc_id));
  if (hooks_.wall_ms) editor.clock = hooks_.wall_ms;
  // A failing step returns before save_doc, so what it did to the temporary editor is not saved.
  PW_TRY(step(editor));
  std::vector<Change> changes = editor.take_changes();
  if (!changes.empty()) {
    // An explicit time wins over the changes' own. With changes at 100 and 250 and no explicit
    // time, the document is dated 250.
    const std::int64_t updated_at = at ? *at : newest_time(changes);
    PW_TRY(save_doc(doc_id, editor.state, changes, updated_at, user_id_));
  }
  // Must come last, because it moves the state out of the editor that save_doc reads. It also runs
  // when the step changed nothing.
  cache_doc(doc_id, std::move(editor.state));
  return {};
}

// Works on open pages only and does not save here: the page is marked as edited instead. The step
// returns nothing, so it cannot report a failure.
Result<void> Repo::edit_open_page(const std::string& page_id, const std::function<void(Editor&)>& step) {
  auto it = open_docs_.find(page_id);
  if (it == open_docs_.end()) return err_code("not_found", fill(kNoPage, page_id));
  PW_TRY(open_page_writable(it->second));
  step(it->second.editor);
  mark_open_doc_edited(page_id);
  return {};
}

}  // namespace plumwick::repo
