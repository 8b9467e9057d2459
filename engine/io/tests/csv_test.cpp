/*
 * Checks number formatting, the table reader and the cutting of a record into cells. Unlike
 * read_records, read_table_records turns a CR LF inside quotes into a plain line feed and skips
 * blanks around a quoted field. Each test feeds literal input to one function and shares no state
 * with the others.
 */
#include "engine/io/csv.h"

#include <gtest/gtest.h>

#include <cmath>

namespace plumwick::io::csv {
namespace csv_test {

TEST(CsvNumberText, Formats) {
  struct Case {
    double x;
    std::optional<std::string> format;
    const char* out;
  };
  // The sign goes before the currency symbol. Percent multiplies by 100, and its long case comes
  // out with nine decimals. A negative value that rounds to zero loses its sign, and formats such
  // as chf, or USD in capitals, leave the bare number.
  for (const Case& c : std::initializer_list<Case>{
           {1234567.5, "number_commas", "1,234,567.5"},
           {1000, "number_commas", "1,000"},
           {999, "number_commas", "999"},
           {-1234.25, "number_commas", "-1,234.25"},
           {-0.00000000001, "number_commas", "0"},
           {0.125, "percent", "12.5%"},
           {0.1234567891234, "percent", "12.345678912%"},
           {-3, "usd", "-$3"},
           {12.5, "eur", "€12.5"},
           {-12.5, "eur", "-€12.5"},
           {7, "cny", "CN¥7"},
           {3, "chf", "3"},
           {3, "USD", "3"},
           {2.5, std::nullopt, "2.5"},
           {-0.0, std::nullopt, "0"},
           {std::nan(""), "number_commas", "NaN"},
           {-INFINITY, "usd", "-$Infinity"},
       }) {
    EXPECT_EQ(number_text(c.x, c.format), c.out) << c.x << " " << c.format.value_or("-");
  }
}

TEST(CsvRecords, Reading) {
  using R = std::vector<Record>;
  struct Case {
    const char* in;
    R out;
  };
  // A quote after other text stays literal, as in a"b", while text after a closing quote is
  // appended, so "a"x gives ax. Records at the end with only empty fields, like the two commas,
  // are dropped.
  for (const Case& c : std::initializer_list<Case>{
           {"a,b\r\nc,d\r\n", R{{"a", "b"}, {"c", "d"}}},
           {"\"x\"\"y\",z", R{{"x\"y", "z"}}},
           {"\"a\r\nb\",c\n", R{{"a\nb", "c"}}},
           {" \"a\" ,b", R{{"a", "b"}}},
           {" a,b", R{{" a", "b"}}},
           {"a\"b\",c", R{{"a\"b\"", "c"}}},
           {"\"a\"x,b", R{{"ax", "b"}}},
           {"a,\n\nb\n\n\n\n,,", R{{"a", ""}, {""}, {"b"}}},
           {"\xEF\xBB\xBF" "a,b", R{{"a", "b"}}},
           {"a,\"open\nquote", R{{"a", "open\nquote"}}},
           {"a,b\rc", R{{"a", "b"}, {"c"}}},
           {"", R{}},
       }) {
    EXPECT_EQ(read_table_records(c.in, ',').records, c.out) << c.in;
  }
  // With the tab as delimiter only spaces before a quote are skipped.
  EXPECT_EQ(read_table_records(" \"a\"\tb", '\t').records, (R{{"a", "b"}}));
  EXPECT_EQ(read_table_records("x;y", ';').records, (R{{"x", "y"}}));
  // Passing -1 asks for detection.
  EXPECT_EQ(read_table_records("x,y", -1).delimiter, U',');
}

TEST(CsvRecords, RowCells) {
  const Record r{"a", "b", "c"};
  // The bounds are half open, so 1 and 3 give the second and third cells. A range past the end is
  // padded with empty cells.
  EXPECT_EQ(row_cells(r, 1, 3), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(row_cells(r, 2, 5), (std::vector<std::string>{"c", "", ""}));
  EXPECT_TRUE(row_cells(r, 2, 2).empty());
}

}  // namespace csv_test
}  // namespace plumwick::io::csv
