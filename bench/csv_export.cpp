// The CSV export of a database, on a generated database in a real
// workspace, with a reference measured in the same run:
//
//   csv_export_10k_x20  10,000 rows × 20 properties (the title and 19 text
//                       properties) exported as a CSV file, as the
//                       `export_db_csv` command does it: the table built
//                       from the stored rows, then the file written;
//                       reference: the same cells, already at hand, joined
//                       into CSV text and written alone; beside it
//                       (`ref_select_ms`), the load's own limit: the raw
//                       SELECT of the database's stored values, stepped to
//                       its end.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/figure.h"
#include "crdt/database/database_write.h"
#include "crdt/sequence/rich_text_edit.h"
#include "engine/database/projection.h"
#include "engine/export/db_csv.h"
#include "engine/io/csv.h"
#include "engine/repo/repo.h"

using namespace plumwick;
using plumwick::bench::must;
using plumwick::bench::print_figure;
using plumwick::bench::time_ms;

namespace {

// Fills a temporary workspace with a generated database and keeps the same cells as CSV records in
// memory, then times the export of the first against the plain writing of the second. Both sides
// take their text from cell, so it must depend on its arguments alone. The schema page comes
// first, then the rows in one transaction, and the timings start after the commit. The two output
// files must end up equal in size, which ties the export to the reference.
constexpr int kRows = 10000;
constexpr int kTextProps = 19;

// Every seventh row contains a comma, which forces quoting in CSV: row 7, property 2 gives "cell
// 7-2, with a comma", while row 8 gives "cell 8-2".
std::string cell(int row, int prop) {
  return "cell " + std::to_string(row) + "-" + std::to_string(prop) + (row % 7 == 0 ? ", with a comma" : "");
}

// Replaces an existing file. The stream flushes and closes on return, so the timed calls include
// that work and the later size comparison sees complete files.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  must(static_cast<bool>(out), "write");
}

}  // namespace

int main() {
  const auto folder = std::filesystem::temp_directory_path() / ("plumwick-bench-csv-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  {
    // The export reads the rows through the database projection, as the application has it.
    repo::RepoHooks hooks;
    hooks.database = db::make_projection("UTC");
    auto opened = repo::Repo::open(folder / "acct", std::nullopt, std::string("Personal"), hooks);
    must(opened.has_value(), "open");
    auto repo = std::move(*opened);
    // SQLite no longer waits for the disk to sync, which shortens the setup; durability does not
    // matter for a folder deleted at the end.
    must(repo->db().exec("PRAGMA synchronous=OFF").has_value(), "pragma");

    std::vector<PropDef> props;
    // Appends in call order and derives k from the current count: the title gets a0, the last text
    // property a19. The title must come first, because the header follows this order and each
    // record starts with the row's title.
    auto prop = [&](std::string id, std::string name, std::string type) {
      PropDef p;
      p.id = std::move(id);
      p.name = std::move(name);
      p.type = std::move(type);
      p.k = "a" + std::to_string(props.size());
      props.push_back(std::move(p));
    };
    prop("title", "Name", "title");
    for (int i = 0; i < kTextProps; ++i) prop("p" + std::to_string(i), "Column " + std::to_string(i), "text");
    const store::ParentRef space = store::ParentRef::space(repo->personal_space());
    // The fixed id "db" is what the rows, the export and the raw SELECT refer to. Page meta and
    // schema are written through the same editor in one callback.
    must(repo->create_page_with(space, std::string("db"), std::nullopt, std::nullopt, "Table",
                                [&](Editor& e, const repo::NewPageMeta& m) -> Result<void> {
                                  repo::Repo::write_new_page_meta(e, m);
                                  return database::write_schema(e, SchemaTarget{SchemaTarget::NewPage{}}, props,
                                                                {database::new_view("v", "Table", "table", "a0")});
                                })
             .has_value(),
         "database");
    // The same cells as the reference's records.
    std::vector<io::csv::Record> records;
    io::csv::Record header;
    for (const PropDef& p : props) header.push_back(p.name);
    records.push_back(std::move(header));
    // One transaction around all the rows lets them share a single commit.
    must(repo->db().exec("BEGIN").has_value(), "begin");
    for (int r = 0; r < kRows; ++r) {
      io::csv::Record record{"Row " + std::to_string(r)};
      const std::string id = "row-" + std::to_string(r);
      char sort[16];
      // Zero padding makes text order match numeric order: row 2 gives a000002 and row 10 gives
      // a000010, whereas a10 would sort before a2.
      std::snprintf(sort, sizeof sort, "a%06d", r);
      must(repo->create_page_with(store::ParentRef::db("db"), id, std::nullopt, std::nullopt, record[0],
                                  [&](Editor& e, const repo::NewPageMeta& m) -> Result<void> {
                                    // The meta arrives as const, so a copy carries the replaced
                                    // sort key.
                                    repo::NewPageMeta meta = m;
                                    meta.sort = sort;
                                    repo::Repo::write_new_page_meta(e, meta);
                                    // The ids p0 to p18 must match those in the schema. The same
                                    // cell calls fill the record below, which keeps both sides
                                    // identical.
                                    for (int p = 0; p < kTextProps; ++p)
                                      PW_TRY(insert_rich_text(e, EditTarget::prop("p" + std::to_string(p)),
                                                              rich_text::from_text(cell(r, p))));
                                    return {};
                                  })
               .has_value(),
           "row");
      for (int p = 0; p < kTextProps; ++p) record.push_back(cell(r, p));
      records.push_back(std::move(record));
    }
    must(repo->db().exec("COMMIT").has_value(), "commit");

    const auto dest = folder / "out.csv";
    const auto ref_dest = folder / "ref.csv";
    std::size_t bytes = 0;
    // The clock covers building the text, writing it and freeing it.
    const double value = time_ms([&] {
      auto text = exports::db_csv_text(*repo, "db", std::nullopt);
      must(text.has_value(), "export");
      bytes = text->size();
      write_file(dest, *text);
    });
    const double ref = time_ms([&] { write_file(ref_dest, io::csv::write_records(records, U',', true)); });
    must(std::filesystem::file_size(dest) == std::filesystem::file_size(ref_dest), "same size");
    const double select = time_ms([&] {
      auto st = repo->db().prepare("SELECT row_id, prop_id, ord, text_v, num_v, date_v, date_end, sort_v FROM "
                                   "db_value WHERE db_id = 'db'");
      must(st.has_value(), "select");
      // Draining the rows without reading a column leaves only the cost of stepping. A failed step
      // ends the loop just as the last row does.
      while (st->step().value_or(false)) {
      }
    });
    char extra[200];
    std::snprintf(extra, sizeof extra,
                  "\"ref_ms\":%.6g,\"ratio\":%.4g,\"ref_select_ms\":%.6g,\"rows\":%d,\"bytes\":%zu", ref,
                  ref > 0 ? value / ref : 0.0, select, kRows, bytes);
    print_figure("csv_export_10k_x20", value, "ms", extra);
  }
  // The repository is already closed here. With the error code, a failed removal does not throw
  // and the exit status stays 0.
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}
