// The tag table: the tags of every space as its space document defines them,
// rewritten whole when that document is saved.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/page/space_doc.h"
#include "engine/store/sqlite.h"

namespace plumwick::store {

// One row of the tag table.
struct TagRow {
  std::string id;
  std::string space_id;
  std::string name;
  std::optional<std::string> parent_id;
  bool operator==(const TagRow&) const = default;
};

// Every tag row; rows that do not read are left out, a failed read ends the
// list.
std::vector<TagRow> tag_rows(Db& db);
// The space's tag rows become `tags` (their colours are not stored here).
Result<void> replace_space_tags(Db& db, std::string_view space_id, const std::vector<TagDef>& tags);

}  // namespace plumwick::store
