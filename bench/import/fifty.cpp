// Figures of a 50,000-page archive in this system's own export format (100
// top pages, each with 499 sub-pages in its folder, about 2.2 KB of Markdown
// per page with links to two other pages, and an attachment on every 100th
// page: about 112 MB of Markdown), imported into an empty workspace and the
// workspace exported again, all in this process:
// - import_50k_pages_per_s: pages imported per second; reference: the same
//   page texts inserted raw into a plain SQLite table of the same settings
//   (WAL, synchronous NORMAL), one transaction per as many pages as the
//   import commits together; the ratio is the reference's rate over the
//   import's, so it says how many times slower the import is. With it,
//   lock_max_ms: the longest of the import's steps on the repository, each
//   of which the application runs under the repository's lock (lock_steps
//   of them), so the longest the interface may wait behind the import;
//   cpu_ms: the processor time the whole process used meanwhile, which
//   tells a change in the work from a change in the machine's load.
// - import_50k_peak_mb: the peak resident memory during the import;
//   import_50k_rss_after_mb: the resident memory once it returned (printed
//   last, with the resident memory of the same workspace opened again, as
//   after a restart, as reopened_mb);
//   export_50k_peak_mb: the peak during the export of everything as one zip
//   archive. Their reference is the idle resident memory of this process
//   before the import, and the ratio the figure over it.
// - workspace_bytes_per_md_byte_50k: the workspace file once the import
//   returned (its write-ahead log checkpointed into it) over the archive's
//   Markdown bytes, its reference; with the bytes the outbox, the
//   documents' stored states and the page rows take in it (outbox_mb,
//   states_mb, pages_mb).
// The peak is the kernel's high-water mark (VmHWM of /proc/self/status),
// reset to the current resident size through /proc/self/clear_refs right
// before the measured step.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "bench/figure.h"
#include "engine/export/export.h"
#include "engine/export/zip_writer.h"
#include "engine/import/files.h"
#include "engine/repo/repo.h"
#include "engine/store/sqlite.h"

using namespace plumwick;
using plumwick::bench::must;
using plumwick::bench::print_figure;
using plumwick::bench::time_ms;

namespace fifty {

namespace fs = std::filesystem;

constexpr int kTopPages = 100;
constexpr int kPerTop = 500;  // the top page and its 499 sub-pages
constexpr int kPages = kTopPages * kPerTop;

// A member of /proc/self/status in MiB.
double status_mib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.starts_with(prefix)) return std::stod(line.substr(prefix.size())) / 1024.0;
  return 0;
}
double rss_mib() { return status_mib("VmRSS"); }
double peak_mib() { return status_mib("VmHWM"); }
// The processor time this process used so far, user and system, in ms.
double cpu_ms() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}
// The high-water mark back to the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string page_name(int i) { return i % kPerTop == 0 ? "Topic " + std::to_string(i / kPerTop) : "Note " + std::to_string(i); }

// The archive path of page `i`.
std::string page_path(int i) {
  const std::string top = "Topic " + std::to_string(i / kPerTop);
  return i % kPerTop == 0 ? top + ".md" : top + "/" + page_name(i) + ".md";
}

std::string link_to(int from, int to) {
  std::string target = page_path(to);
  if (from % kPerTop != 0) target = "../" + target;
  std::string encoded;
  for (char c : target) encoded += c == ' ' ? std::string("%20") : std::string(1, c);
  return "[" + page_name(to) + "](" + encoded + ")";
}

struct Page {
  std::string title, text;
};

Page make_page(int i, const std::vector<std::string>& words, std::mt19937& rng) {
  std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
  Page p{page_name(i), "---\ntitle: \"" + page_name(i) + "\"\ncreated: 2024-01-01T00:00:00Z\nupdated: 2024-02-01T00:00:00Z\nplumwick: 2\n---\n\n"};
  auto paragraph = [&](std::size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += words[pick(rng)] + " ";
    s.back() = '.';
    return s + "\n\n";
  };
  p.text += paragraph(700);
  p.text += "## Section " + std::to_string(i % 17) + "\n\n";
  p.text += paragraph(600);
  p.text += "- see " + link_to(i, (i * 7 + 131) % kPages) + "\n- and " + link_to(i, (i * 13 + 17) % kPages) +
            "\n- " + words[pick(rng)] + "\n\n";
  p.text += paragraph(700);
  return p;
}

