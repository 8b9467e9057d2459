/*
 * Writes one cell of a row and keeps two-way relations in step. set_value checks the row, property
 * and type, then sends text and titles to a text replacement and other kinds to a typed write. For
 * a relation with a twin it compares the old items with the new ones and edits each affected row
 * under all_or_nothing; without such rows it saves the row alone.
 */
#include "engine/database/cell_ops.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>

#include "crdt/page/doc_state.h"
#include "engine/database/all_or_nothing.h"
#include "engine/database/edit_frame.h"
#include "engine/database/projection.h"
#include "engine/database/rows.h"
#include "engine/repo/cells.h"
#include "engine/repo/repo.h"

namespace plumwick::db::ops {

namespace {

// The pointer leads into the schema passed in, so it must not outlive that schema.
const PropDef* find_prop(const DbSchema& schema, std::string_view id) {
  for (const PropDef& p : schema.props)
    if (p.id == id) return &p;
  return nullptr;
}

// The relation's current items as the engine computes them; empty when the
// row or its value cannot be read.
std::set<std::string> current_relation(repo::Repo& repo, const std::string& row_id, const std::string& prop_id) {
  Projection* projection = projection_of(repo);
  if (!projection) return {};
  auto row = db_row(repo, *projection, row_id);
  if (!row) return {};
  // The values are a list of pairs, so the property is searched for in turn; a cell of another
  // kind under the same id gives an empty set.
  for (const auto& [id, cell] : row->values)
    if (id == prop_id && cell.kind == CellValue::Kind::relation) return cell.items;
  return {};
}

std::vector<std::string> symmetric_difference(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::vector<std::string> out;
  // Both inputs are ordered sets, which this algorithm requires.
  std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

}  // namespace

bool editable_type(std::string_view type) {
  // Types outside this list, "formula" and "unique_id" among them, are refused by set_value before
  // any edit.
  static constexpr std::string_view kEditable[] = {"url",    "text",   "date",   "title",    "email",    "phone",
                                                   "number", "select", "person", "checkbox", "relation", "multi_select"};
  return std::find(std::begin(kEditable), std::end(kEditable), type) != std::end(kEditable);
}

void write_text_cell(Editor& editor, const std::string& prop_id, const RichText& runs) {
  if (prop_id == "title") {
    // The title is kept apart from the property cells, so its current text comes from the
    // refreshed page state instead of cell_text.
    const RichText current = editor.state.refresh().title;
    database::replace_text(editor, EditTarget::title(), current, runs);
  } else {
    database::replace_text(editor, EditTarget::prop(prop_id), database::cell_text(editor, prop_id), runs);
  }
}

std::vector<std::string> twin_rows_named(const DbSchema& schema, const std::string& prop_id, const CellValue& value) {
  // An unknown property, a type other than relation, a value of another kind or a relation without
  // a twin all give an empty list.
  const PropDef* prop = find_prop(schema, prop_id);
  if (!prop || prop->type != "relation" || value.kind != CellValue::Kind::relation || !prop_cfg::twin(*prop))
    return {};
  return {value.items.begin(), value.items.end()};
}

Result<void> set_value(repo::Repo& repo, const std::string& row_id, const std::string& prop_id,
                       const CellValue& value) {
  ensure_projection(repo);
  PW_TRY(repo.ensure_page_index());
  const store::PageRow* page = repo.page_index().row(row_id);
  if (!page || page->parent.kind != store::ParentRef::Kind::db) return err_code("not_found", repo::fill(kNotARow, row_id));
  const std::string db_id = page->parent.id;
  const DbSchema schema = PW_TRY(load_schema(repo, db_id));
  const PropDef* found = find_prop(schema, prop_id);
  if (!found) return err_code("not_found", repo::fill(kNoProperty, prop_id));
  const PropDef prop = *found;
  if (!editable_type(prop.type)) return err_code("invalid_field", repo::fill(kNotEditable, prop.type));

  // Text cells have no twin, so they are finished here in a single edit.
  if (prop.type == "text" || prop.type == "title") {
    if (value.kind != CellValue::Kind::text) return err_code("invalid_field", std::string(kTextOnly));
    return edit_page(repo, row_id, [&](Editor& e) -> Result<void> {
      write_text_cell(e, prop.id, value.text);
      return {};
    });
  }

  // When no typed form comes back, the value is used as given.
  const CellValue v = repo::typed_cell_value(prop, value, repo.time_zone()).value_or(value);
  std::set<std::string> old;
  // The old items must be read before the row is written, or the comparison below would find no
  // change.
  if (prop.type == "relation") old = current_relation(repo, row_id, prop.id);
  auto write_row = [&]() -> Result<void> {
    // A refused value does not fail the edit callback, so it is carried out in this variable and
    // turned into an error afterwards. Inside all_or_nothing that error rolls back the savepoint.
    std::optional<std::string> refused;
    PW_TRY(edit_page(repo, row_id, [&](Editor& e) -> Result<void> {
      repo::write_cell_value(e, prop, v, refused);
      return {};
    }));
    if (refused) return err_code("invalid_field", std::move(*refused));
    return {};
  };

  const std::optional<std::string_view> twin = prop_cfg::twin(prop);
  // "t" names a set's text and is never a member, so such a row takes no back links.
  if (!twin || v.kind != CellValue::Kind::relation || row_id == "t") return write_row();

  // Only rows of the twin's own database take the back link; a row id of
  // any other page in the value is left alone.
  const std::optional<std::string_view> twin_db = prop_cfg::db(prop);
  std::vector<std::string> twins;
  // Items in both sets need no work: with old {a, b} and new {b, c} only a and c are visited.
  for (const std::string& t : symmetric_difference(old, v.items)) {
    const store::PageRow* r = repo.page_index().row(t);
    if (r && twin_db && r->parent == store::ParentRef::db(std::string(*twin_db))) twins.push_back(t);
  }
  if (twins.empty()) return write_row();
  // A row related to itself appears twice here; all_or_nothing keeps one index row copy per id, so
  // the repeat does no harm.
  std::vector<std::string> docs{row_id};
  docs.insert(docs.end(), twins.begin(), twins.end());
  return all_or_nothing(repo, docs, [&]() -> Result<void> {
    PW_TRY(write_row());
    for (const std::string& t : twins) {
      std::optional<json::Value> link;
      // Continuing that example, c is in the new value and gets a true link, while a is not and is
      // sent no value, which takes its back link away.
      if (v.items.contains(t)) link.emplace(true);
      PW_TRY(edit_page(repo, t, [&](Editor& e) -> Result<void> {
        e.push_op(Path{"prop", std::string(*twin), row_id}, link);
        return {};
      }));
    }
    return {};
  });
}

}  // namespace plumwick::db::ops
