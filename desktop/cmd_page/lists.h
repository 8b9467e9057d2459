// Page list answers built from the page index: children with their child
// counts, ancestor paths, one page's summary, and spaces.
#pragma once

#include <optional>
#include <string>

#include "crdt/json/json.h"
#include "crdt/page/typed_values.h"
#include "engine/repo/repo.h"
#include "engine/store/page_index.h"

namespace plumwick::desktop::cmd_page {

// A {"t": "space"|"page"|"db", "id"} object; none for anything else.
std::optional<store::ParentRef> parent_ref(const json::Value& value);

// Each fails when the page index cannot be loaded.
Result<json::Array> children_json(repo::Repo& repo, const store::ParentRef& parent);
Result<json::Array> path_json(repo::Repo& repo, const std::string& page_id);
// {"page": summary or null, "favorite"}
Result<json::Object> summary_json(repo::Repo& repo, const std::string& page_id);
// [{"id", "kind", "name", "icon", "role", "members"}], the personal space first.
json::Array spaces_json(repo::Repo& repo);
// {"name", "icon"}, null for what the space row does not hold.
json::Object space_title_json(repo::Repo& repo, const std::string& space_id);

template <class Rows>
json::Array summaries_json(const Rows& rows) {
  json::Array out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(to_json(row));
  return out;
}

}  // namespace plumwick::desktop::cmd_page
