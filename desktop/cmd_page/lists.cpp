#include "desktop/cmd_page/lists.h"

#include <algorithm>

#include "crdt/page_meta.h"
#include "desktop/json/records.h"
#include "engine/repo/user_ops.h"

namespace plumwick::desktop::cmd_page {

namespace {

store::ParentRef to_store(const ParentRef& p) {
  switch (p.kind) {
    case ParentKind::page: return store::ParentRef::page(p.id);
    case ParentKind::db: return store::ParentRef::db(p.id);
    case ParentKind::space: break;
  }
  return store::ParentRef::space(p.id);
}

json::Value icon_json(const std::optional<std::string>& column) {
  if (auto icon = store::parse_icon(column))
    return json::Object{{icon->kind == store::Icon::Kind::emoji ? "emoji" : "att", icon->value}};
  return {};
}

}  // namespace

std::optional<store::ParentRef> parent_ref(const json::Value& value) {
  if (auto p = meta::space_db_ref(&value)) return to_store(*p);
  return std::nullopt;
}

json::Array children_json(repo::Repo& repo, const store::ParentRef& parent) {
  (void)repo.ensure_page_index();
  json::Array out;
  for (const std::string& id : repo.page_index().children(parent)) {
    auto summary = repo.page_index().summary(id);
    if (!summary) continue;
    const std::uint64_t count = repo.page_index().child_count(store::ParentRef::page(id)) +
                                repo.page_index().child_count(store::ParentRef::db(id));
    out.emplace_back(bridge::ChildSummary{std::move(*summary), count}.serialize());
  }
  return out;
}

json::Array path_json(repo::Repo& repo, const std::string& page_id) {
  (void)repo.ensure_page_index();
  json::Array out;
  for (const std::string& id : repo.page_index().ancestors(page_id))
    if (auto summary = repo.page_index().summary(id)) out.push_back(store::to_json(*summary));
  return out;
}

json::Object summary_json(repo::Repo& repo, const std::string& page_id) {
  const std::vector<std::string> favorites = repo.user_doc().favorites;
  const bool favorite = std::find(favorites.begin(), favorites.end(), page_id) != favorites.end();
  (void)repo.ensure_page_index();
  auto summary = repo.page_index().summary(page_id);
  return json::Object{{"page", summary ? store::to_json(*summary) : json::Value()}, {"favorite", favorite}};
}

json::Object space_title_json(repo::Repo& repo, const std::string& space_id) {
  json::Value name, icon;
  if (auto q = repo.db().prepare("SELECT name, icon FROM space WHERE id = ?1"); q && q->bind(1, space_id)) {
    if (auto has = q->step(); has && *has) {
      store::Row r = q->row();
      auto n = r.opt_text(0);
      auto i = r.opt_text(1);
      if (r.ok()) {
        if (n) name = *n;
        icon = icon_json(i);
      }
    }
  }
  return json::Object{{"name", std::move(name)}, {"icon", std::move(icon)}};
}

json::Array spaces_json(repo::Repo& repo) {
  json::Array out;
  for (const repo::SpaceRow& row : list_spaces(repo)) {
    json::Object title = space_title_json(repo, row.id);
    json::Value name = title["name"].is_null() ? json::Value(row.name) : title["name"];
    const std::int64_t members =
        store::query_int(repo.db(), "SELECT COUNT(*) FROM member WHERE space_id = ?1", row.id).value_or(0);
    out.emplace_back(json::Object{{"id", row.id},
                                  {"kind", row.kind},
                                  {"name", std::move(name)},
                                  {"icon", title["icon"]},
                                  {"role", row.role},
                                  {"members", static_cast<std::uint64_t>(std::max<std::int64_t>(0, members))}});
  }
  return out;
}

}  // namespace plumwick::desktop::cmd_page
