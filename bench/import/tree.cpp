// Import figures on a generated export folder: import_5000_pages (5,000
// Markdown pages in 50 folders with 20,000 links and 2,000 attachments, with
// the peak memory) and import_scaling (10,000 pages over 5,000). The
// reference of each is the repository creating the same page records
// directly, so the ratio is what reading and converting the files adds.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/figure.h"
#include "engine/import/files.h"
#include "engine/repo/repo.h"

using namespace plumwick;
using plumwick::bench::must;
using plumwick::bench::print_figure;
using plumwick::bench::time_ms;

namespace {

namespace fs = std::filesystem;

// Unlike a mere path, the folder exists and is empty on return. run() uses a different `what` for
// each of its folders, so they never overlap.
fs::path temp_folder(const std::string& what) {
  auto p = fs::temp_directory_path() / ("plumwick-bench-import-" + what + "-" + std::to_string(::getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// `pages` pages, four links each, an attachment on every `pages / 2000`th.
void write_export(const fs::path& root, int pages) {
  const int folders = 50;
  // 5,000 pages give 2, so 2,500 pictures; 10,000 give 5, so 2,000. Below 2,000 pages the division
  // yields 0, and max keeps `i % every` from dividing by zero.
  const int every = std::max(1, pages / 2000);
  const std::string png = "\x89PNG\r\n\x1a\n" + std::string(1024, 'x');
  for (int i = 0; i < pages; ++i) {
    const int f = i % folders;
    const fs::path dir = root / ("Folder " + std::to_string(f));
    fs::create_directories(dir / "img");
    std::string text = "# Page " + std::to_string(i) + "\n\nSome text about page " + std::to_string(i) + ".\n\n";
    for (int k = 1; k <= 4; ++k) {
      // The modulo keeps each target among the generated pages. With 5,000 pages, i = 3 and k = 2
      // give 21 + 262 = 283, which lies in folder 283 % 50 = 33. Spaces are written as %20 in the
      // link but stay plain in the file name.
      const int j = (i * 7 + k * 131) % pages;
      text += "- see [page " + std::to_string(j) + "](../Folder%20" + std::to_string(j % folders) + "/Page%20" +
              std::to_string(j) + ".md)\n";
    }
    if (i % every == 0) {
      const std::string pic = "pic " + std::to_string(i) + ".png";
      // The temporary stream closes at the end of the statement, so the file is complete before
      // the import reads it.
      std::ofstream(dir / "img" / pic, std::ios::binary) << png;
      text += "\n![pic](img/pic%20" + std::to_string(i) + ".png)\n";
    }
    std::ofstream(dir / ("Page " + std::to_string(i) + ".md"), std::ios::binary) << text;
  }
}

struct Figures {
  double import_ms = 0;
  double ref_ms = 0;
  std::size_t pages = 0;
};

// Imports the generated folder into one repository, reads the resulting pages back untimed, then
// creates those records in a second, empty one as the reference. Both timings thus end with the
// same page contents stored.
Figures run(int pages) {
  const fs::path input = temp_folder("in");
  write_export(input, pages);
  Figures out;
  // Outlives the first block, since the reference is fed from it after that repository is closed.
  std::vector<repo::PageRecord> records;
  {
    const fs::path ws = temp_folder("ws");
    auto r = repo::Repo::open(ws, std::nullopt, std::string("Personal"));
    must(bool(r), "open");
    const store::ParentRef parent = store::ParentRef::space((*r)->personal_space());
    Result<imports::page_tree::ImportResult> result;
    out.import_ms = time_ms([&] { result = imports::page_tree::import_paths(**r, parent, {input}); });
    // A warning counts as a failure, so a figure is never taken from an import that reported a
    // problem.
    must(bool(result) && result->warnings.empty(), "import");
    for (const std::string& id : result->pages) {
      auto rec = (*r)->page_blocks(id, true);
      must(bool(rec), "read back");
      records.push_back(std::move(*rec));
    }
    fs::remove_all(ws);
  }
  {
    const fs::path ws = temp_folder("ref");
    auto r = repo::Repo::open(ws, std::nullopt, std::string("Personal"));
    must(bool(r), "open");
    const store::ParentRef parent = store::ParentRef::space((*r)->personal_space());
    out.ref_ms = time_ms([&] {
      for (repo::PageRecord& rec : records) {
        // The id belongs to a page of the first repository, so the record goes in without one. All
        // records are created directly under the space, wherever the import had placed them.
        rec.id.reset();
        must(bool((*r)->create_page_from_record(parent, rec, false)), "create");
      }
    });
    fs::remove_all(ws);
  }
  out.pages = static_cast<std::size_t>(pages);
  fs::remove_all(input);
  return out;
}

}  // namespace

// import_5000_pages and import_scaling (called by main.cpp).
void tree_figures() {
  // The order matters: ru_maxrss is the highest value of the whole process and never falls, so it
  // is read before the larger run. Linux gives it in KiB, hence the division: 204,800 becomes 200
  // MiB.
  const Figures five = run(5000);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  char extra[160];
  std::snprintf(extra, sizeof extra, "\"ref_ms\":%.1f,\"ratio\":%.3f,\"peak_mib\":%.1f", five.ref_ms,
                five.import_ms / five.ref_ms, peak_mib);
  print_figure("import_5000_pages", five.import_ms, "ms", extra);

  const Figures ten = run(10000);
  // Time growth for twice the pages, where 2 means linear. If the import grows 2.1 times and the
  // reference 2.0 times, the printed ratio is 1.05.
  const double scaling = ten.import_ms / five.import_ms;
  const double ref_scaling = ten.ref_ms / five.ref_ms;
  std::snprintf(extra, sizeof extra, "\"ref\":%.3f,\"ratio\":%.3f,\"ms_5000\":%.1f,\"ms_10000\":%.1f", ref_scaling,
                scaling / ref_scaling, five.import_ms, ten.import_ms);
  print_figure("import_scaling", scaling, "x", extra);
}
