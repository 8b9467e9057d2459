/*
 * Reads sticky notes out of pages and lists them. The id and colour come from the page's "sticky"
 * meta, with a fallback when the value is missing or malformed, and the revision is computed from
 * the text and that resolved colour. `list` combines these for each live child of the root, then
 * collects the ids of trashed children. `set_color` writes the meta back.
 */
#include "engine/sticky/notes.h"

#include <algorithm>

#include "engine/repo/repo.h"
#include "engine/sticky/text_form.h"

namespace plumwick::sticky {

namespace {

// The pointer leads into `view` and is valid only as long as the page's state is.
const json::Value* sticky_member(const PageMeta& view, std::string_view key) {
  return view.sticky ? view.sticky->find(key) : nullptr;
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

bool valid_id(std::string_view id) {
  if (id.size() < 8 || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

bool valid_color(std::string_view color) {
  return std::find(kColors.begin(), kColors.end(), color) != kColors.end();
}

std::string note_id(const PageMeta& view) {
  const json::Value* value = sticky_member(view, "id");
  const std::string* id = value ? value->string_ptr() : nullptr;
  if (id && valid_id(*id)) return *id;
  return view.id;
}

std::string note_color(const PageMeta& view) {
  const json::Value* value = sticky_member(view, "color");
  const std::string* color = value ? value->string_ptr() : nullptr;
  if (color && valid_color(*color)) return *color;
  return std::string(kDefaultColor);
}

std::uint64_t note_rev(std::string_view text, std::string_view color) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  const auto add = [&](unsigned char byte) {
    h ^= byte;
    h *= 0x100000001b3ull;
  };
  for (char c : text) add(static_cast<unsigned char>(c));
  // The zero byte marks where the text ends; without it, text "ab" with colour "c" would hash like
  // "a" with "bc".
  add(0);
  for (char c : color) add(static_cast<unsigned char>(c));
  // Numbers below 2^53 survive a trip through a double exactly, as in many JSON readers.
  return h & ((std::uint64_t{1} << 53) - 1);
}

StickyList list(repo::Repo& repo, const std::string& root_id) {
  StickyList out;
  // An index that cannot be built gives an empty list, not an error.
  if (!repo.ensure_page_index()) return out;
  const store::ParentRef root = store::ParentRef::page(root_id);
  const std::vector<std::string> live = repo.page_index().children(root);
  std::vector<std::string> listed;  // sticky ids of the items
  for (const std::string& page : live) {
    // The state may leave the cache at the next load: read it at once.
    const DocState* state = repo.load_doc_state(page);
    if (!state || !state->page()) continue;
    const PageMeta& view = *state->page();
    if (view.is_db || view.trashed) continue;
    std::string id = note_id(view);
    // The first page in child order keeps a shared id.
    if (contains(listed, id)) continue;
    StickyNote note;
    note.page = page;
    note.text = note_text(view);
    note.color = note_color(view);
    note.rev = note_rev(note.text, note.color);
    if (const store::PageRow* row = repo.page_index().row(page)) note.updated = row->updated_at;
    note.id = id;
    listed.push_back(std::move(id));
    out.items.push_back(std::move(note));
  }
  // Runs after the live notes are listed, because an id counts as deleted only if no listed note
  // bears it. A trashed page sharing its id with a live note is thus not reported, and two trashed
  // pages with one id are reported once.
  for (const std::string& page : repo.page_index().all_children(root)) {
    if (contains(live, page)) continue;
    const store::PageRow* row = repo.page_index().row(page);
    if (!row || !row->trashed_at) continue;
    const DocState* state = repo.load_doc_state(page);
    if (!state || !state->page()) continue;
    std::string id = note_id(*state->page());
    if (!contains(listed, id) && !contains(out.deleted, id)) out.deleted.push_back(std::move(id));
  }
  return out;
}

Result<void> set_color(repo::Repo& repo, const std::string& page_id, std::string_view color) {
  if (!valid_color(color)) return err_code("invalid_field", "color " + std::string(color));
  const DocState* state = repo.load_doc_state(page_id);
  if (!state || !state->page()) return err_code("not_found", repo::fill(repo::kNoPage, page_id));
  // The write replaces the whole "sticky" value, so the id goes in with the colour. For a page
  // without a valid id this stores the page id, the one it was already known by.
  const std::string id = note_id(*state->page());
  return repo.set_page_meta(page_id, "sticky",
                            json::Value(json::Object().set("id", id).set("color", std::string(color))));
}

}  // namespace plumwick::sticky
