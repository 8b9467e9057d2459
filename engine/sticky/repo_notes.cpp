// Sticky notes of the repository: the root page at the top of the personal
// space that holds the account's notes, one note's lookup, and the writes
// other applications of the suite make to notes.
#include "engine/repo/repo.h"
#include "engine/sticky/repo_notes.h"
#include "engine/sticky/apply.h"
#include "engine/sticky/notes.h"

namespace plumwick::repo {

namespace {

StickyWriteResult answer(const sticky::StickyNote& note, bool conflict) {
  return {note.text, note.page, note.rev, conflict};
}

}  // namespace

// Returns the first untrashed page in child order that is marked as the root; pages that do not
// load are passed over. An index failure also gives none.
std::optional<std::string> sticky_root(Repo& repo) {
  if (!repo.ensure_page_index()) return std::nullopt;
  for (const std::string& id : repo.page_index().children(store::ParentRef::space(repo.personal_space()))) {
    const DocState* state = repo.load_doc_state(id);
    if (state && state->page() && state->page()->sticky_root && !state->page()->trashed) return id;
  }
  return std::nullopt;
}

Result<std::string> ensure_sticky_root(Repo& repo, const std::string& title) {
  if (std::optional<std::string> root = sticky_root(repo)) return *root;
  // The mark is written in the step that creates the page, so `sticky_root` can recognise the page
  // by it later.
  return repo.create_page_with(store::ParentRef::space(repo.personal_space()), std::nullopt, std::nullopt, std::nullopt, title,
                          [](Editor& e, const NewPageMeta& m) -> Result<void> {
                            Repo::write_sticky_root_meta(e, m);
                            return {};
                          });
}

std::optional<sticky::StickyNote> find_sticky_note(Repo& repo, const std::string& root_id, const std::string& note_id) {
  // The loop keeps the temporary list alive until it ends, so the matching note can be moved out
  // of it.
  for (sticky::StickyNote& note : sticky::list(repo, root_id).items)
    if (note.id == note_id) return std::move(note);
  return std::nullopt;
}

Result<StickyWriteResult> sticky_put_from_link(Repo& repo, const std::string& root_title, const std::string& sticky_id,
                                                     std::string_view text, const std::optional<std::string>& color,
                                                     std::optional<std::uint64_t> base_rev) {
  if (!sticky::valid_id(sticky_id)) return err_code("invalid_id", "id no válido");
  // An unknown colour counts as not given: an existing note keeps its own and a new one gets the
  // default.
  const std::optional<std::string> given =
      color && sticky::valid_color(*color) ? color : std::optional<std::string>();
  const std::string root = PW_TRY(ensure_sticky_root(repo, root_title));
  if (std::optional<sticky::StickyNote> note = find_sticky_note(repo, root, sticky_id)) {
    // An existing note is overwritten only by a caller that names its current revision. With the
    // note at 9, a base of 7 or none writes nothing and returns the present text and revision as a
    // conflict.
    if (!base_rev || *base_rev != note->rev) return answer(*note, true);
    PW_TRY(sticky::apply_text(repo, note->page, text));
    // Skipped for an equal colour, since `set_color` would make an edit even then.
    if (given && *given != note->color) PW_TRY(sticky::set_color(repo, note->page, *given));
  } else {
    // A base revision means the caller knew a note that is no longer listed, so it gets a conflict
    // and no note is created.
    if (base_rev) return StickyWriteResult{{}, {}, 0, true};
    const std::string page = PW_TRY(repo.create_page_with(
        store::ParentRef::page(root), std::nullopt, std::nullopt, std::nullopt, "",
        [&](Editor& e, const NewPageMeta& m) -> Result<void> {
          repo.write_sticky_note_meta(e, m, sticky_id, given.value_or(std::string(sticky::kDefaultColor)));
          return {};
        }));
    // The page starts with an empty title; title and body both come from the text here.
    PW_TRY(sticky::apply_text(repo, page, text));
  }
  // Looked up again so that the answer holds the text and revision of the page as written, which
  // the next call must name.
  std::optional<sticky::StickyNote> written = find_sticky_note(repo, root, sticky_id);
  if (!written) return err_code("not_found", fill("nota {} perdida", sticky_id));
  return answer(*written, false);
}

Result<StickyWriteResult> sticky_delete(Repo& repo, const std::string& note_id, std::uint64_t base_rev) {
  const std::optional<std::string> root = sticky_root(repo);
  // A delete never creates the root; without a root or a listed note there is nothing to trash.
  if (!root) return StickyWriteResult{};
  const std::optional<sticky::StickyNote> note = find_sticky_note(repo, *root, note_id);
  if (!note) return StickyWriteResult{};
  if (note->rev != base_rev) return answer(*note, true);
  // The page is marked, not erased, and `list` leaves it out of the items from then on. A negative
  // clock is stored as 0.
  PW_TRY(repo.set_page_meta(note->page, "trashed", json::Value(std::max<std::int64_t>(repo.now_ms(), 0))));
  return StickyWriteResult{{}, note->page, 0, false};
}

}  // namespace plumwick::repo
