// Templates: template pages at the top of a space, named by entries of the
// space document, copied through page records.
#include <algorithm>

#include "engine/io/text.h"
#include "engine/repo/repo.h"
#include "engine/repo/templates.h"
#include "engine/repo/trash.h"
#include "engine/repo/user_ops.h"

namespace plumwick::repo {

// Walks the space documents and gathers their "tpl" entries, sorted by the lowered name. An entry
// that is malformed, or whose page has no index row, is skipped, so one bad entry does not fail
// the listing.
Result<std::vector<TemplateEntry>> templates(Repo& repo) {
  PW_TRY(repo.ensure_page_index());
  std::vector<std::pair<std::string, TemplateEntry>> keyed;
  for (const SpaceRow& space : list_spaces(repo)) {
    const auto collect = [&](const DocState& state) {
      for (const auto& [id, v] : path::entries_under(state.reg(), "tpl")) {
        if (!v.is_object()) continue;
        const json::Value* page = v.find("page");
        if (!page || !page->as_string()) continue;
        const std::string page_id(*page->as_string());
        const store::PageRow* row = repo.page_index().row(page_id);
        if (!row) continue;
        TemplateEntry t{id, space.id, {}, page_id, std::nullopt};
        // A missing name, or one that is not text, leaves the name empty and the template still
        // listed.
        if (const json::Value* n = v.find("name"); n && n->as_string()) t.name = std::string(*n->as_string());
        // Only an emoji icon is carried over; with another kind the entry has no icon.
        if (row->icon && row->icon->kind == store::Icon::Kind::emoji) t.icon = row->icon->value;
        std::string key = io::to_lower(t.name);
        keyed.emplace_back(std::move(key), std::move(t));
      }
    };
    // An open document is read from its editor, so edits not yet saved count too, and it needs no
    // loading.
    if (const OpenDoc* open = repo.open_doc(space.id)) {
      collect(open->editor.state);
      continue;
    }
    auto loaded = repo.load_doc(space.id);
    // A space whose document is absent or fails to load adds no templates, and the other spaces
    // are still listed.
    if (!loaded || !*loaded) continue;
    collect(**loaded);
    // Cached only after `collect` has run, because the state is moved away here. The entries
    // gathered hold copies and do not refer to it.
    repo.cache_doc(space.id, std::move(**loaded));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TemplateEntry> out;
  out.reserve(keyed.size());
  for (auto& [k, t] : keyed) out.push_back(std::move(t));
  return out;
}

Result<std::string> save_as_template(Repo& repo, const std::string& page_id, const std::string& name) {
  std::optional<PageRecord> record = repo.page_blocks(page_id, false);
  if (!record) return err_code("not_found", fill(kNoPage, page_id));
  const store::PageRow* row = repo.page_index().row(page_id);
  // A page without an index row has no known space, so its template goes to the personal one.
  const std::string space = row ? row->space_id : repo.personal_space();
  PW_TRY(repo.require_space_write(space));
  // Without its id the record no longer names the source page, so it can describe a new one.
  record->id.reset();
  record->children.clear();
  record->reminder.reset();
  record->trashed.reset();
  // The page is created before the entry, as the entry has to store its id.
  const std::string page = PW_TRY(repo.create_page_from_record(store::ParentRef::space(space), *record, true));
  const std::string id = ids::new_uuid();
  PW_TRY(repo.edit(space, EditOptions::creating(CreateDoc{space, "space"}), [&](Editor& e) {
    e.push_op(Path{"tpl", id}, json::Value(json::Object().set("name", name).set("k", "a0").set("page", page)));
  }));
  return id;
}

Result<std::string> create_from_template(Repo& repo, const std::string& template_id, const store::ParentRef& parent,
                                               const std::optional<std::string>& after) {
  std::optional<TemplateEntry> entry;
  for (TemplateEntry& t : PW_TRY(templates(repo)))
    if (t.id == template_id) {
      entry = std::move(t);
      break;
    }
  // An entry that `templates` skipped, for example because its page has no index row, also ends
  // here as not found.
  if (!entry) return err_code("not_found", fill("plantilla {}", template_id));
  std::optional<PageRecord> record = repo.page_blocks(entry->page, false);
  if (!record) return err_code("not_found", fill(kNoPage, entry->page));
  record->id.reset();
  record->children.clear();
  const std::string id = PW_TRY(repo.create_page_from_record(parent, *record, false));
  // The page is made under `parent` first and moved second, so when the move fails the error is
  // returned with the page already created.
  if (after) PW_TRY(repo.move_page(id, parent, after));
  return id;
}

// An id that `templates` does not list changes nothing and is no error.
Result<void> delete_template(Repo& repo, const std::string& template_id) {
  for (const TemplateEntry& t : PW_TRY(templates(repo))) {
    if (t.id != template_id) continue;
    PW_TRY(repo.require_space_write(t.space));
    // The entry goes before its page: if deleting the page fails, the template is already off the
    // list.
    PW_TRY(repo.edit(t.space, EditOptions::creating(CreateDoc{t.space, "space"}),
                    [&](Editor& e) { e.push_op(Path{"tpl", template_id}, std::nullopt); }));
    // An entry may name any page (entries come from other members): only a
    // template page of the same space goes with it.
    const store::PageRow* row = repo.page_index().row(t.page);
    if (row && row->is_template && row->space_id == t.space) PW_TRY(delete_page_forever(repo, t.page));
  }
  return {};
}

// Adds the template mark to the ordinary metadata of a new page through the same editor, so both
// belong to one edit.
void write_template_meta(Editor& e, const NewPageMeta& m) {
  Repo::write_new_page_meta(e, m);
  e.push_op(Path{"m", "template"}, json::Value(true));
}

}  // namespace plumwick::repo
