/*
 * Exports a page in two steps, a write under a temporary name and then a rename to the name made
 * from the title. An attachment folder, if the export made one, follows the page file under the
 * matching name.
 */
#include "desktop/link/link_out.h"

#include <atomic>
#include <system_error>
#include <unistd.h>

#include "engine/export/export.h"
#include "engine/export/names.h"

namespace plumwick::desktop {

namespace fs = std::filesystem;

std::string link_out_name(std::string_view title) { return exports::sanitize_file_name(title, "page") + ".md"; }

Result<fs::path> export_to_link_out(repo::Repo& repo, const fs::path& data_dir, const std::string& page_id,
                                    std::string_view title) {
  static std::atomic<std::uint64_t> serial{0};
  const fs::path folder = data_dir / "link-out";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err(ec.message());
  const fs::path target = folder / link_out_name(title);
  // The process id keeps two processes apart and the serial keeps two exports of one process
  // apart, as in ".export-4120-1".
  const std::string stem = ".export-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
  const fs::path temp = folder / (stem + ".md");
  auto written = exports::export_page_markdown(repo, page_id, temp);
  if (!written) {
    fs::remove(temp, ec);
    fs::remove_all(folder / stem, ec);
    return std::unexpected(written.error());
  }
  fs::rename(temp, target, ec);
  if (ec) {
    const std::string text = ec.message();
    fs::remove(temp, ec);
    return err(text);
  }
  // Attachments land beside the page in a folder named like its file.
  const fs::path files = folder / stem;
  if (fs::exists(files, ec)) {
    // For "Plan.md" the folder ".export-4120-1" becomes "Plan". The earlier folder goes first,
    // because a rename does not replace a directory that has content.
    const fs::path named = folder / target.stem();
    fs::remove_all(named, ec);
    fs::rename(files, named, ec);
  }
  return target;
}

}  // namespace plumwick::desktop
