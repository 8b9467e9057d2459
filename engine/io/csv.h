// CSV helpers: the text of a number cell in an exported table, reading CSV
// text into records (the reader of files inside a page tree, and the table
// reader of the CSV import with its voted delimiter), the 16-bit units of a
// UTF-16 file, and writing records back as CSV text.
#pragma once

#include <cstdint>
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

// Chooses the delimiter of a CSV text by agreement: over the first 20
// non-empty lines (line breaks inside quotes do not end a line), each of ",",
// ";", tab and "|" that occurs in the first line scores the number of lines
// holding it as often as the first line does (outside quotes). The highest
// score wins, then the larger first-line count, then the earlier candidate;
// "," when none occurs in the first line.
char32_t detect_delimiter(std::u32string_view text);

// Reads CSV text (a leading UTF-8 byte order mark skipped) into records.
// Without a delimiter it is chosen from the first line outside quotes: tab
// when tabs outnumber both commas and semicolons, else ";" when semicolons
// outnumber commas, else ",". A quoted section may stand anywhere in a field
// ("x"y,z"w" is the one field xy,zw) and holds delimiters, line breaks and
// doubled quotes; an unterminated one runs to the end. CR, LF and CR LF end
// a record; records keep their own widths; trailing records without text are
// removed. Never fails.
std::vector<Record> read_records(std::string_view text, std::optional<char32_t> delimiter = std::nullopt);

// When a quoted section of the text never closes (so that the reader takes
// the rest of the text as one field), what a person is told about it: the
// line where it opens.
std::optional<std::string> unclosed_quote(std::string_view text);

// The 16-bit units of the bytes after a UTF-16 byte order mark, little- or
// big-endian; a final odd byte is ignored.
std::vector<std::uint16_t> utf16_units_le(std::string_view bytes);
std::vector<std::uint16_t> utf16_units_be(std::string_view bytes);

// Reads CSV bytes (a leading UTF-8 byte order mark skipped, invalid UTF-8 as
// U+FFFD) into records. `delimiter` < 0 detects it. Quoted fields may hold
// delimiters, line breaks and doubled quotes; blanks before an opening quote
// and after a closing one are dropped; trailing records whose fields are all
// empty are removed.
Records read_table_records(std::string_view bytes, int delimiter);

// Fields first .. end-1 of `record`; positions past its end give "".
std::vector<std::string> row_cells(const Record& record, std::size_t first, std::size_t end);

// A field as written into CSV text: quoted, with inner quotes doubled, when
// it holds the delimiter, a quote, CR or LF, or begins or ends with white
// space; otherwise unchanged.
std::string escape_field(std::string_view field, char32_t delimiter);
// Records as CSV text: each field escaped, fields joined by the delimiter,
// every record followed by CR LF; `bom` puts EF BB BF first.
std::string write_records(const std::vector<Record>& records, char32_t delimiter, bool bom);

}  // namespace plumwick::io::csv
