// CSV helpers: the text of a number cell in an exported table, and reading a
// file's bytes into records for the table import.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plumwick::io::csv {

// The display text of a number: the shortest digits that read back, without
// a fractional part for whole numbers ("3", "12.5"); "NaN", "Infinity",
// "-Infinity" for the special values.
std::string format_number(double x);

// A number as a person reads it for the property's number format: a currency
// code ("eur", "usd", "gbp", "jpy", "cny", "inr", "brl", "rub", "krw") puts
// its symbol first ("-€12.5"), "percent" writes x × 100 with "%",
// "number_commas" groups the integer digits by three; anything else writes
// the plain number.
std::string number_text(double x, const std::optional<std::string>& format);

using Record = std::vector<std::string>;

struct Records {
  std::vector<Record> records;
  char32_t delimiter = U',';
};

// Chooses the delimiter of a CSV text. The table import's column analysis
// supplies the real rule; this one always answers ",".
char32_t detect_delimiter(std::u32string_view text);

// Reads CSV bytes (a leading UTF-8 byte order mark skipped, invalid UTF-8 as
// U+FFFD) into records. `delimiter` < 0 detects it. Quoted fields may hold
// delimiters, line breaks and doubled quotes; blanks before an opening quote
// and after a closing one are dropped; trailing records whose fields are all
// empty are removed.
Records read_table_records(std::string_view bytes, int delimiter);

// Fields first .. end-1 of `record`; positions past its end give "".
std::vector<std::string> row_cells(const Record& record, std::size_t first, std::size_t end);

}  // namespace plumwick::io::csv
