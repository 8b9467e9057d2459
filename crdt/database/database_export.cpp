/*
 * Picks the properties a database export covers and turns a row's stored values into plain texts.
 * export_columns settles the column list once, taking a view's order from view_columns, and
 * plain_row_cells_text walks such a list for one row, so text n belongs to column n. Nothing is
 * kept between calls, and the schema, view and row are only read.
 */
#include "crdt/database/database_export.h"

#include <algorithm>

#include "crdt/doc/path.h"

namespace plumwick::database {

std::vector<PropDef> export_columns(const DbSchema& schema, const DbView* view) {
  // These pointers refer into schema.props and are needed only until the copies go into out.
  std::vector<const PropDef*> candidates;
  if (view) {
    for (const ViewColumn& c : view_columns(*view, schema.props)) {
      auto p = std::find_if(schema.props.begin(), schema.props.end(),
                            [&](const PropDef& d) { return d.id == c.id; });
      if (p != schema.props.end()) candidates.push_back(&*p);
    }
  } else {
    for (const PropDef& p : schema.props) candidates.push_back(&p);
  }
  std::vector<PropDef> out;
  auto title = std::find_if(schema.props.begin(), schema.props.end(),
                            [](const PropDef& p) { return p.id == "title"; });
  out.push_back(title != schema.props.end() ? *title : default_title_prop());
  for (const PropDef* p : candidates)
    if (p->id != "title") out.push_back(*p);
  return out;
}

namespace {

std::string cell_text(const json::Value& v) {
  if (v.is_null()) return {};
  if (const std::string* s = v.string_ptr()) return *s;
  if (const json::Array* a = v.as_array()) {
    std::string out;
    for (const json::Value& e : *a) {
      std::optional<std::string> t = json::scalar_text(e);
      // One nested array or object switches the whole cell to JSON text: [1, 2] gives "1, 2",
      // while for [1, [2]] the part built so far is dropped.
      if (!t) return json::to_text(v);
      if (!out.empty()) out += ", ";
      out += *t;
    }
    return out;
  }
  if (auto t = json::scalar_text(v)) return *t;
  return json::to_text(v);
}

}  // namespace

std::vector<std::string> plain_row_cells_text(const std::vector<PropDef>& columns, const ExportRow& row) {
  std::vector<std::string> out;
  out.reserve(columns.size());
  for (const PropDef& c : columns) {
    if (c.id == "title") {
      out.push_back(row.title);
      continue;
    }
    auto it = row.cells.find(c.id);
    out.push_back(it == row.cells.end() ? std::string() : cell_text(it->second));
  }
  return out;
}

}  // namespace plumwick::database
