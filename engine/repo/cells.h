// Database cells and schema entries written through an editor transaction:
// a typed value checked against its property and turned into the register
// writes that store it in a row page, the text of text cells, property
// definitions and options, converted cells after a type change, and the
// two-way relation rules that keep both sides of a twin pair in step.
//
// Every register write is one edit step (`Editor::push_op`). The writers add
// to the caller's transaction; the page edit routine opens and saves it.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "crdt/database/database.h"
#include "crdt/database/database_write.h"
#include "crdt/page/editor.h"
#include "engine/db/values.h"

namespace plumwick {

// One register write of a cell: no value clears the register.
using CellOp = PathWrite;

namespace repo {

inline constexpr std::string_view kBadCellValue = "valor no válido para la propiedad {} ({})";

// The value checked and normalised for the property; none when its kind does
// not fit the property's type.
std::optional<db::CellValue> typed_cell_value(const PropDef& prop, const db::CellValue& value,
                                              std::string_view default_zone);
// The writes that store the value; `current` matters only for set kinds,
// whose items change one by one.
Result<std::vector<CellOp>> parse_prop_value(const PropDef& prop, const db::CellValue& current,
                                             const db::CellValue& value);
// Stores one cell of the transaction's row page. A value that does not fit
// the property leaves the page unchanged and its text in `error`.
void write_cell_value(Editor& editor, const PropDef& prop, const db::CellValue& value,
                      std::optional<std::string>& error);

}  // namespace repo

namespace database {

// The rich text of the row's text cell, if it has one.
std::optional<RichText> cell_text(Editor& editor, const std::string& prop_id);
// Replaces a text target's content when it differs: the old text is deleted
// whole and the new one inserted at 0.
void replace_text(Editor& editor, const EditTarget& target, const std::optional<RichText>& current,
                  const RichText& text);

void write_prop_schema(Editor& editor, const std::string& prop_id, const PropDef& prop,
                       const std::vector<PropDef>& further);
void write_changed_type(Editor& editor, const std::string& prop_id, const PropDef& prop,
                        const std::vector<SelectOption>& options);
void apply_converted_cells(Editor& editor, const std::vector<CellOp>& ops, const std::string& prop_id,
                           const std::optional<RichText>& text);

}  // namespace database

namespace prop_cfg {

bool is_twin_pair(std::string_view db_a, const PropDef& a, std::string_view db_b, const PropDef& b);
// The configuration to write on the twin of a relation whose twin does not
// name it back yet.
std::optional<json::Object> twin_back_link(std::string_view db_id, const PropDef& prop,
                                           const std::vector<PropDef>& props);

}  // namespace prop_cfg

namespace relation {

// One side of a pair of twin relation properties: every row of the side's
// database with the rows its value of the property links to (rows without
// links with an empty set).
struct RelationSide {
  std::string db_id;
  std::string prop_id;
  std::map<std::string, std::set<std::string>> links;
};

// A back-link a row lacks: the row, its property, the row it should link to.
struct LinkGap {
  std::string row;
  std::string prop_id;
  std::string linked;
  auto operator<=>(const LinkGap&) const = default;
  bool operator==(const LinkGap&) const = default;
};

// Adds to `gaps` every back-link B lacks for a link of A: for A's row r
// linking x, (x, B's property, r) when x is a row of B whose links do not
// hold r. A link to a row B does not have adds nothing.
void missing_back_links(std::set<LinkGap>& gaps, const RelationSide& a, const RelationSide& b);

}  // namespace relation
}  // namespace plumwick
