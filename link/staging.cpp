#include "link/staging.h"

#include "link/manifest.h"

namespace plumwick::link {

namespace fs = std::filesystem;

LinkResult<fs::path> staging_dir() {
  auto base = link_dir();
  if (!base) return fail(LinkError::io("sin carpeta de datos"));
  fs::path dir = *base / "link";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(LinkError::from_io(ec));
  return dir;
}

void clean_staging(std::chrono::nanoseconds max_age) {
  auto dir = staging_dir();
  if (!dir) return;
  const auto now = fs::file_time_type::clock::now();
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::error_code e;
    const auto written = it->last_write_time(e);
    if (e || written > now || now - written <= max_age) continue;
    const fs::path& path = it->path();
    // A real folder goes with its content; remove_all never follows the
    // links it meets. A link, even to a folder, goes alone.
    const auto status = fs::symlink_status(path, e);
    if (!e && fs::is_directory(status)) fs::remove_all(path, e);
    else fs::remove(path, e);
  }
}

}  // namespace plumwick::link
