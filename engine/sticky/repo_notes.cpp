// Sticky notes of the repository: the root page at the top of the personal
// space that holds the account's notes, one note's lookup, and the writes
// other applications of the suite make to notes.
#include "engine/repo/repo.h"
#include "engine/sticky/apply.h"
#include "engine/sticky/notes.h"

namespace plumwick::repo {

namespace {

StickyWriteResult answer(const sticky::StickyNote& note, bool conflict) {
  return {note.text, note.page, note.rev, conflict};
}

}  // namespace

std::optional<std::string> Repo::sticky_root() {
  if (!ensure_page_index()) return std::nullopt;
  for (const std::string& id : page_index.children(store::ParentRef::space(personal_space))) {
    const DocState* state = load_doc_state(id);
    if (state && state->page && state->page->sticky_root && !state->page->trashed) return id;
  }
  return std::nullopt;
}

Result<std::string> Repo::ensure_sticky_root(const std::string& title) {
  if (std::optional<std::string> root = sticky_root()) return *root;
  return create_page_with(store::ParentRef::space(personal_space), std::nullopt, std::nullopt, std::nullopt, title,
                          [](Editor& e, const NewPageMeta& m) -> Result<void> {
                            write_sticky_root_meta(e, m);
                            return {};
                          });
}

std::optional<sticky::StickyNote> Repo::find_sticky_note(const std::string& root_id, const std::string& note_id) {
  for (sticky::StickyNote& note : sticky::list(*this, root_id).items)
    if (note.id == note_id) return std::move(note);
  return std::nullopt;
}

Result<StickyWriteResult> Repo::sticky_put_from_link(const std::string& root_title, const std::string& sticky_id,
                                                     std::string_view text, const std::optional<std::string>& color,
                                                     std::optional<std::uint64_t> base_rev) {
  if (!sticky::valid_id(sticky_id)) return err_code("invalid_id", "id no válido");
  const std::optional<std::string> given =
      color && sticky::valid_color(*color) ? color : std::optional<std::string>();
  const std::string root = PW_TRY(ensure_sticky_root(root_title));
  if (std::optional<sticky::StickyNote> note = find_sticky_note(root, sticky_id)) {
    if (!base_rev || *base_rev != note->rev) return answer(*note, true);
    PW_TRY(sticky::apply_text(*this, note->page, text));
    if (given && *given != note->color) PW_TRY(sticky::set_color(*this, note->page, *given));
  } else {
    if (base_rev) return StickyWriteResult{{}, {}, 0, true};
    const std::string page = PW_TRY(create_page_with(
        store::ParentRef::page(root), std::nullopt, std::nullopt, std::nullopt, "",
        [&](Editor& e, const NewPageMeta& m) -> Result<void> {
          write_sticky_note_meta(e, m, sticky_id, given.value_or(std::string(sticky::kDefaultColor)));
          return {};
        }));
    PW_TRY(sticky::apply_text(*this, page, text));
  }
  std::optional<sticky::StickyNote> written = find_sticky_note(root, sticky_id);
  if (!written) return err_code("not_found", fill("nota {} perdida", sticky_id));
  return answer(*written, false);
}

Result<StickyWriteResult> Repo::sticky_delete(const std::string& note_id, std::uint64_t base_rev) {
  const std::optional<std::string> root = sticky_root();
  if (!root) return StickyWriteResult{};
  const std::optional<sticky::StickyNote> note = find_sticky_note(*root, note_id);
  if (!note) return StickyWriteResult{};
  if (note->rev != base_rev) return answer(*note, true);
  PW_TRY(set_page_meta(note->page, "trashed", json::Value(std::max<std::int64_t>(now_ms(), 0))));
  return StickyWriteResult{{}, note->page, 0, false};
}

}  // namespace plumwick::repo
