// The engine's side of a property's type change: each row's value converted
// to the new type (conversion_table.cpp), the document edits that store each
// row's converted value, the reading of free date text, and the short random
// ids of new properties, options, views and templates.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "crdt/database/database.h"
#include "crdt/database/database_write.h"
#include "crdt/sequence/rich_text.h"
#include "engine/db/dates.h"
#include "engine/db/values.h"

namespace plumwick::db {

// Six characters: a lower-case letter, then five lower-case letters or
// digits, drawn uniformly from the thread's cryptographically seeded source.
std::string new_short_id();

namespace conversion {

// Document edits in order; a path occurs at most once.
using EditList = std::vector<PathWrite>;

// Replaces the value of the edit already at `path` (keeping its position),
// else appends the edit. No value is a removal.
void put_edit(EditList& edits, Path path, std::optional<json::Value> value);

// One row of a type change.
struct RowInput {
  std::string page_id;
  std::optional<RowValues> stored;  // the row's stored entries, when known
  CellValue old_value;              // read with the old type
  std::int64_t created = 0;         // the page's creation time (ms); 0 when unknown
};

// What the conversion may look up: people by id and by name, page titles,
// and the rows of the related database by title.
struct ConversionContext {
  dates::Zone zone = dates::utc_zone();
  values::NameLookup user_name;  // user id -> display name
  std::function<std::optional<std::string>(std::string_view name)> user_for_name;
  values::NameLookup page_title;  // page id -> title
  std::function<std::optional<std::string>(std::string_view title)> row_for_title;
};

// The converted property (its options: the carried ones, then the created
// ones, for select and multi-select; none otherwise), the options made
// for texts that named none, and every row's new value by page id.
struct TypeChange {
  PropDef definition;
  std::vector<SelectOption> created;
  std::map<std::string, CellValue> converted;
};

inline constexpr std::string_view kTitleTypeFixed = "la propiedad título no cambia de tipo";
inline constexpr std::string_view kUnknownType = "tipo desconocido: {}";

// Every row's value of the property as a value of `type`. Fails only on the
// type: "title" or a name that is no property type. A value that cannot be
// read as the new type becomes its empty value.
Result<TypeChange> convert_property(const PropDef& old, std::string_view type, json::Object cfg,
                                    const std::vector<RowInput>& rows, const ConversionContext& context);

struct RowResult {
  std::string page_id;
  EditList edits;
  std::optional<RichText> text;  // the property's new rich text
  bool clear_text = false;       // empty the property's rich text
  bool operator==(const RowResult&) const = default;
};

// The register writes that store a value of the new property's type; a
// failure adds nothing.
using ValueWriter = std::function<Result<std::vector<PathWrite>>(const PropDef& prop, const CellValue& value)>;

// The row results of a type change, one row at a time in row order; rows
// that need no change are skipped. `converted` holds every row's new value
// by page id. The inputs must outlive the sequence.
class RowEdits {
 public:
  RowEdits(const std::vector<RowInput>& rows, std::string prop_id, const PropDef& prop,
           const std::map<std::string, CellValue>& converted, ValueWriter write);
  // The next row that needs a change, or none when all rows are done.
  std::optional<RowResult> next();

 private:
  std::optional<RowResult> edit(const RowInput& row) const;

  const std::vector<RowInput>& rows_;
  std::string prop_id_;
  const PropDef& prop_;
  const std::map<std::string, CellValue>& converted_;
  ValueWriter write_;
  std::size_t at_ = 0;
};

RowEdits row_edits(const std::vector<RowInput>& rows, std::string prop_id, const PropDef& prop,
                   const std::map<std::string, CellValue>& converted, ValueWriter write);

// Free date text read in the zone: "a → b" ranges, ISO dates, local and
// RFC 3339 date-times, "YYYY-MM-DD H:MM", "YYYY/MM/DD", day-first
// "DD/MM/YYYY" and "DD.MM.YYYY", and English month names ("March 5, 2024",
// "5 Mar 2024"). None when nothing reads.
std::optional<DateValue> parse_date_loose(std::string_view text, std::string_view zone);

}  // namespace conversion
}  // namespace plumwick::db
