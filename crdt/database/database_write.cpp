/*
 * Turns new databases, schemas, view changes and row pages into operations on an Editor, and plans
 * writes to set properties. The public functions that take an Editor check writable() first, so a
 * refused call pushes nothing. Their paths under m, schema, view and prop are the ones schema_of
 * and row_values read back, so both sides have to change together. member_additions,
 * member_removals and write_changes_row need no editor and work on PathWrite values alone.
 */
#include "crdt/database/database_write.h"

#include <algorithm>
#include <unordered_set>

#include "common/panic.h"
#include "crdt/page/block_records.h"

namespace plumwick {

namespace {

std::unexpected<Error> set_item_error() { return err_code("invalid_item", std::string(kSetItemT)); }

// Shared start of database and row pages. Icon and title are written only if there is something to
// write, so a page without them has no operation for either.
void write_page_head(Editor& ed, const ParentRef& parent, const std::string& sort, std::int64_t at,
                     const std::string& by, const std::optional<Icon>& icon, const std::string& title) {
  ed.push_op(Path{"m", "parent"}, json::Value(path::target_to_json(parent)));
  ed.push_op(Path{"m", "sort"}, json::Value(sort));
  json::Object created;
  created.insert("at", at);
  created.insert("by", by);
  ed.push_op(Path{"m", "created"}, json::Value(std::move(created)));
  if (icon) ed.push_op(Path{"m", "icon"}, json::Value(path::icon_to_json(*icon)));
  if (!title.empty()) ed.insert_text(EditTarget::title(), Utf16Offset(0), title);
}

// Without update, old is ignored and only fields that have a value are pushed. With update,
// view_field_changes compares against old, and a field that lost its value is pushed with an empty
// optional.
void write_view_fields(Editor& ed, const DbView& view, const DbView* old, bool update) {
  for (std::string_view f : database::kViewFields) {
    auto change = database::view_field_changes(view, update ? old : nullptr, f);
    if (!change) continue;
    ed.push_op(Path{"view", view.id, change->first}, std::move(change->second));
  }
}

// Offsets count UTF-16 units and an embed takes up one, so a character outside the basic plane
// moves the position by two.
Utf16Offset run_length(const Run& run) {
  return run.is_embed ? Utf16Offset(1) : utf::utf16_length(run.text);
}

// Inserts all runs first and marks them in a second pass, when every range already exists. For
// "ab", an embed and "c" the runs start at 0, 2 and 3, and their marks cover 0 to 2, 2 to 3 and 3
// to 4. Both loops must advance by run_length or the marks slip off their runs.
void insert_runs_at_start(Editor& ed, const EditTarget& target, const RichText& runs) {
  std::size_t offset = 0;
  for (const Run& run : runs) {
    if (run.is_embed) {
      const json::Object* o = run.value.as_object();
      // An embed whose value is not an object still goes in, as an empty object, because the later
      // offsets count on its one unit.
      ed.insert_embed(target, Utf16Offset(offset), o ? *o : json::Object{});
    } else {
      ed.insert_text(target, Utf16Offset(offset), run.text);
    }
    offset += run_length(run).value;
  }
  std::size_t start = 0;
  for (const Run& run : runs) {
    const std::size_t len = run_length(run).value;
    for (const auto& [name, value] : run.marks)
      ed.apply_mark(target, Utf16Offset(start), Utf16Offset(start + len), name, value);
    start += len;
  }
}

}  // namespace

// The runs go in at offset 0, so text already in the target ends up behind them.
Result<void> insert_rich_text(Editor& editor, const EditTarget& target, const RichText& runs) {
  PW_TRY(editor.writable());
  insert_runs_at_start(editor, target, runs);
  return {};
}

namespace database {

Result<void> init_schema(const NewDatabase& db, Editor& editor) {
  PW_TRY(editor.writable());
  write_page_head(editor, db.parent, db.sort, db.created_at, db.created_by, db.icon, db.title);
  editor.push_op(Path{"m", "db"}, json::Value(db_marker_json(db.inline_db)));
  // The title property gets a schema entry from the start, which lets it carry the caller's column
  // name in place of the default "Name".
  PropDef title;
  title.id = "title";
  title.name = db.title_prop_name;
  title.type = "title";
  title.k = "a0";
  editor.push_op(Path{"schema", "title"}, json::Value(prop_to_json(title)));
  write_view_fields(editor, new_view(db.view_id, db.view_name, "table", "a0"), nullptr, false);
  return {};
}

// Looks at the root blocks only, so a matching block nested inside another is not reported. Ids
// without a block record are skipped, and the order of the roots is kept.
std::vector<std::string> blocks_of_types(const PageMeta& page, const std::vector<std::string>& types) {
  std::vector<std::string> out;
  for (const std::string& id : page.roots) {
    auto b = page.blocks.find(id);
    if (b == page.blocks.end()) continue;
    if (std::find(types.begin(), types.end(), b->second.type) != types.end()) out.push_back(id);
  }
  return out;
}

// Adds or overwrites entries but clears none: properties, options and view fields that are already
// stored and not passed in stay as they are. Replacing blocks by type applies to an existing page
// only.
Result<void> write_schema(Editor& editor, const SchemaTarget& target, const std::vector<PropDef>& props,
                          const std::vector<DbView>& views) {
  PW_TRY(editor.writable());
  const auto* existing = std::get_if<SchemaTarget::ExistingPage>(&target.target);
  const bool inline_db =
      existing ? existing->inline_db : std::get<SchemaTarget::NewPage>(target.target).inline_db;
  editor.push_op(Path{"m", "db"}, json::Value(db_marker_json(inline_db)));
  for (const PropDef& p : props) {
    editor.push_op(Path{"schema", p.id}, json::Value(prop_to_json(p)));
    for (const SelectOption& o : p.options)
      editor.push_op(Path{"schema", p.id, "opt", o.id}, json::Value(option_to_json(o)));
  }
  for (const DbView& v : views) write_view_fields(editor, v, nullptr, false);
  if (existing && !existing->replace_types.empty()) {
    // The ids are copied out before the loop, so applying the deletions does not disturb the list
    // being walked.
    const std::vector<std::string> ids = blocks_of_types(editor.state.refresh(), existing->replace_types);
    if (!ids.empty()) {
      editor.record(EditOrigin::edit);
      for (const std::string& id : ids) editor.apply(SetOp{Path{"b", id, "del"}, json::Value(true)});
    }
  }
  return {};
}

Result<void> write_view(Editor& editor, const std::string& view_id, const DbView& view) {
  PW_TRY(editor.writable());
  DbView v = view;
  // The view_id argument decides the path, whatever id the view itself carries.
  v.id = view_id;
  write_view_fields(editor, v, nullptr, false);
  return {};
}

// Writes only what differs from old and also clears fields, which write_view does not. A null old
// means nothing to compare with, so just the fields that have a value are written.
Result<void> update_view(Editor& editor, const DbView& view, const DbView* old) {
  PW_TRY(editor.writable());
  write_view_fields(editor, view, old, true);
  return {};
}

Result<void> write_row_page(const NewRowPage& row, Editor& editor) {
  PW_TRY(editor.writable());
  // This check runs before the first push, so a bad template leaves the page untouched. An item
  // "t" would take the path [prop, p, t], where the property's rich text lives.
  if (row.tpl)
    for (const auto& [p, items] : row.tpl->values.sets)
      if (items.contains("t")) return set_item_error();
  write_page_head(editor, row.parent, row.sort, row.created_at, row.created_by, row.icon, row.title);
  if (row.tpl) {
    const RowTemplate& t = *row.tpl;
    for (const auto& [p, value] : t.values.values) editor.push_op(Path{"prop", p}, value);
    for (const auto& [p, items] : t.values.sets)
      for (const std::string& item : items) {
        std::optional<json::Value> yes(std::in_place, true);
        editor.push_op(Path{"prop", p, item}, std::move(yes));
      }
    for (const auto& [p, runs] : t.values.texts) insert_runs_at_start(editor, EditTarget::prop(p), runs);
    if (!t.page.blocks.empty()) {
      std::vector<BlockRecord> records = rich_text::block_records(t.page.roots, t.page);
      PW_TRY(editor.insert_blocks(std::nullopt, std::nullopt, records));
    }
  }
  // Pushed after the template's values, so if the template also holds a value for such a property,
  // the row's own number is the later write.
  for (const auto& [p, n] : row.unique_ids) editor.push_op(Path{"prop", p}, json::Value(n));
  return {};
}

// Appends to writes and leaves what is already there alone. The check covers all items before the
// first is added, so an error leaves the list unchanged.
Result<void> member_additions(std::vector<PathWrite>& writes, std::string_view prop,
                              const std::vector<std::string>& items) {
  if (std::find(items.begin(), items.end(), "t") != items.end()) return set_item_error();
  for (const std::string& item : items) {
    PathWrite& w = writes.emplace_back();
    w.path = path::as_set_item(prop, item);
    w.value.emplace(true);
  }
  return {};
}

Result<std::vector<PathWrite>> member_removals(std::string_view prop, const std::vector<std::string>& items) {
  if (std::find(items.begin(), items.end(), "t") != items.end()) return set_item_error();
  std::vector<PathWrite> out;
  // The value stays empty, which marks the write as a removal; member_additions sets true on the
  // same path.
  for (const std::string& item : items) out.emplace_back().path = path::as_set_item(prop, item);
  return out;
}

// Tells whether a write would alter the row as read by row_values, without applying it. A two-part
// path is compared with the plain value, a longer one with membership of the item in the
// property's set.
bool write_changes_row(const RowValues& values, const PropDef& prop, const PathWrite& write) {
  // The property id is read from path[1], so a shorter path is a caller's error and stops here.
  if (write.path.size() < 2) panic("write_changes_row: path too short");
  const std::string& p = write.path[1];
  if (write.path.size() == 2) {
    auto cur = values.values.find(p);
    if (cur == values.values.end()) return write.value.has_value();
    if (write.value) return !(*write.value == cur->second);
    // Clearing a checkbox that holds false changes nothing, as unticked and missing count as the
    // same; clearing any other present value is a change.
    return !(cur->second == json::Value(false) && prop.type == "checkbox");
  }
  const std::string& item = write.path[2];
  auto set = values.sets.find(p);
  const bool member = set != values.sets.end() && set->second.contains(item);
  // For a current member only writing true again is no change; a removal or a different value is.
  if (member) return !(write.value && *write.value == json::Value(true));
  // For an item that is not a member, a removal has nothing to do, while a write with a value
  // counts as a change.
  return write.value.has_value();
}

}  // namespace database
}  // namespace plumwick