// The archive, and the page texts for the reference.
std::vector<Page> write_archive(const fs::path& zip_path) {
  std::mt19937 rng(11);
  std::vector<std::string> words;
  std::uniform_int_distribution<int> len(3, 10), letter(0, 25);
  for (int w = 0; w < 4000; ++w) {
    std::string s;
    for (int n = len(rng); n > 0; --n) s.push_back(static_cast<char>('a' + letter(rng)));
    words.push_back(std::move(s));
  }
  auto zip = exports::ZipWriter::create(zip_path);
  must(zip.has_value(), "zip");
  std::vector<Page> pages;
  pages.reserve(kPages);
  const std::string png = "\x89PNG\r\n\x1a\n" + std::string(4096, 'x');
  for (int i = 0; i < kPages; ++i) {
    Page p = make_page(i, words, rng);
    if (i % 100 == 1) {
      const std::string folder = page_path(i).substr(0, page_path(i).size() - 3);
      must(zip->add(folder + "/picture.png", png).has_value(), "attachment entry");
      p.text += "![picture](" + std::string("Note%20") + std::to_string(i) + "/picture.png)\n";
    }
    must(zip->add(page_path(i), p.text).has_value(), "page entry");
    pages.push_back(std::move(p));
  }
  must(zip->finish().has_value(), "finish");
  return pages;
}

// The same texts inserted raw, `batch` pages per transaction.
double raw_insert_ms(const fs::path& path, const std::vector<Page>& pages, std::size_t batch) {
  auto db = store::Db::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  must(db.has_value(), "raw db");
  must(db->exec("PRAGMA journal_mode = WAL").has_value() && db->exec("PRAGMA synchronous = NORMAL").has_value(),
       "raw pragmas");
  must(db->exec("CREATE TABLE page(id TEXT PRIMARY KEY, title TEXT NOT NULL, body TEXT NOT NULL)").has_value(),
       "raw table");
  return time_ms([&] {
    for (std::size_t i = 0; i < pages.size(); ++i) {
      if (i % batch == 0) must(db->exec("BEGIN").has_value(), "begin");
      must(db->run("INSERT INTO page(id, title, body) VALUES (?1, ?2, ?3)", "page-" + std::to_string(i),
                   pages[i].title, pages[i].text)
               .has_value(),
           "raw insert");
      if (i % batch == batch - 1 || i + 1 == pages.size()) must(db->exec("COMMIT").has_value(), "commit");
    }
  });
}

// The bytes the pages of `table` and its indexes take in the database file;
// -1 where the file's page statistics cannot be read.
double table_mb(store::Db& db, const char* table) {
  auto q = db.prepare("SELECT SUM(pgsize) FROM dbstat WHERE name = ?1 OR name IN "
                     "(SELECT name FROM sqlite_schema WHERE type = 'index' AND tbl_name = ?1)");
  if (!q || !q->bind(1, std::string_view(table))) return -1;
  auto row = q->step();
  if (!row || !*row) return -1;
  return static_cast<double>(q->row().integer(0)) / (1 << 20);
}

// The workspace file against the Markdown it was imported from.
void print_workspace_size(repo::Repo& r, const fs::path& file, std::size_t markdown_bytes) {
  must(r.db().exec("PRAGMA wal_checkpoint(TRUNCATE)").has_value(), "checkpoint");
  std::error_code ec;
  double bytes = static_cast<double>(fs::file_size(file));
  if (const auto wal = fs::file_size(fs::path(file) += "-wal", ec); !ec) bytes += static_cast<double>(wal);
  const double md = static_cast<double>(markdown_bytes);
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "\"ref_mb\":%.1f,\"ratio\":%.4g,\"workspace_mb\":%.1f,\"outbox_mb\":%.1f,\"states_mb\":%.1f,"
                "\"pages_mb\":%.1f",
                md / (1 << 20), bytes / md, bytes / (1 << 20), table_mb(r.db(), "outbox"), table_mb(r.db(), "doc"),
                table_mb(r.db(), "page"));
  print_figure("workspace_bytes_per_md_byte_50k", bytes / md, "x", buf);
}

// A memory figure against the idle memory, with its growth above it.
void print_memory(const char* figure, double mib, double idle, const std::string& more = {}) {
  char above[48];
  std::snprintf(above, sizeof above, ",\"above_idle_mb\":%.1f", mib - idle);
  print_figure(figure, mib, "MB", bench::ref_members(mib, idle, "ref_mb") + above + more);
}

}  // namespace fifty

