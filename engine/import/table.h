// A database a table import creates: where it goes (a new page, or an
// existing page that becomes the database), its properties, its first view
// and its rows; and the writer of its schema into the page's document.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "crdt/database/database.h"
#include "crdt/database/database_write.h"
#include "crdt/page/editor.h"
#include "engine/import/rows.h"
#include "engine/repo/page_types.h"
#include "engine/store/page_index.h"

namespace plumwick::imports::database {

// Where a page made for the database goes.
struct DatabasePlace {
  store::ParentRef parent;
  std::optional<store::Icon> icon;
  std::string title;
  std::optional<std::string> after;  // the sibling the page follows
};

// One row page: `content.title` is absent for a row page that exists
// already, which keeps its title.
struct NewRow {
  std::string id;
  RowImport content;
  bool existing = false;
};

struct TableDatabase {
  // A page made for the database (at `place`), or a page that exists
  // already, whose top-level blocks of the listed types are removed.
  SchemaTarget target{SchemaTarget::NewPage{}};
  DatabasePlace place;
  std::string id;  // the database page
  std::string title_prop_name;
  std::vector<PropDef> props;  // the columns after the first, in column order
  std::string view_name;
  std::vector<NewRow> rows;  // in table order
};

// The new-page meta, then the database marker {"inline": …}, every property
// with its options and every field of the views, in that order; on an
// existing page the blocks the database replaces are then marked deleted.
// Fails only on a read-only editor, writing nothing.
Result<void> write_database_page_meta(Editor& editor, const repo::NewPageMeta& meta, const TableDatabase& table,
                                      const std::vector<PropDef>& props, const std::vector<DbView>& views);

}  // namespace plumwick::imports::database
