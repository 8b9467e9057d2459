// Space documents and the blob location of attachments.
#include "engine/repo/page_view.h"
#include "engine/repo/repo.h"

namespace plumwick::repo {

Result<void> Repo::update_attachment_props(const std::string& page_id, const std::string& att_id,
                                           const std::string& blob_id, const std::string& blob_key,
                                           std::int64_t chunks) {
  const DocState* state = load_doc_state(page_id);
  if (!state) return {};
  const json::Value* raw = state->value_at(Path{"att", att_id});
  if (!raw || !attachment_record(*raw)) return {};
  const json::Object& current = *raw->as_object();
  const auto text_is = [&](std::string_view k, const std::string& v) {
    const json::Value* x = current.find(k);
    return x && x->as_string() == std::optional<std::string_view>(v);
  };
  const json::Value* c = current.find("chunks");
  if (text_is("blob", blob_id) && text_is("key", blob_key) && c && c->as_i64() == chunks && !current.contains("store") &&
      !current.contains("driveFileId"))
    return {};
  json::Object next = current;
  next.insert("blob", json::Value(blob_id));
  next.insert("key", json::Value(blob_key));
  next.insert("chunks", json::Value(chunks));
  next.remove("store");
  next.remove("driveFileId");
  return edit_doc(page_id, std::nullopt, std::nullopt, [&](Editor& e) {
    e.begin_edit([&] { e.push_op(Path{"att", att_id}, json::Value(std::move(next))); });
  });
}

Result<void> Repo::update_space_doc(const std::string& space_id, const std::string& name,
                                    const std::optional<store::Icon>& icon) {
  const json::Value icon_value = icon ? icon_json(*icon) : json::Value(nullptr);
  return edit_doc(space_id, CreateDoc{space_id, "space"}, std::nullopt,
                  [&](Editor& e) { hooks.write_space_meta(e, name, icon_value); });
}

Result<void> Repo::ensure_space_doc(const std::string& doc_id, const std::string& space_id,
                                    const std::vector<std::pair<Path, json::Value>>& writes) {
  return edit_doc(doc_id, CreateDoc{space_id, "space"}, std::nullopt, [&](Editor& e) {
    e.begin_edit([&] {
      for (const auto& [path, value] : writes) e.push_op(path, value);
    });
  });
}

}  // namespace plumwick::repo
