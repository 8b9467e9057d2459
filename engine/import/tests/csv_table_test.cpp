/*
 * Follows CSV text into database pages: read_csv_rows turns it into a NewDatabase with typed
 * columns and rows, table_properties orders the properties, and create_database_page writes one or
 * more tables to the repo. The first two need no repo; the tests that write use the RepoTest
 * fixture and look at both the SQL tables and the state in memory. A table is written whole or not
 * at all, and tables finished before a failure or a cancel stay.
 */
#include <gtest/gtest.h>

#include "crdt/database/database.h"
#include "engine/db/values.h"
#include "engine/import/csv_table.h"
#include "engine/repo/tests/fixture.h"

namespace plumwick::imports::database {
namespace csv_table_test {

using repo::testing::RepoTest;

// Ids come from counters held in the closures, so tests can name them beforehand. Each call starts
// again at row1 and s1; two tables written to one repo therefore need different row ids.
TableImportSettings settings(std::string lang = "en") {
  TableImportSettings s;
  s.lang = std::move(lang);
  s.new_page_id = [n = 0]() mutable { return "row" + std::to_string(++n); };
  s.new_short_id = [n = 0]() mutable { return "s" + std::to_string(++n); };
  return s;
}

DatabasePlace place_in(const std::string& space) { return {store::ParentRef::space(space), std::nullopt, "Tabla", {}}; }

TEST(CsvTable, ReadsNamesTypesAndRows) {
  const CsvTable t = read_csv_rows("Task;Hours;Done\n Write ;1,5;yes\nRead;2;no;extra\n;;\n", "db", place_in("sp"),
                                   false, settings());
  const NewDatabase& db = t.database;
  EXPECT_EQ(db.title_prop_name, "Task");
  // The second row has four cells against three in the header, so a column is added and named by
  // its position. The title is not counted among the properties.
  ASSERT_EQ(db.props.size(), 3u);
  EXPECT_EQ(db.props[0].name, "Hours");
  EXPECT_EQ(db.props[0].type, "number");  // ";" files read the decimal comma first
  EXPECT_EQ(db.props[1].type, "checkbox");
  EXPECT_EQ(db.props[2].name, "Column 4");
  EXPECT_EQ(db.props[0].id, "s1");
  ASSERT_EQ(t.columns.size(), 3u);
  // Columns run parallel to the properties, without the title. Hint 1 on a number column is the
  // decimal comma, which makes "1,5" 1.5 further down.
  EXPECT_EQ(t.columns[0].hint, 1);
  ASSERT_EQ(db.rows.size(), 2u);  // the blank last record is dropped by the reader
  EXPECT_EQ(db.rows[0].id, "row1");
  EXPECT_EQ(rich_text::plain_text(*db.rows[0].content.title), "Write");
  ASSERT_EQ(db.rows[0].content.cells.size(), 2u);  // the missing fourth cell gives no value
  EXPECT_EQ(db.rows[0].content.cells[0], (std::pair<std::string, db::CellValue>{"s1", db::CellValue::of_number(1.5)}));
  EXPECT_FALSE(db.rows[0].existing);

  const CsvTable empty = read_csv_rows("", "db", place_in("sp"), false, settings());
  EXPECT_EQ(empty.database.title_prop_name, "Name");
  EXPECT_TRUE(empty.database.props.empty());
  EXPECT_TRUE(empty.database.rows.empty());

  const CsvTable header_only = read_csv_rows("A,B,C\n", "db", place_in("sp"), false, settings());
  ASSERT_EQ(header_only.database.props.size(), 2u);
  EXPECT_EQ(header_only.database.props[1].type, "text");
  // The value in B keeps this row from being blank; its title is set but empty.
  const CsvTable blank_title = read_csv_rows("A,B\n  ,x\n", "db", place_in("sp"), false, settings());
  EXPECT_TRUE(blank_title.database.rows.at(0).content.title->empty());
}

TEST(CsvTable, PropertyOrderKeys) {
  NewDatabase db;
  db.title_prop_name = "T";
  db.props.resize(3);
  db.props[1].k = "Zz";
  const std::vector<PropDef> props = table_properties(db);
  // The title property is put in front, so db.props[i] is found at props[i + 1].
  ASSERT_EQ(props.size(), 4u);
  EXPECT_EQ(props[0].id, "title");
  EXPECT_EQ(props[0].k, "a0");
  EXPECT_GT(props[1].k, "a0");
  // A key that is already set is kept, even though "Zz" sorts before the title's "a0" (upper case
  // comes first in byte order).
  EXPECT_EQ(props[2].k, "Zz");
  // The next generated key follows the last generated one, not "Zz", which would allow a key below
  // the title's.
  EXPECT_GT(props[3].k, props[1].k);
}

TEST_F(RepoTest, CsvBecomesADatabaseInOneSavepointPerTable) {
  const std::string space = repo->personal_space();
  CsvTable first = read_csv_rows("Name,Status\nA,Open\nB,Done\nC,Open\n", "db1", place_in(space), false, settings());
  TableImportSettings other = settings();
  other.new_page_id = [n = 0]() mutable { return "other" + std::to_string(++n); };
  CsvTable second = read_csv_rows("Name\nX\nY\n", "db2", place_in(space), false, other);
  // The clash is on the last row, so db2 and other1 come before it and there is something to undo.
  second.database.rows[1].id = "row1";  // already taken by the first table
  int views = 0;
  const DatabaseWrite w = create_database_page(*repo, {first.database, second.database}, "UTC",
                                               [&] { return "v" + std::to_string(++views); });
  ASSERT_TRUE(w.error);
  EXPECT_EQ(w.error->message, "ya existe row1");
  EXPECT_EQ(w.databases, std::vector<std::string>{"db1"});
  // Lists the row pages that were kept; the database's own page is reported in `databases`.
  EXPECT_EQ(w.pages, (std::vector<std::string>{"row1", "row2", "row3"}));
  // The first table stays whole; nothing of the second is left.
  EXPECT_EQ(repo->database_rows("db1"), (std::vector<std::string>{"row1", "row2", "row3"}));
  // Rolling back a savepoint restores only the SQL tables, so the page index and the loaded states
  // are checked as well.
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc WHERE id IN ('db2', 'other1')"), 0);
  EXPECT_FALSE(repo->page_index().row("db2"));
  EXPECT_FALSE(repo->page_index().row("other1"));
  EXPECT_EQ(repo->load_doc_state("other1"), nullptr);

  const DocState* page = repo->load_doc_state("db1");
  ASSERT_NE(page, nullptr);
  const auto schema = plumwick::database::schema_of(*page);
  ASSERT_TRUE(schema);
  ASSERT_EQ(schema->props.size(), 2u);
  EXPECT_EQ(schema->props[1].type, "select");
  ASSERT_EQ(schema->views.size(), 1u);
  EXPECT_EQ(schema->views[0].id, "v1");
  // A copy, so that refresh works on the test's own state and not on the one the repo hands out.
  DocState row = *repo->load_doc_state("row2");
  const RichText title = row.refresh().title;
  EXPECT_EQ(rich_text::plain_text(title), "B");
  // A select cell holds the option's id, not its name. Row B is "Done", expected at index 1, after
  // "Open".
  EXPECT_EQ(db::values::read_cell(schema->props[1], plumwick::database::row_values(row), title).str,
            schema->props[1].options[1].id);

  // A database page whose id is taken fails before writing anything.
  CsvTable again = read_csv_rows("Name\nZ\n", "db1", place_in(space), false, other);
  const DatabaseWrite w2 = create_database_page(*repo, {again.database}, "UTC", [] { return std::string("v"); });
  ASSERT_TRUE(w2.error);
  EXPECT_EQ(w2.error->message, "ya existe db1");
  EXPECT_TRUE(w2.databases.empty());
}

TEST_F(RepoTest, TableWritingReportsProgressAndStops) {
  const std::string space = repo->personal_space();
  const CsvTable first = read_csv_rows("Name\nA\nB\n", "db1", place_in(space), false, settings());
  TableImportSettings other = settings();
  other.new_page_id = [n = 0]() mutable { return "o" + std::to_string(++n); };
  const CsvTable second = read_csv_rows("Name\nX\nY\n", "db2", place_in(space), false, other);
  std::vector<std::pair<std::size_t, std::size_t>> seen;
  TableProgress progress;
  progress.on_page = [&](std::size_t done, std::size_t total) { seen.emplace_back(done, total); };
  // True once four pages are reported: three of db1 (its page and two rows) and then the page of
  // db2.
  progress.cancelled = [&] { return seen.size() == 4; };  // while the second table is written
  const DatabaseWrite w = create_database_page(*repo, {first.database, second.database}, "UTC",
                                               [] { return std::string("v"); }, progress);
  ASSERT_TRUE(w.error);
  EXPECT_EQ(w.error->message, "importación cancelada");
  // The total is 6, two tables of one page and two rows each. The fourth step was reported
  // although its table is then undone, so progress counts pages written, not pages kept.
  EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 6}, {2, 6}, {3, 6}, {4, 6}}));
  EXPECT_EQ(w.databases, std::vector<std::string>{"db1"});
  EXPECT_EQ(w.pages, (std::vector<std::string>{"row1", "row2"}));
  EXPECT_FALSE(repo->page_index().row("db2"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc WHERE id = 'db2'"), 0);
}

TEST_F(RepoTest, ExistingPageBecomesADatabaseWithItsMembers) {
  make_page("host", "Host");
  make_page("member", "Member");
  NewDatabase db;
  db.id = "host";
  // The database goes onto the page "host" that is already there; the `true` comes back as
  // inline_db in the schema.
  db.target = SchemaTarget{SchemaTarget::ExistingPage{true, {"table"}}};
  db.title_prop_name = "Name";
  db.view_name = "Table";
  NewRow member;
  member.id = "member";
  member.existing = true;
  // An existing row whose page is not in the repo is left out without an error, unlike a missing
  // host page, which fails the write below.
  NewRow gone;
  gone.id = "gone";
  gone.existing = true;
  db.rows = {member, gone};
  const DatabaseWrite w = create_database_page(*repo, {db}, "UTC", [] { return std::string("v1"); });
  // The streamed message is evaluated only when the assertion fails, so `error` is not
  // dereferenced while empty.
  ASSERT_FALSE(w.error) << w.error->message;
  EXPECT_EQ(w.pages, std::vector<std::string>{"member"});
  EXPECT_EQ(repo->database_rows("host"), std::vector<std::string>{"member"});
  const auto schema = plumwick::database::schema_of(*repo->load_doc_state("host"));
  ASSERT_TRUE(schema);
  EXPECT_TRUE(schema->inline_db);

  db.id = "nowhere";
  const DatabaseWrite missing = create_database_page(*repo, {db}, "UTC", [] { return std::string("v1"); });
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->message, "página nowhere");
}

}  // namespace csv_table_test
}  // namespace plumwick::imports::database
