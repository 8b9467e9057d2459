/*
 * Reads and writes the JSON form of page icons and turns a page summary into a JSON object with a
 * fixed set of keys.
 */
#include "crdt/json/json.h"
#include "engine/store/page_index.h"

namespace plumwick::store {

std::optional<Icon> parse_icon(const std::optional<std::string>& json_text) {
  if (!json_text) return std::nullopt;
  // Text that does not parse, or is not an object, gives no icon rather than an error. The emoji
  // is tried first, so an object with both an emoji and an att string becomes an emoji icon; a
  // member that is not a string is passed over.
  auto v = json::parse(*json_text);
  if (!v || !v->is_object()) return std::nullopt;
  if (auto e = (*v)["emoji"].as_string()) return Icon::emoji(std::string(*e));
  if (auto a = (*v)["att"].as_string()) return Icon::attachment(std::string(*a));
  return std::nullopt;
}

std::string icon_to_json_text(const Icon& icon) { return json::to_text(path::icon_to_json(icon)); }

json::Value to_json(const PageSummary& s) {
  // A missing optional becomes an empty Value, so its key is still inserted and readers find the
  // same keys for every page.
  auto opt_text = [](const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(); };
  auto opt_int = [](const std::optional<std::int64_t>& v) { return v ? json::Value(*v) : json::Value(); };
  json::Object o;
  o.insert("id", s.id);
  o.insert("spaceId", s.space_id);
  o.insert("parentKind", s.parent_kind);
  o.insert("parentId", s.parent_id);
  o.insert("title", s.title);
  o.insert("icon", opt_text(s.icon));
  o.insert("iconAtt", opt_text(s.icon_att));
  o.insert("sortKey", s.sort_key);
  o.insert("createdAt", s.created_at);
  o.insert("updatedAt", s.updated_at);
  o.insert("updatedBy", opt_text(s.updated_by));
  o.insert("trashedAt", opt_int(s.trashed_at));
  o.insert("isDb", s.is_db);
  o.insert("snippet", s.snippet);
  o.insert("reminderAt", opt_int(s.reminder_at));
  o.insert("reminderDone", s.reminder_done);
  o.insert("hasOpenTask", s.has_open_task);
  o.insert("thumbAtt", opt_text(s.thumb_att));
  return o;
}

}  // namespace plumwick::store
