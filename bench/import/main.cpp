// The import and export figures: import_5000_pages and import_scaling
// (tree.cpp), the 50,000-page import and export with their memory
// (fifty.cpp), then the export and table-import figures on generated data:
// - export_all_5000: 5,000 pages (a tree, links between them, 500
//   attachments) exported as one zip archive; reference: the same archive
//   entries written by the zip writer alone.
// - csv_100k_rows: a CSV text of 100,000 rows x 12 columns read, typed and
//   converted into rows; reference: splitting the text into records alone.
// - csv_row_create_ms: per row written as a database page; reference: per
//   plain page created through the repository.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench/figure.h"
#include "engine/export/export.h"
#include "engine/export/zip_writer.h"
#include "engine/import/csv_table.h"
#include "engine/io/csv.h"
#include "engine/repo/attachments.h"
#include "engine/repo/repo.h"

using namespace plumwick;
using plumwick::bench::must;
using plumwick::bench::print_figure;
using plumwick::bench::time_ms;

namespace {

// Clears the path but does not create it; callers open a repository in a subfolder of it. The
// process id keeps two simultaneous runs apart, and remove_all drops whatever an earlier process
// with the same id left there (a missing path is no error).
std::filesystem::path temp_folder(const std::string& what) {
  auto p = std::filesystem::temp_directory_path() /
           ("plumwick-bench-" + what + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(p);
  return p;
}

void print_with_ref(const char* figure, double value, double ref) {
  print_figure(figure, value, "ms", bench::ref_members(value, ref));
}

// Builds 500 top pages with nine subpages each before any clock starts. The export is timed first
// and its plan kept, because the reference must write entries for the same pages.
void export_all_5000() {
  const auto folder = temp_folder("export");
  auto opened = repo::Repo::open(folder / "acct", std::nullopt, std::string("Personal"));
  must(opened.has_value(), "open");
  repo::Repo& r = **opened;
  const store::ParentRef top = store::ParentRef::space(r.personal_space());
  std::vector<std::string> ids;
  std::vector<std::string> roots;
  for (int i = 0; i < 5000; ++i) {
    // Page i sits at ids[i], so rounding i down to a multiple of ten finds its top page: for 37
    // that is 37 - 7 = 30, pushed seven rounds earlier and therefore in range.
    const store::ParentRef parent = i % 10 == 0 ? top : store::ParentRef::page(ids[static_cast<std::size_t>(i - i % 10)]);
    std::vector<BlockRecord> blocks;
    RichText text{Run::text_run("Page " + std::to_string(i) + " links to ")};
    // ids holds i entries here, so page 7 links to page 3 (7 / 2) and the target always exists
    // already. Page 0 has nothing to link to.
    if (!ids.empty()) text.push_back(Run::text_run("an earlier page", {{"link", json::Value("page:" + ids[ids.size() / 2])}}));
    blocks.emplace_back("p", text);
    blocks.emplace_back("p", RichText{Run::text_run(std::string(400, 'x'))});
    auto id = r.create_page(parent, "Page " + std::to_string(i), std::nullopt, std::nullopt, blocks);
    must(id.has_value(), "page");
    ids.push_back(*id);
    if (i % 10 == 0) roots.push_back(*id);
    if (i % 10 == 1) {
      std::istringstream in(std::string(4096, static_cast<char>('a' + i % 26)));
      must(repo::add_attachment(r, *id, "file.bin", "application/octet-stream", in, std::nullopt, std::nullopt)
               .has_value(),
           "attachment");
    }
  }
  exports::ExportPlan plan;
  const double ms = time_ms([&] {
    // Just the top pages go in, so the check for 5,000 written pages also shows that their
    // subpages were collected.
    auto collected = exports::collect_export(r, roots, true);
    must(collected.has_value(), "collect");
    auto written = exports::write_archive(*collected, exports::read_from(r), folder / "all.zip");
    must(written.has_value() && written->pages == 5000, "export");
    // Moved out last, once write_archive has finished with it.
    plan = std::move(*collected);
  });
  // The reference: the same entries' bytes through the zip writer alone.
  exports::ExportTree tree;
  exports::assign_file_names(plan.roots, "", tree);
  std::vector<std::pair<std::string, std::string>> entries;
  // Reading and rendering happen outside both timings. `full` points at the local `page`, which
  // lives for one round, so what is kept in `entries` is strings of its own.
  for (const exports::ExportEntry& e : tree.entries) {
    const auto page = r.page_blocks(*e.page->id, false);
    must(page.has_value(), "page read");
    exports::ExportEntry full{e.path, &*page, {}};
    exports::assign_attachment_paths(full, tree);
    entries.emplace_back(e.path, exports::render_page_document(*page, nullptr));
    // An attachment without content still gets an entry, with empty bytes; at() throws if no path
    // was assigned to its id.
    for (const auto& a : page->attachments)
      entries.emplace_back(full.attachment_paths.at(a.id),
                           a.content ? std::string(a.content->begin(), a.content->end()) : std::string());
  }
  const double ref = time_ms([&] {
    auto zip = exports::ZipWriter::create(folder / "raw.zip");
    must(zip.has_value(), "zip");
    for (const auto& [name, bytes] : entries) must(zip->add(name, bytes).has_value(), "entry");
    must(zip->finish().has_value(), "finish");
  });
  print_with_ref("export_all_5000", ms, ref);
  // Destroys the repository before its folder is removed; `r` must not be used after this.
  opened->reset();
  std::filesystem::remove_all(folder);
}

// Returns one header line and `rows` data lines, the same text for the same count. Months stay
// within 01 to 09 and days within 10 to 19, so each date is a real one.
std::string csv_text(int rows) {
  std::string out = "Name,Amount,Price,Share,When,Done,Status,Tags,Mail,Site,Phone,Notes\n";
  static const char* kStatus[] = {"Open", "Done", "Blocked"};
  for (int i = 0; i < rows; ++i) {
    out += "Row " + std::to_string(i) + "," + std::to_string(i % 1000) + ",$" + std::to_string(i % 50) + ".25," +
           std::to_string(i % 100) + "%,2024-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10) + "," +
           (i % 2 ? "yes" : "no") + "," + kStatus[i % 3] + ",\"a, b" + std::to_string(i % 5) + "\",user" +
           std::to_string(i % 7) + "@example.org,https://example.org/" + std::to_string(i) + ",+34 600 000 " +
           std::to_string(100 + i % 900) + ",free text number " + std::to_string(i) + "\n";
  }
  return out;
}

// Each call returns generators that start again at row-1 and s1, as the counters live inside the
// lambdas. Two tables made with separate calls therefore get the same ids and would clash in one
// repository.
imports::database::TableImportSettings settings() {
  imports::database::TableImportSettings s;
  s.new_page_id = [n = 0]() mutable { return "row-" + std::to_string(++n); };
  s.new_short_id = [n = 0]() mutable { return "s" + std::to_string(++n); };
  return s;
}

void csv_100k_rows() {
  const std::string text = csv_text(100000);
  // The space id is a placeholder: no repository is opened for this figure, the rows are built in
  // memory.
  const imports::database::DatabasePlace place{store::ParentRef::space("s"), std::nullopt, "T", {}};
  std::size_t rows = 0;
  // Only the row count leaves the lambda, so the time covers freeing the converted table as well
  // as building it.
  const double ms = time_ms([&] { rows = imports::database::read_csv_rows(text, "db", place, false, settings()).database.rows.size(); });
  must(rows == 100000, "rows");
  // One record more than there are rows, since the header line counts as a record here.
  const double ref = time_ms([&] { must(io::csv::read_table_records(text, -1).records.size() == 100001, "records"); });
  print_with_ref("csv_100k_rows", ms, ref);
}

void csv_row_create_ms() {
  constexpr int kRows = 2000;
  const auto folder = temp_folder("rows");
  auto opened = repo::Repo::open(folder / "acct", std::nullopt, std::string("Personal"));
  must(opened.has_value(), "open");
  repo::Repo& r = **opened;
  const store::ParentRef top = store::ParentRef::space(r.personal_space());
  // Converted before the clock starts, so the figure is the writing alone. The parent is a real
  // space this time, because the rows are stored.
  auto table = imports::database::read_csv_rows(csv_text(kRows), "db", {top, std::nullopt, "T", {}}, false, settings());
  int views = 0;
  const double ms = time_ms([&] {
    const auto w = imports::database::create_database_page(r, {table.database}, "UTC",
                                                           [&] { return "v" + std::to_string(++views); });
    must(!w.error, "create");
  });
  const double ref = time_ms([&] {
    for (int i = 0; i < kRows; ++i)
      must(r.create_page(top, "Plain " + std::to_string(i), std::nullopt, std::nullopt, {}).has_value(), "page");
  });
  // Totals become per-row values: 500 ms over 2,000 rows gives 0.25 ms. Anything
  // create_database_page does once for the whole table is spread over the rows too.
  print_with_ref("csv_row_create_ms", ms / kRows, ref / kRows);
  opened->reset();
  std::filesystem::remove_all(folder);
}

}  // namespace

// Declared outside the unnamed namespace; inside it they would name internal functions and not
// link to the definitions in the other sources.
void tree_figures();
void fifty_figures();

// With arguments, only the figures they name run.
int main(int argc, char** argv) {
  // An empty list selects everything. A name that matches no figure is not reported, it simply
  // runs nothing. Naming either tree figure runs and prints both, as tree_figures takes them
  // together.
  const std::vector<std::string> only(argv + 1, argv + argc);
  const auto wanted = [&](std::string_view name) { return only.empty() || std::ranges::find(only, name) != only.end(); };
  // First, so that its peak memory is its own.
  if (wanted("import_5000_pages") || wanted("import_scaling")) tree_figures();
  // Its peaks are measured from a reset high-water mark.
  if (wanted("import_50k_pages_per_s") || wanted("import_50k_peak_mb") || wanted("import_50k_rss_after_mb") ||
      wanted("export_50k_peak_mb") || wanted("workspace_bytes_per_md_byte_50k"))
    fifty_figures();
  if (wanted("export_all_5000")) export_all_5000();
  if (wanted("csv_100k_rows")) csv_100k_rows();
  if (wanted("csv_row_create_ms")) csv_row_create_ms();
}
