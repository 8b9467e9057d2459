/*
 * Checks the plain record reader, delimiter detection, UTF-16 unit splitting and the CSV writer.
 * read_records picks the delimiter from the first line unless one is given, whereas
 * read_table_records lets several lines vote when passed -1. The last test ties writer and reader
 * together by reading back what was written.
 */
#include <gtest/gtest.h>

#include "engine/io/csv.h"
#include "engine/io/text.h"

namespace plumwick::io::csv {
namespace csv_reader_test {

using R = std::vector<Record>;

TEST(CsvReadRecords, Dialect) {
  struct Case {
    const char* in;
    R out;
  };
  // A quote switches quoting on or off even in the middle of a field, so x"y,z"w gives xy,zw. Line
  // breaks inside quotes are kept as written, and an unclosed quote runs to the end. A blank line
  // between records gives one empty field, but blank lines at the end are dropped.
  for (const Case& c : std::initializer_list<Case>{
           {"a,b\r\nc,d", R{{"a", "b"}, {"c", "d"}}},
           {"a,b\rc,d", R{{"a", "b"}, {"c", "d"}}},
           {"a,b\nc,d\n", R{{"a", "b"}, {"c", "d"}}},
           {"a,b\n\nc\n", R{{"a", "b"}, {""}, {"c"}}},
           {"a,b\n\n\n", R{{"a", "b"}}},
           {"\"l1\nl2,\"\"q\"\"\",z", R{{"l1\nl2,\"q\"", "z"}}},
           {"a,\"open\r\nto the end", R{{"a", "open\r\nto the end"}}},
           {"x\"y,z\"w,v", R{{"xy,zw", "v"}}},
           {" \"a\" ,b", R{{" a ", "b"}}},  // blanks around quotes are kept
           {"a,b,c\nd", R{{"a", "b", "c"}, {"d"}}},
           {"\xEF\xBB\xBF", R{}},
           {"\n\r\n\r", R{}},
           {"", R{}},
           {"a,\"\"", R{{"a", ""}}},
           {"\"a\"", R{{"a"}}},
       }) {
    EXPECT_EQ(read_records(c.in), c.out) << c.in;
  }
}

TEST(CsvReadRecords, FirstLineDelimiter) {
  struct Case {
    const char* in;
    R out;
  };
  // Delimiters inside quotes do not count, so the row that starts with a quoted a,b,c picks the
  // semicolon.
  for (const Case& c : std::initializer_list<Case>{
           {"x;y;z,w", R{{"x", "y", "z,w"}}},
           {"\"a,b,c\";d\n1;2", R{{"a,b,c", "d"}, {"1", "2"}}},
           {"a\tb\tc,d,e", R{{"a\tb\tc", "d", "e"}}},     // two tabs, two commas: comma
           {"a\tb\tc\td,e,f", R{{"a", "b", "c", "d,e,f"}}},  // three tabs win
           {"plain", R{{"plain"}}},
       }) {
    EXPECT_EQ(read_records(c.in), c.out) << c.in;
  }
  EXPECT_EQ(read_records("a;b,c", U';'), (R{{"a", "b,c"}}));
}

char32_t detect(std::string_view s) {
  // The view points into c, so c has to outlive the call.
  const Chars c = utf8_to_chars(s);
  return detect_delimiter(std::u32string_view(c.data(), c.size()));
}

TEST(CsvDetectDelimiter, Agreement) {
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "a;b,c\n";
  std::string after_twenty = "a;b\n";
  // The first line and these 19 make exactly twenty non-empty lines with semicolons. The comma
  // lines added next would outnumber them if detection read on.
  for (int i = 0; i < 19; ++i) after_twenty += "\n1;2\n";  // empty lines are skipped
  for (int i = 0; i < 30; ++i) after_twenty += "1,2,3\n";  // past the twentieth line
  struct Case {
    std::string in;
    char32_t out;
  };
  // A quoted field may span lines, so the semicolons in the multi line row are skipped. With no
  // delimiter to count, the answer is the comma.
  for (const Case& c : std::vector<Case>{
           {twenty, U','},
           {"a;b;c,d\n1;2;3\n4;5;6\n", U';'},
           {"a|b|c\n1|2|3", U'|'},
           {"a\tb\r\n1\t2\r\n", U'\t'},
           {"\"x;y\",z\n1,2", U','},
           {"\"multi\nline;;;\",b\n1,2", U','},
           {after_twenty, U';'},
           {"abc\ndef", U','},
           {"", U','},
           {"\n\n", U','},
       }) {
    EXPECT_EQ(detect(c.in), c.out) << c.in;
  }
  // The table reader uses the vote when no delimiter is given.
  EXPECT_EQ(read_table_records("a;b,c\n1;2\n3;4", -1).delimiter, U';');
}

TEST(CsvUtf16, Units) {
  // The explicit length is needed because the bytes contain zeros. The fifth byte has no partner
  // and is dropped.
  const std::string bytes("\x41\x00\x42\x00\x43", 5);
  EXPECT_EQ(utf16_units_le(bytes), (std::vector<std::uint16_t>{0x0041, 0x0042}));
  EXPECT_EQ(utf16_units_be(bytes), (std::vector<std::uint16_t>{0x4100, 0x4200}));
  EXPECT_TRUE(utf16_units_le("\x41").empty());
}

TEST(CsvWrite, EscapeAndRecords) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Besides delimiters, quotes and line breaks, a blank at either end forces quoting, no-break
  // space included. In mid dle the blank is inside, so the field stays bare.
  for (const Case& c : std::initializer_list<Case>{
           {"a,b", "\"a,b\""},
           {"say \"hi\"", "\"say \"\"hi\"\"\""},
           {"l1\nl2", "\"l1\nl2\""},
           {"cr\r", "\"cr\r\""},
           {" lead", "\" lead\""},
           {"trail ", "\"trail \""},
           {"\u00A0nbsp", "\"\u00A0nbsp\""},
           {"mid dle", "mid dle"},
           {"a;b", "a;b"},
           {"", ""},
       }) {
    EXPECT_EQ(escape_field(c.in, U','), c.out) << c.in;
  }
  EXPECT_EQ(escape_field("a;b", U';'), "\"a;b\"");
  // The byte order mark is written even when there are no records, and each record ends in CR LF.
  EXPECT_EQ(write_records({{"Name", "Tags"}, {"x", "a,b"}, {"", "y"}}, U',', true),
            "\xEF\xBB\xBFName,Tags\r\nx,\"a,b\"\r\n,y\r\n");
  EXPECT_EQ(write_records({}, U',', true), "\xEF\xBB\xBF");
  // What the writer writes, the reader reads back.
  const R records{{"a \"q\"", "l1\r\nl2", " s "}, {"", "x,y", "z"}};
  // The CR LF inside l1 and l2 and the blanks around s survive because read_records leaves quoted
  // text as it is.
  EXPECT_EQ(read_records(write_records(records, U',', true)), records);
}

}  // namespace csv_reader_test
}  // namespace plumwick::io::csv