// The 50,000-page figures (called by main.cpp first, so that the idle
// memory is this process's own).
void fifty_figures() {
  using namespace fifty;
  const fs::path folder = fs::temp_directory_path() / ("plumwick-bench-import-50k-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  auto opened = repo::Repo::open(folder / "acct", std::nullopt, std::string("Personal"));
  must(opened.has_value(), "open");
  repo::Repo& r = **opened;
  must(r.ensure_page_index().has_value(), "index");
  std::size_t markdown_bytes = 0;
  {
    const std::vector<Page> pages = write_archive(folder / "in.zip");
    for (const Page& p : pages) markdown_bytes += p.text.size();
  }
  ::malloc_trim(0);  // what making the archive took is not counted as idle
  const double idle = rss_mib();

  reset_peak();
  Result<imports::page_tree::ImportResult> result;
  // Each step is where the application holds the repository lock: the
  // longest one is how long the interface may wait behind the import.
  imports::page_tree::RepoAccess access = imports::page_tree::direct_access(r);
  double lock_max_ms = 0;
  std::size_t steps = 0;
  access.run = [&](const std::function<Result<void>(repo::Repo&)>& step) {
    Result<void> done;
    lock_max_ms = std::max(lock_max_ms, time_ms([&] { done = step(r); }));
    ++steps;
    return done;
  };
  const double cpu_before = cpu_ms();
  const double import_ms = time_ms([&] {
    result = imports::page_tree::import_paths(access, store::ParentRef::space(r.personal_space()), {folder / "in.zip"});
  });
  const double import_cpu_ms = cpu_ms() - cpu_before;
  const double import_peak = peak_mib();
  const double after = rss_mib();
  must(result.has_value() && result->skipped.empty(), "import");
  must(r.page_index().pages().size() >= static_cast<std::size_t>(kPages), "imported pages");
  if (!result->warnings.empty()) std::fprintf(stderr, "import warning: %s\n", result->warnings.front().c_str());

  // The reference, with the page texts made again (they were not held
  // during the import).
  double ref_ms = 0;
  {
    const std::vector<Page> pages = write_archive(folder / "again.zip");
    ref_ms = raw_insert_ms(folder / "raw.db", pages, imports::page_tree::kImportBatchPages);
  }
  const double rate = kPages / (import_ms / 1000.0), ref_rate = kPages / (ref_ms / 1000.0);
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "\"ref_pages_per_s\":%.6g,\"ratio\":%.4g,\"import_ms\":%.6g,\"ref_ms\":%.6g,\"markdown_mb\":%.1f,"
                "\"lock_max_ms\":%.4g,\"lock_steps\":%zu,\"cpu_ms\":%.6g",
                ref_rate, ref_rate / rate, import_ms, ref_ms, static_cast<double>(markdown_bytes) / (1 << 20),
                lock_max_ms, steps, import_cpu_ms);
  print_figure("import_50k_pages_per_s", rate, "pages/s", buf);
  print_memory("import_50k_peak_mb", import_peak, idle);
  print_workspace_size(r, folder / "acct" / "workspace.db", markdown_bytes);

  std::vector<std::string> roots = r.page_index().children(store::ParentRef::space(r.personal_space()));
  reset_peak();
  Result<exports::ExportCounts> counts;
  const double export_ms = time_ms([&] { counts = exports::export_pages(r, roots, true, folder / "out.zip"); });
  const double export_peak = peak_mib();
  must(counts.has_value() && counts->pages >= static_cast<std::size_t>(kPages), "export");
  std::snprintf(buf, sizeof buf, ",\"export_ms\":%.6g,\"pages\":%zu", export_ms, counts->pages);
  print_memory("export_50k_peak_mb", export_peak, idle, buf);

  // Beside the memory after the import, the same workspace opened again
  // as after a restart, its page index loaded: what it keeps by itself.
  opened->reset();
  ::malloc_trim(0);
  auto again = repo::Repo::open(folder / "acct", std::nullopt, std::string("Personal"));
  must(again.has_value() && (*again)->ensure_page_index().has_value(), "reopen");
  std::snprintf(buf, sizeof buf, ",\"reopened_mb\":%.1f", rss_mib());
  print_memory("import_50k_rss_after_mb", after, idle, buf);
  again->reset();
  fs::remove_all(folder);
}
