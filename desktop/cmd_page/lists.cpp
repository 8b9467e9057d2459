/*
 * Describes where pages sit and what spaces exist, as JSON. The page functions first make sure the
 * page index is loaded and return the error if that fails, because their lookups read it. The
 * space functions use the space list and the database instead, and have no error result. In lists,
 * an id without a summary is left out; asked for alone, such a page gives null.
 */
#include "desktop/cmd_page/lists.h"

#include <algorithm>

#include "crdt/page/page_meta.h"
#include "desktop/json/records.h"
#include "engine/repo/user_ops.h"
#include "engine/store/spaces.h"

namespace plumwick::desktop::cmd_page {

std::optional<store::ParentRef> parent_ref(const json::Value& value) { return meta::space_db_ref(&value); }

Result<json::Array> children_json(repo::Repo& repo, const store::ParentRef& parent) {
  PW_TRY(repo.ensure_page_index());
  json::Array out;
  for (const std::string& id : repo.page_index().children(parent)) {
    auto summary = repo.page_index().summary(id);
    if (!summary) continue;
    // Children may hang under this id as a page or as a database, so both counts are added: 2 and
    // 3 give 5.
    const std::uint64_t count = repo.page_index().child_count(store::ParentRef::page(id)) +
                                repo.page_index().child_count(store::ParentRef::db(id));
    out.emplace_back(bridge::ChildSummary{std::move(*summary), count}.serialize());
  }
  return out;
}

Result<json::Array> path_json(repo::Repo& repo, const std::string& page_id) {
  PW_TRY(repo.ensure_page_index());
  json::Array out;
  // An ancestor without a summary is skipped, so neighbours in the result are not necessarily
  // parent and child.
  for (const std::string& id : repo.page_index().ancestors(page_id))
    if (auto summary = repo.page_index().summary(id)) out.push_back(store::to_json(*summary));
  return out;
}

Result<json::Object> summary_json(repo::Repo& repo, const std::string& page_id) {
  // Favorites come from the user document, not the index, so "favorite" can be true while "page"
  // is null.
  const std::vector<std::string> favorites = repo.user_doc().favorites;
  const bool favorite = std::find(favorites.begin(), favorites.end(), page_id) != favorites.end();
  PW_TRY(repo.ensure_page_index());
  auto summary = repo.page_index().summary(page_id);
  return json::Object{{"page", summary ? store::to_json(*summary) : json::Value()}, {"favorite", favorite}};
}

json::Object space_title_json(repo::Repo& repo, const std::string& space_id) {
  const store::SpaceInfo info = store::space_info(repo.db(), space_id);
  json::Value name = info.name ? json::Value(*info.name) : json::Value();
  json::Value icon = info.icon ? repo::icon_json(*info.icon) : json::Value();
  return json::Object{{"name", std::move(name)}, {"icon", std::move(icon)}};
}

json::Array spaces_json(repo::Repo& repo) {
  json::Array out;
  for (const repo::SpaceRow& row : list_spaces(repo)) {
    json::Object title = space_title_json(repo, row.id);
    // Only a null name falls back to the one in the list row; an empty stored name is kept. The
    // icon has no such fallback and stays null.
    json::Value name = title["name"].is_null() ? json::Value(row.name) : title["name"];
    // The count is signed, so it is raised to at least 0 before the cast below; -1 would otherwise
    // turn into 18446744073709551615.
    const std::int64_t members = store::member_count(repo.db(), row.id);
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
