// Writing databases, views and row pages into documents through an editor.
//
// Every register goes through `Editor::push_op` (one "edit" step, then a
// "set"), in an order each writer fixes: that order is the order of the
// operations in the resulting change. The writers only add operations to the
// caller's open transaction; the caller takes the changes and saves the
// document. A writer called on a read-only editor (a locked page) returns the
// editor's error and writes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/error.h"
#include "crdt/database/database.h"
#include "crdt/page/editor.h"
#include "crdt/page/page_meta.h"
#include "crdt/page/typed_values.h"

namespace plumwick {

inline constexpr std::string_view kSetItemT = "«t» no puede ser un ítem de conjunto";

struct NewDatabase {
  std::string sort;
  std::string title_prop_name;
  std::string view_id;
  std::string view_name;
  bool inline_db = false;
  ParentRef parent;
  std::int64_t created_at = 0;
  std::string created_by;
  std::optional<Icon> icon;
  std::string title;
};

// Where an imported schema goes: a new page, or an existing page whose
// top-level blocks of the listed types the database replaces.
struct SchemaTarget {
  struct NewPage {
    bool inline_db = false;
  };
  struct ExistingPage {
    bool inline_db = false;
    std::vector<std::string> replace_types;
  };
  std::variant<NewPage, ExistingPage> target;
};

// A template's content as the new row copies it.
struct RowTemplate {
  PageMeta page;  // the template page's derived page
  RowValues values;
};

struct NewRowPage {
  std::string sort;
  ParentRef parent;  // the database
  std::int64_t created_at = 0;
  std::string created_by;
  std::optional<Icon> icon;
  std::string title;
  std::optional<RowTemplate> tpl;
  std::vector<std::pair<std::string, std::int64_t>> unique_ids;  // (property id, number)
};

// One pending register write; no value removes the register's value.
struct PathWrite {
  Path path;
  std::optional<json::Value> value;
  bool operator==(const PathWrite&) const = default;
};

namespace database {

// A new, empty database page: meta, title, marker, title property, one table
// view.
Result<void> init_schema(const NewDatabase& db, Editor& editor);
// An imported schema: marker, properties with their options, views; on an
// existing page the replaced top-level blocks are marked deleted in one step.
Result<void> write_schema(Editor& editor, const SchemaTarget& target, const std::vector<PropDef>& props,
                          const std::vector<DbView>& views);
// Top-level blocks of the page, in page order, whose type is one of `types`.
std::vector<std::string> blocks_of_types(const PageMeta& page, const std::vector<std::string>& types);

// Every field of a new view that has a value.
Result<void> write_view(Editor& editor, const std::string& view_id, const DbView& view);
// Only the fields that differ from `old` (all fields that have a value
// without one); a field that lost its value is written as null.
Result<void> update_view(Editor& editor, const DbView& view, const DbView* old);

// The first content of a new row page.
Result<void> write_row_page(const NewRowPage& row, Editor& editor);

// One write ["prop", prop, item] = true per item. The item "t" (the
// property's text sequence) is refused and nothing is appended.
Result<void> member_additions(std::vector<PathWrite>& writes, std::string_view prop,
                              const std::vector<std::string>& items);
// One removal ["prop", prop, item] per item; "t" is refused.
Result<std::vector<PathWrite>> member_removals(std::string_view prop, const std::vector<std::string>& items);
// True when applying `write` would change the row's values. The path must
// have at least two segments.
bool write_changes_row(const RowValues& values, const PropDef& prop, const PathWrite& write);

}  // namespace database

// Inserts `runs` at the start of the target's text and applies each run's
// marks over its own range (offsets in UTF-16 code units).
Result<void> insert_rich_text(Editor& editor, const EditTarget& target, const RichText& runs);

}  // namespace plumwick
