// Computed rows of a database and the groups of a grouped query, as the
// interface receives them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crdt/database/database.h"
#include "crdt/sequence/rich_text.h"
#include "crdt/page/typed_values.h"
#include "engine/db/values.h"

namespace plumwick::db {

// One row: every cell of the schema in schema order, plus the page fields
// the table views show.
struct DbRow {
  std::optional<Icon> icon;
  std::string id;
  std::string db;  // the database id; not sent
  RichText title;
  std::vector<std::pair<std::string, CellValue>> values;  // property id, cell
  std::string key;                                        // the page's order key
  std::string preview;
  std::optional<std::string> image;  // attachment id
  std::optional<Cover> cover;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  // Work units the row's own formulas spent; not sent.
  std::uint64_t work = 0;
};

// One group of a grouped query; `count` is not cut by the query's limit.
struct DbGroup {
  std::string key;  // an option, person or page id, a text, "true"/"false", a date bucket or "__none"
  std::optional<SelectOption> option;
  std::string label;
  std::vector<DbRow> rows;
  std::uint64_t count = 0;
  bool hidden = false;
};

}  // namespace plumwick::db
