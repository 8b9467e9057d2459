// Writing imported tables into the workspace: for every table, its database
// page (new, or an existing page that becomes the database) with its
// properties and first view, then its row pages in table order.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "engine/import/table.h"

namespace plumwick::repo {
class Repo;
}

namespace plumwick::imports::database {

using NewDatabase = TableDatabase;

// What a run of `create_database_page` wrote. Each table is written in one
// savepoint: a table that fails leaves nothing of itself behind, and the
// pages of the tables before it stay and are listed here.
struct DatabaseWrite {
  std::vector<std::string> databases;  // database pages, in table order
  std::vector<std::string> pages;      // row pages made or moved, in order
  std::optional<Error> error;          // the failure that stopped the run
};

// The title property ("title", order key "a0") and then the table's
// properties, each without an order key given the next key after "a0".
std::vector<PropDef> table_properties(const NewDatabase& table);
PropMap properties_by_id(const std::vector<PropDef>& props);

// Reports every page written (database and row pages; `total` counts them
// all) and is asked before each one whether to stop; a stop rolls the
// current table back and ends the run with "importación cancelada".
struct TableProgress {
  std::function<void(std::size_t written, std::size_t total)> on_page;
  std::function<bool()> cancelled;
};

// `new_view_id` names each table's first view ("table" layout, key "a0").
// Stops at the first table that fails.
DatabaseWrite create_database_page(repo::Repo& repo, const std::vector<NewDatabase>& tables,
                                   std::string_view time_zone, const std::function<std::string()>& new_view_id,
                                   const TableProgress& progress = {});

}  // namespace plumwick::imports::database
