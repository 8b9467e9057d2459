// Writing one cell of a database row: the row's database and the property
// are checked, the value's kind must fit the property's type, the value is
// written into the row page, and for a relation with a twin every row added
// to or removed from the relation gets the source row added to or removed
// from its twin property. The row and its twins are saved together or not
// at all.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "crdt/database/database.h"
#include "crdt/page/editor.h"
#include "engine/database/schema_ops.h"
#include "engine/db/values.h"

namespace plumwick::repo {
class Repo;
}  // namespace plumwick::repo

namespace plumwick::db::ops {

inline constexpr std::string_view kNotARow = "fila {}";
inline constexpr std::string_view kNotEditable = "la propiedad {} no se edita";
inline constexpr std::string_view kTextOnly = "texto";

// Whether cells of the type are written by hand (derived ones and unique
// ids are not).
bool editable_type(std::string_view type);

// The row's title (the title property) or text cell replaced by the runs;
// an equal text writes nothing.
void write_text_cell(Editor& editor, const std::string& prop_id, const RichText& runs);

// One cell of a row of a database.
Result<void> set_value(repo::Repo& repo, const std::string& row_id, const std::string& prop_id,
                       const CellValue& value);

// The documents a write of the cell may save besides the row: the rows of
// a twin relation the value names.
std::vector<std::string> twin_rows_named(const DbSchema& schema, const std::string& prop_id, const CellValue& value);

}  // namespace plumwick::db::ops
