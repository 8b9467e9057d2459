// The columns of an imported table: unique property names from the header,
// and, for one column, the property type, its configuration, its select
// options and how its cells are converted later, decided from the header
// and the cell texts alone.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/database/database.h"
#include "crdt/json/json.h"
#include "engine/io/csv_values.h"

namespace plumwick::io::csv {

// How the cells of a column are converted.
enum class CellKind : std::uint8_t { text = 0, checkbox, verbatim, number, date, select, multi_select };

// The day-month order of a column without any numeric date.
inline constexpr DateOrder kNoNumericDate = 0xff;

struct ColumnTypingContext {
  std::string lang = "en";
  std::string region;
  std::function<std::string()> new_id;  // fresh option ids
  std::size_t max_options = 40;
  char32_t delimiter = U',';
  std::string time_zone = "UTC";
};

// The typing of one column: its property type, configuration and select
// options, and what the later conversion of its cells needs (locale, zone,
// how the cells are read and the number or date hint).
struct InferredColumn {
  std::string name;
  std::size_t column = 0;
  std::string prop_type = "text";
  json::Object cfg;
  std::vector<SelectOption> options;
  std::string lang = "en", region;
  std::string time_zone = "UTC";
  CellKind cell_kind = CellKind::text;
  // Numbers: 1 for a decimal comma; dates: the `DateOrder`; else 0.
  std::uint8_t hint = 0;

  // A column of `type` whose cells are read as `kind`; locale and zone come
  // from the typing context.
  static InferredColumn make(std::string_view name, std::size_t column, std::string type, json::Object cfg,
                             std::vector<SelectOption> options, CellKind kind, std::uint8_t hint,
                             const ColumnTypingContext& ctx);
  // A column that stays plain text.
  static InferredColumn text(std::string_view name, std::size_t column, const ColumnTypingContext& ctx);
};

// One unique name per header text (already padded to the table's width):
// trimmed, a leading byte order mark dropped, "Name" or "Column N" when
// empty, " (2)", " (3)"… added while the lower-cased name is taken.
std::vector<std::string> column_names(const std::vector<std::string>& headers);
// Whether numbers of the locale use a decimal comma.
bool uses_decimal_comma(std::string_view lang, std::string_view region);
// The type of one column (`cells`: one text per row, "" for a missing cell).
InferredColumn detect_column_type(std::size_t column, std::string_view header, const std::vector<std::string>& cells,
                                  const ColumnTypingContext& ctx);

// Distinct trimmed texts, compared after lower-casing, spelled as first
// seen, in order of first appearance.
std::vector<std::string> distinct_values(const std::vector<std::string>& texts);
// The options of the values in order, colours in rotation (gray, brown,
// orange, yellow, green, blue, purple, pink, red) with ascending order keys.
std::vector<SelectOption> make_options(const std::vector<std::string>& values,
                                       const std::function<std::string()>& new_id);
// The id of the first option whose trimmed, lower-cased name equals the
// trimmed, lower-cased text.
std::optional<std::string> option_id_for(const InferredColumn& column, std::string_view text);
// The trimmed, non-empty pieces of a cell split at ",".
std::vector<std::string> split_list(std::string_view text);
// A telephone number by its look: phone characters, 7 to 15 digits, a "+"
// or a separator, and not a numeric date.
bool looks_like_phone(std::string_view value);

}  // namespace plumwick::io::csv
