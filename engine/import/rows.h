// Row pages of a database made by a table or page-tree import: the page is
// placed under its database, then its title and cells are written by
// property type, and the leading paragraphs that only repeated property
// values ("Status: Done") are removed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "crdt/database/database.h"
#include "crdt/page/editor.h"
#include "engine/db/values.h"

namespace plumwick::imports::database {

struct RowImport {
  std::optional<RichText> title;
  std::vector<std::pair<std::string, db::CellValue>> cells;  // property id, value
  std::set<std::string> prop_names;  // names read out of the page's own lines
};

using PropMap = std::map<std::string, PropDef>;

struct NewImportRow {
  std::string sort;
  std::optional<json::Value> parent;  // the reference to the database page
  std::int64_t created_at = 0;
  std::string created_by;
};

// A row page the import has just created.
void init_row_page(Editor& editor, const NewImportRow& row, const RowImport& content, const PropMap& props,
                   std::string_view default_zone);
// An existing page that becomes a row; its creation entry stays.
void adopt_row_page(Editor& editor, const std::string& sort, const std::optional<json::Value>& parent,
                    const RowImport& content, const PropMap& props, std::string_view default_zone);
// `fresh`: the page was created for the row (its state is empty).
void write_row_content(Editor& editor, const RowImport& content, const PropMap& props, std::string_view default_zone,
                       bool fresh = false);

}  // namespace plumwick::imports::database
