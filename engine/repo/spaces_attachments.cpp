// Space documents: a space's name and icon, and writes that make the document when missing.
#include "engine/repo/repo.h"

namespace plumwick::repo {

Result<void> Repo::update_space_doc(const std::string& space_id, const std::string& name,
                                    const std::optional<store::Icon>& icon) {
  // A missing icon is passed on as JSON null, so the hook gets a value either way.
  const json::Value icon_value = icon ? icon_json(*icon) : json::Value(nullptr);
  return edit(space_id, EditOptions::creating(CreateDoc{space_id, "space"}),
                  [&](Editor& e) { hooks_.write_space_meta(e, name, icon_value); });
}

Result<void> Repo::ensure_space_doc(const std::string& doc_id, const std::string& space_id,
                                    const std::vector<std::pair<Path, json::Value>>& writes) {
  // The new document's kind is "space" and it belongs to space_id, whatever doc_id is. The writes
  // are pushed in the order given, inside one begin_edit.
  return edit(doc_id, EditOptions::creating(CreateDoc{space_id, "space"}), [&](Editor& e) {
    e.begin_edit([&] {
      for (const auto& [path, value] : writes) e.push_op(path, value);
    });
  });
}

}  // namespace plumwick::repo
