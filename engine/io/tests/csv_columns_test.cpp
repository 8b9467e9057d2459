/*
 * Checks how CSV columns get unique names, a property type and, for select types, a list of
 * options. detect_column_type weighs header and cells together with a context that holds language,
 * region, delimiter and an id source, and its hint records how numbers and dates are to be read.
 * The last test calls helpers directly: de-duplicating, colouring and looking up options,
 * splitting lists, and judging phone numbers and decimal commas.
 */
#include <gtest/gtest.h>

#include "engine/io/csv_columns.h"

namespace plumwick::io::csv {
namespace csv_columns_test {

ColumnTypingContext context(std::string lang = "en", std::string region = "") {
  ColumnTypingContext ctx;
  ctx.lang = std::move(lang);
  ctx.region = std::move(region);
  // Each context counts from o1 on its own; mutable is needed because the call changes the
  // captured n.
  ctx.new_id = [n = 0]() mutable { return "o" + std::to_string(++n); };
  return ctx;
}

TEST(CsvColumnNames, UniqueAndDefaults) {
  // Blank headers are named by their position counted from 1, apart from the first, which becomes
  // Name; a lone byte order mark counts as blank. Clashes ignore case, so ID after id becomes ID
  // (2) and the next id becomes id (3).
  EXPECT_EQ(column_names({"", "", "id", "ID", "\xEF\xBB\xBF", " Title ", "id"}),
            (std::vector<std::string>{"Name", "Column 2", "id", "ID (2)", "Column 5", "Title", "id (3)"}));
}

TEST(CsvDetectColumnType, Types) {
  struct Case {
    const char* header;
    std::vector<std::string> cells;
    const char* type;
    std::string cfg = "";  // the "format" or "time" entry, when any
    // For numbers, 1 means a decimal comma. For dates, 0 is year first, 1 day first and 2 month
    // first; kNoNumericDate goes with a month written as a word.
    int hint = 0;
    const char* lang = "en";
    const char* region = "";
  };
  // Ambiguous dates follow the locale: 03/04/2024 is month first for en US and day first for es
  // ES, whereas 13/02/2024 settles itself, as there is no month 13. Headers can tip a choice too:
  // three distinct values are a select under Estado but text under Notas, where repeated values do
  // give a select. Mixed currencies give text, but a dollar amount next to a bare number gives a
  // plain number.
  for (const Case& c : std::vector<Case>{
           {"A", {"", "  "}, "text"},
           {"A", {"x\ny", "z"}, "text"},
           {"Done", {"yes", "No", "✓", ""}, "checkbox"},
           {"A", {"-", "-"}, "select"},  // not a checkbox: later steps decide
           {"Bits", {"0", "1", "1", "0"}, "number", "number"},
           {"Zip", {"007", "008"}, "text"},
           {"Amount", {"1.234,5", "2,5"}, "number", "number_commas", 1, "es"},
           {"Price", {"$5", "$7.50"}, "number", "usd"},
           {"Price", {"$5", "€5"}, "text"},
           {"Price", {"$5", "7"}, "number", "number"},
           {"Share", {"50%", "12.5%"}, "number", "percent"},
           {"When", {"2024-01-05", "2024-02-10"}, "date", "false", 0},
           {"When", {"13/02/2024"}, "date", "false", 1},
           {"When", {"02/13/2024"}, "date", "false", 2},
           {"When", {"03/04/2024"}, "date", "false", 2, "en", "US"},
           {"When", {"03/04/2024"}, "date", "false", 1, "es", "ES"},
           {"When", {"2024-01-05 10:30"}, "date", "true", 0},
           {"When", {"2024-01-05 → 2024-01-07"}, "date", "false", 0},
           {"When", {"March 5, 2024"}, "date", "false", kNoNumericDate},
           {"Teléfono móvil", {"612 345 678"}, "phone"},
           {"Notas", {"(612) 345-678"}, "phone"},
           {"Notas", {"612345678"}, "number", "number"},
           {"Site", {"https://example.org/a", "www.example.org"}, "url"},
           {"Mail", {"a@b.org", "c.d@e.es"}, "email"},
           {"Tags", {"a, b", "b"}, "multi_select"},
           {"Other", {"a, b", "b"}, "multi_select"},
           {"Estado", {"Abierto", "Cerrado", "En curso"}, "select"},
           {"Notas", {"Abierto", "Cerrado", "En curso"}, "text"},
           {"Status", {"Only"}, "text"},
           {"Notas", {"Open", "Done", "Open", "open"}, "select"},
           {"Notas", {std::string(81, 'a'), "b"}, "text"},
       }) {
    const InferredColumn s = detect_column_type(3, c.header, c.cells, context(c.lang, c.region));
    const std::string label = std::string(c.header) + " " + (c.cells.empty() ? "" : c.cells[0]);
    EXPECT_EQ(s.prop_type, c.type) << label;
    EXPECT_EQ(s.name, c.header);
    EXPECT_EQ(s.column, 3u);
    EXPECT_EQ(s.lang, c.lang);
    EXPECT_EQ(s.region, c.region);
    if (s.prop_type == "number") {
      // Asserted first because the next line dereferences the same lookup.
      ASSERT_TRUE(s.cfg.find("format")) << label;
      EXPECT_EQ(*s.cfg.find("format"), json::Value(c.cfg)) << label;
      EXPECT_EQ(s.hint, c.hint) << label;
    } else if (s.prop_type == "date") {
      ASSERT_TRUE(s.cfg.find("time")) << label;
      EXPECT_EQ(*s.cfg.find("time"), json::Value(c.cfg == "true")) << label;
      EXPECT_EQ(s.hint, c.hint) << label;
    } else {
      // Types other than number and date carry no configuration.
      EXPECT_TRUE(s.cfg.empty()) << label;
    }
  }
}

TEST(CsvDetectColumnType, Options) {
  // Cells are split and then compared without case, so four entries shrink to two and the first
  // spelling, b, wins over B. The k values rise with option order.
  const InferredColumn tags = detect_column_type(1, "Tags", {"a, b", "B", "a"}, context());
  ASSERT_EQ(tags.options.size(), 2u);
  EXPECT_EQ(tags.options[0].name, "a");
  EXPECT_EQ(tags.options[1].name, "b");
  EXPECT_LT(tags.options[0].k, tags.options[1].k);

  std::vector<std::string> many;
  // The remainder gives 41 distinct values, v0 to v40, too many for a select even though each
  // occurs at least twice.
  for (int i = 0; i < 100; ++i) many.push_back("v" + std::to_string(i % 41));
  EXPECT_EQ(detect_column_type(1, "Kind", many, context()).prop_type, "text");
  // A semicolon-delimited file reads numbers with a decimal comma.
  ColumnTypingContext semi = context();
  semi.delimiter = U';';
  const InferredColumn n = detect_column_type(1, "N", {"1,5", "2"}, semi);
  EXPECT_EQ(n.prop_type, "number");
  EXPECT_EQ(n.hint, 1);
}

TEST(CsvOptions, ValuesColoursAndLookup) {
  // Values are trimmed and compared without case; the first spelling and position are kept.
  EXPECT_EQ(distinct_values({"Red", "red ", "Blue", "RED"}), (std::vector<std::string>{"Red", "Blue"}));
  // Ten options against nine colours show the list wrapping round to gray.
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(std::to_string(i));
  int n = 0;
  const auto opts = make_options(ten, [&] { return "id" + std::to_string(n++); });
  std::vector<std::string> colors;
  for (const SelectOption& o : opts) colors.push_back(o.color);
  EXPECT_EQ(colors, (std::vector<std::string>{"gray", "brown", "orange", "yellow", "green", "blue", "purple", "pink",
                                              "red", "gray"}));
  EXPECT_EQ(opts[3].id, "id3");
  InferredColumn column;
  column.options = {{"o1", "Open", "gray", "a"}, {"o2", "Done", "red", "b"}};
  EXPECT_EQ(option_id_for(column, " OPEN "), "o1");
  EXPECT_EQ(option_id_for(column, "Closed"), std::nullopt);
  // Only the commas split here. Blank parts are dropped, and b;c stays whole.
  EXPECT_EQ(split_list(" a, ,b;c ,"), (std::vector<std::string>{"a", "b;c"}));
  EXPECT_TRUE(looks_like_phone("+34612345678"));
  EXPECT_FALSE(looks_like_phone("2024-01-05"));
  EXPECT_FALSE(looks_like_phone("6123456789"));  // no "+" nor separator
  // Region can override language: Spanish takes a decimal comma, but not in MX, and German does
  // not in CH. The three-letter code deu is not matched.
  EXPECT_TRUE(uses_decimal_comma("es", ""));
  EXPECT_FALSE(uses_decimal_comma("es", "MX"));
  EXPECT_FALSE(uses_decimal_comma("de", "CH"));
  EXPECT_TRUE(uses_decimal_comma("fr", "CA"));
  EXPECT_FALSE(uses_decimal_comma("en", "GB"));
  EXPECT_FALSE(uses_decimal_comma("deu", ""));
}

}  // namespace csv_columns_test
}  // namespace plumwick::io::csv
