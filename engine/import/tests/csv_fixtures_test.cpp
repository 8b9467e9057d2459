// Real-shaped CSV files, as spreadsheet programs write them: UTF-16 with a
// byte order mark, windows-1252, semicolons and tabs, quoted line breaks.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "engine/import/csv_table.h"
#include "engine/import/files.h"
#include "engine/io/csv.h"

namespace plumwick::imports::database {
namespace csv_fixtures_test {

// The path is relative, so the test must run from the folder that holds "engine". Binary mode
// keeps line-end translation away from the UTF-16 bytes. A file that can't be opened gives no
// bytes, which marks the test as failed here but doesn't stop it.
std::string decoded(const std::string& name) {
  std::ifstream in("engine/import/tests/data/csv/" + name, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(bytes.empty()) << name;
  return decode_text(bytes);
}

CsvTable table(const std::string& name, const std::string& lang = "en") {
  TableImportSettings s;
  s.lang = lang;
  s.new_page_id = [n = 0]() mutable { return "r" + std::to_string(++n); };
  s.new_short_id = [n = 0]() mutable { return "s" + std::to_string(++n); };
  return read_csv_rows(decoded(name), "db", {store::ParentRef::space("sp"), std::nullopt, "T", {}}, false, s);
}

// The title column is kept apart in title_prop_name, so it is not in this list.
std::vector<std::string> types(const CsvTable& t) {
  std::vector<std::string> out;
  for (const PropDef& p : t.database.props) out.push_back(p.name + ":" + p.type);
  return out;
}

// `i` counts the cells the row holds, not the columns: a cell without a value has no entry and
// shifts those after it. The reference points into `row`, which must outlive it.
const db::CellValue& cell(const NewRow& row, std::size_t i) { return row.content.cells.at(i).second; }

TEST(CsvFixtures, Utf16LittleEndianWithSemicolons) {
  const CsvTable t = table("utf16le-semicolon.csv", "es");
  EXPECT_EQ(t.database.title_prop_name, "Nombre");
  EXPECT_EQ(types(t), (std::vector<std::string>{"Importe:number", "Fecha:date", "Hecho:checkbox"}));
  ASSERT_EQ(t.database.rows.size(), 2u);
  EXPECT_EQ(rich_text::plain_text(*t.database.rows[1].content.title), "Té; verde");
  EXPECT_EQ(cell(t.database.rows[0], 0).number, 1234.5);
  EXPECT_EQ(cell(t.database.rows[0], 1).date->start, "2024-03-05");
  EXPECT_TRUE(cell(t.database.rows[0], 2).checked);
  EXPECT_FALSE(cell(t.database.rows[1], 2).checked);
  EXPECT_EQ(*t.database.props[0].cfg.find("format"), json::Value("eur"));
}

TEST(CsvFixtures, Utf16BigEndianWithTabs) {
  const CsvTable t = table("utf16be-tabs.csv");
  EXPECT_EQ(types(t), (std::vector<std::string>{"Amount:number", "When:date"}));
  ASSERT_EQ(t.database.rows.size(), 2u);
  // The line break inside the cell stays in the title and starts no new record, hence two rows
  // above.
  EXPECT_EQ(rich_text::plain_text(*t.database.rows[0].content.title), "Line one\nline two");
  EXPECT_EQ(cell(t.database.rows[1], 0).number, 7.5);
  EXPECT_EQ(cell(t.database.rows[1], 1).date->start, "2024-03-06");
}

TEST(CsvFixtures, Windows1252) {
  const CsvTable t = table("windows-1252.csv");
  EXPECT_EQ(t.database.title_prop_name, "Título");
  ASSERT_EQ(t.database.rows.size(), 2u);
  EXPECT_EQ(rich_text::plain_text(*t.database.rows[1].content.title), "Crème brûlée");
  const auto& notes = t.database.rows[0].content.cells.back().second;
  // windows-1252 has the curly quotes and the euro sign between 0x80 and 0x9F, where Latin-1 has
  // control characters, so this text tells the two apart.
  EXPECT_EQ(rich_text::plain_text(notes.text), "“comillas” y €");
}

TEST(CsvFixtures, PageTreeDialect) {
  // Goes to the record reader directly, so the header comes back as a plain first record and no
  // column is typed.
  EXPECT_EQ(io::csv::read_records(decoded("page-tree-dialect.csv")),
            (std::vector<io::csv::Record>{{"Name", "Tags", "Note"}, {"A", "x, y", "say \"hi\""}, {"B", "y", "xy,zw"}}));
}

}  // namespace csv_fixtures_test
}  // namespace plumwick::imports::database
