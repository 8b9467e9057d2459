// The CSV tables of an imported page tree turned into databases: the page
// that carries a table becomes the database, its child pages become the
// rows whose first cell matches their title, the columns whose cells only
// link to rows of one other table become relations (two such columns that
// list the same row pairs from both sides are twins), and every other
// column is typed from its texts.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "crdt/sequence/rich_text.h"
#include "engine/import/csv_table.h"
#include "engine/repo/page_types.h"

namespace plumwick::imports::database {

// A table of the tree: the page made for it and its rows of rich-text cells
// (links to imported pages already "page:ID"); the first row is the header.
struct DatabaseSource {
  std::string page_id;
  std::vector<std::vector<RichText>> rows;
  std::string source = {};  // the CSV file the table was read from
  bool inline_db = false;   // the database is shown inside its parent page
};

struct TypedTable {
  std::string id;
  std::vector<std::string> header;
  std::vector<std::vector<RichText>> rows;
  std::vector<std::string> row_ids;
  std::vector<std::string> member_ids;
  const repo::PageRecord* page = nullptr;
  bool inline_db = false;
};

struct TypedColumn {
  std::string name;
  std::string prop_id;
  std::vector<std::vector<std::string>> link_targets;  // per row
  std::optional<std::string> relation_db;
  std::optional<io::csv::InferredColumn> inferred;  // when not a relation
  std::size_t column = 0;
};

struct ConversionContext {
  std::unordered_map<std::string, std::vector<TypedColumn>> columns;  // by table id
  std::map<std::string, std::string> twins;                           // property id -> its twin
  std::string view_name;
  bool strip_property_lines = false;
  std::unordered_map<std::string, std::string> row_owner;  // row or member page -> table id
  std::set<std::string> imported_ids;
};

// One database per table whose page was imported, in the order of `tables`.
std::vector<NewDatabase> infer_columns(const std::vector<repo::PageRecord>& roots,
                                       const std::vector<DatabaseSource>& tables, const TableImportSettings& settings);

// The page ids a cell links to ("page:" links of its runs), first seen first.
std::vector<std::string> cell_page_links(const RichText& cell);
// One page id per row: the first unused child page whose trimmed title is the
// row's trimmed first cell, else a new id. `candidates` keeps the unused ones.
std::vector<std::string> match_row_pages(const std::vector<std::vector<RichText>>& rows,
                                         std::vector<const repo::PageRecord*>& candidates,
                                         const std::function<std::string()>& new_page_id);
std::set<std::pair<std::string, std::string>> relation_pairs(const TypedColumn& column, const TypedTable& table);

NewDatabase convert_table(const TypedTable& table, const ConversionContext& ctx);
std::vector<PropDef> column_properties(const std::vector<TypedColumn>& columns,
                                       const std::map<std::string, std::string>& twins);
std::vector<NewRow> convert_table_rows(const TypedTable& table, const std::vector<TypedColumn>& columns,
                                       const ConversionContext& ctx, const std::set<std::string>& strip_names);
std::vector<NewRow> existing_rows(const std::vector<std::string>& member_ids);
// White space trimmed at both ends, marks kept.
RichText trim_rich_text(const RichText& text);
std::set<std::string> known_ids(const std::vector<std::string>& ids,
                                const std::unordered_map<std::string, std::string>& known);

}  // namespace plumwick::imports::database
