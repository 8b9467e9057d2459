// Writers of databases and row pages for tests and benchmarks: plain
// functions over a repository, free of any test framework.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "crdt/database/database_write.h"
#include "engine/repo/repo.h"

namespace plumwick::db::testing {

// A property named after its id, ordered by "a" + id.
inline PropDef prop(std::string id, std::string type, json::Object cfg = {}) {
  PropDef p;
  p.id = id;
  p.name = id;
  p.type = std::move(type);
  p.k = "a" + id;
  p.cfg = std::move(cfg);
  return p;
}

// A database page in the personal space titled `id`, with the title
// property "Name", the table view "v1" and these properties.
inline Result<void> write_database(repo::Repo& repo, const std::string& id, const std::vector<PropDef>& props) {
  const std::string sp = repo.personal_space();
  auto made = repo.edit(id, repo::EditOptions::creating(repo::CreateDoc{sp, "page"}), [&](Editor& e) {
    return e.begin_edit([&]() -> Result<void> {
      NewDatabase d;
      d.sort = "a0";
      d.title_prop_name = "Name";
      d.view_id = "v1";
      d.view_name = "Table";
      d.parent = ParentRef{ParentKind::space, sp};
      d.title = id;
      PW_TRY(database::init_schema(d, e));
      for (const PropDef& p : props) {
        e.push_op(Path{"schema", p.id}, json::Value(database::prop_to_json(p)));
        for (const SelectOption& o : p.options)
          e.push_op(Path{"schema", p.id, "opt", o.id}, json::Value(database::option_to_json(o)));
      }
      return {};
    });
  });
  if (!made) return std::unexpected(made.error());
  return {};
}

// A row page of the database with stored values: paths under "prop" and
// their values.
inline Result<void> write_row(repo::Repo& repo, const std::string& id, const std::string& db_id,
                              const std::string& title, const std::string& sort, std::int64_t created_at,
                              const std::vector<std::pair<Path, json::Value>>& values) {
  const std::string sp = repo.personal_space();
  auto made = repo.edit(id, repo::EditOptions::creating(repo::CreateDoc{sp, "page"}), [&](Editor& e) {
    return e.begin_edit([&]() -> Result<void> {
      NewRowPage row;
      row.sort = sort;
      row.parent = ParentRef{ParentKind::db, db_id};
      row.title = title;
      row.created_at = created_at;
      PW_TRY(database::write_row_page(row, e));
      for (const auto& [path, v] : values) e.push_op(path, v);
      return {};
    });
  });
  if (!made) return std::unexpected(made.error());
  return {};
}

}  // namespace plumwick::db::testing
