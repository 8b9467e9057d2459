/*
 * Turns the text of imported cells into typed database values, following the kind already inferred
 * for each column. A row is converted cell by cell through the single-cell parser, which hands
 * dates on to be ordered and formatted. Text that yields no value becomes an empty optional, so a
 * row keeps its positions.
 */
#include "engine/import/cells.h"

#include <algorithm>

#include "engine/io/text.h"

namespace plumwick::imports::database {

namespace {

// Cells are trimmed and lowercased before the comparison, so words added here must be lowercase.
constexpr std::string_view kTrueWords[] = {"x",   "y",   "si",  "ja",  "da",   "yes",     "✓", "✔",
                                           "☑",   "☒",   "sí",  "oui", "sim",  "tak",     "true", "checked"};

}  // namespace

DateValue date_cell_value(const io::csv::DateTimeParse& start, const std::optional<io::csv::DateTimeParse>& end) {
  DateValue v;
  io::csv::DateTimeParse a = start;
  std::optional<io::csv::DateTimeParse> b = end;
  if (b) {
    // A missing time counts as midnight, for ordering only. A range from 14:00 to the same day
    // without a time is swapped: the start then has no time and the end has 14:00.
    const auto key = [](const io::csv::DateTimeParse& p) { return std::pair(p.date, p.seconds.value_or(0)); };
    if (key(*b) < key(a)) std::swap(a, *b);
  }
  v.start = io::csv::date_text(a.date);
  if (a.seconds) v.time = io::csv::time_text(*a.seconds);
  if (b) {
    v.end = io::csv::date_text(b->date);
    if (b->seconds) v.end_time = io::csv::time_text(*b->seconds);
  }
  return v;
}

std::optional<db::CellValue> parse_cell(const io::csv::InferredColumn& column, std::string_view text) {
  using io::csv::CellKind;
  if (io::is_blank(text)) return std::nullopt;
  const std::string_view trimmed = io::trim(text);
  switch (column.cell_kind) {
    // Plain text keeps its surrounding spaces; the trimmed form serves checkboxes and verbatim
    // values.
    case CellKind::text: return db::CellValue::of_text({Run::text_run(std::string(text))});
    case CellKind::checkbox: {
      const std::string word = io::to_lower(trimmed);
      return db::CellValue::of_checkbox(std::find(std::begin(kTrueWords), std::end(kTrueWords), word) !=
                                        std::end(kTrueWords));
    }
    case CellKind::verbatim: return db::CellValue::of_plain(std::string(trimmed));
    case CellKind::number: {
      const auto n = io::csv::parse_number(text, column.hint != 0);
      if (!n) return std::nullopt;
      return db::CellValue::of_number(n->value);
    }
    case CellKind::date: {
      const auto d = io::csv::parse_date_cell(text, column.hint, io::csv::month_names(column.lang), column.time_zone);
      if (!d) return std::nullopt;
      return db::CellValue::of_date(date_cell_value(d->first, d->second));
    }
    case CellKind::select: {
      auto id = io::csv::option_id_for(column, text);
      if (!id) return std::nullopt;
      return db::CellValue::of_select(std::move(id));
    }
    case CellKind::multi_select: {
      std::set<std::string> ids;
      for (const std::string& piece : io::csv::split_list(text))
        if (auto id = io::csv::option_id_for(column, piece)) ids.insert(std::move(*id));
      return db::CellValue::of_set(db::CellValue::Kind::multi_select, std::move(ids));
    }
  }
  return std::nullopt;
}

std::vector<std::optional<db::CellValue>> typed_row(const std::vector<io::csv::InferredColumn>& columns,
                                                    std::span<const std::string> cells, std::size_t first,
                                                    std::size_t end) {
  std::vector<std::optional<db::CellValue>> out;
  // Also keeps the unsigned subtraction below from wrapping around.
  if (end <= first) return out;
  out.reserve(end - first);
  // `end` must not exceed the number of columns, as only the cells are checked for length. With
  // columns 0 to 3 and two cells, the last two positions read as blank and give empty values.
  for (std::size_t i = first; i < end; ++i)
    out.push_back(parse_cell(columns[i], i < cells.size() ? std::string_view(cells[i]) : std::string_view()));
  return out;
}

PropDef column_property(const io::csv::InferredColumn& column, std::string prop_id) {
  PropDef p;
  p.id = std::move(prop_id);
  p.name = column.name;
  p.type = column.prop_type;
  p.cfg = column.cfg;
  p.options = column.options;
  return p;
}

}  // namespace plumwick::imports::database
