// A database a table import creates: where it goes (a new page, or an
// existing page that becomes the database), its properties, its first view
// and its rows; and the writer of its schema into the page's document.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/error.h"
#include "crdt/database.h"
#include "crdt/editor.h"
#include "engine/repo/import_rows.h"
#include "engine/store/page_index.h"

namespace plumwick::io::database {

// Where the database goes: a page made for it ...
struct NewPage {
  store::ParentRef parent;
  std::optional<store::Icon> icon;
  std::string title;
  std::optional<std::string> after;  // the sibling the page follows
  bool inline_db = false;
};
// ... or a page that exists already; its blocks of these types are removed.
struct ExistingPage {
  std::vector<std::string> remove_block_types;
  bool inline_db = false;
};
using DatabaseTarget = std::variant<NewPage, ExistingPage>;

// One row page: `content.title` is absent for a row page that exists
// already, which keeps its title.
struct NewRow {
  std::string id;
  RowImport content;
  bool existing = false;
};

struct NewDatabase {
  DatabaseTarget target;
  std::string id;  // the database page
  std::string title_prop_name;
  std::vector<PropDef> props;  // the columns after the first, in column order
  std::string view_name;
  std::vector<NewRow> rows;  // in table order
};

}  // namespace plumwick::io::database

namespace plumwick::database {

// The database marker {"inline": …}, every property with its options and
// every field of the views, in that order; on an existing page the blocks
// the database replaces are then marked deleted. Fails only on a read-only
// editor, writing nothing.
Result<void> write_table_schema(Editor& editor, const io::database::NewDatabase& table,
                                const std::vector<PropDef>& props, const std::vector<DbView>& views);

}  // namespace plumwick::database
