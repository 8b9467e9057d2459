/*
 * Hands files between applications through one shared folder. stage_file and write_link_file build
 * a path under staging_dir and write it with write_private_file. take_link_file and
 * attachment_in_staging go the other way: in_staging must accept the path first, then the size is
 * checked, and only then does read_all load the content. A link file is consumed by reading, an
 * attachment stays, and clean_staging later removes what has grown old.
 */
#include "link/staging.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "link/manifest.h"
#include "link/payload.h"
#include "link/private_file.h"

namespace plumwick::link {

namespace fs = std::filesystem;

LinkResult<fs::path> staging_dir() {
  auto base = link_dir();
  if (!base) return fail(LinkError::io("sin carpeta de datos"));
  fs::path dir = *base / "link";
  std::error_code ec;
  // create_directories returns true only when it made a folder, so an existing one keeps its mode;
  // on failure it returns false and leaves the reason in `ec`.
  if (fs::create_directories(dir, ec)) fs::permissions(dir, fs::perms::owner_all, ec);
  if (ec) return fail(LinkError::from_io(ec));
  return dir;
}
namespace {

LinkError bad_name() { return LinkError::bad_payload("nombre no válido"); }

LinkResult<std::string> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(LinkError::from_errno());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(LinkError::from_errno());
  return text;
}

}  // namespace

bool in_staging(const fs::path& path) {
  auto dir = staging_dir();
  if (!dir) return false;
  std::error_code ec;
  const fs::path root = fs::canonical(*dir, ec);
  if (ec) return false;
  const fs::path target = fs::canonical(path, ec);
  if (ec) return false;
  // The walk compares whole components, not text: with root /d/link, /d/link2/a differs at the
  // second name, while /d/link/a passes. Running out of root with nothing left in the target means
  // the folder itself, which is refused.
  auto r = root.begin();
  auto t = target.begin();
  for (; r != root.end(); ++r, ++t)
    if (t == target.end() || *r != *t) return false;
  return t != target.end();
}

LinkResult<fs::path> stage_file(std::string_view message_id, std::string_view name, std::string_view content) {
  if (!is_valid_file_name(name)) return fail(bad_name());
  // Without dots or separators an ID is a single folder name; it can neither climb with ".." nor
  // equal another message's "ID.json".
  if (message_id.empty() || message_id.find_first_of("\\./") != std::string_view::npos) return fail(bad_name());
  if (content.size() > kMaxStagedBytes) return fail(LinkError::too_big(content.size()));
  fs::path folder = PW_TRY(staging_dir()) / std::string(message_id);
  std::error_code ec;
  if (fs::create_directories(folder, ec)) fs::permissions(folder, fs::perms::owner_all, ec);
  if (ec) return fail(LinkError::from_io(ec));
  fs::path path = folder / std::string(name);
  PW_TRY(write_private_file(path, content));
  return path;
}

LinkResult<fs::path> write_link_file(const Message& message) {
  fs::path path = PW_TRY(staging_dir()) / (message.id + ".json");
  PW_TRY(write_private_file(path, message.to_json()));
  return path;
}

LinkResult<Message> take_link_file(const fs::path& path) {
  if (!in_staging(path)) return fail(LinkError::denied("--link fuera de la carpeta de paso"));
  std::error_code ec;
  // A file too large for a message is not read into memory at all.
  if (const auto size = fs::file_size(path, ec); !ec && size > kMaxLine) {
    fs::remove(path, ec);
    return fail(LinkError::too_big(size));
  }
  std::string text = PW_TRY(read_all(path));
  // Removal comes before parsing, so a message that from_json refuses is gone too.
  fs::remove(path, ec);
  return Message::from_json(text);
}

LinkResult<std::string> attachment_in_staging(const fs::path& path) {
  if (!in_staging(path)) return fail(LinkError::denied("el adjunto no está en la carpeta de paso"));
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return fail(LinkError::from_io(ec));
  if (size > kMaxStagedBytes) return fail(LinkError::too_big(size));
  return read_all(path);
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
    // Errors of one entry go to `e`, since a failure left in `ec` would end the loop for the rest.
    std::error_code e;
    const auto written = it->last_write_time(e);
    // With a limit of 24 hours, an entry 25 hours old goes and one of exactly 24 hours stays.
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
