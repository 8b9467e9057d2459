#include "desktop/link/staged_files.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "link/payload.h"
#include "link/staging.h"

namespace plumwick::desktop {

namespace fs = std::filesystem;

namespace {

// Whether `inner` lies below `outer`, component by component (both
// canonical), and is not `outer` itself.
bool strictly_inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return i != inner.end();
}

bool plain_id(std::string_view id) {
  return !id.empty() && id.find_first_of("\\./") == std::string_view::npos;
}

// 1 to 255 bytes, not "." or "..", no "/", "\\" or control character.
bool plain_file_name(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
    if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F) return false;
  }
  return true;
}

}  // namespace

link::LinkResult<std::vector<std::uint8_t>> read_request_attachment(std::string_view message_id,
                                                                    std::string_view path) {
  const link::LinkError outside = link::LinkError::with_text(link::LinkError::Kind::denied,
                                                             "el adjunto no está en la carpeta de paso");
  auto root = link::staging_dir();
  if (!root) return link::fail(outside);
  if (!plain_id(message_id)) return link::fail(outside);
  std::error_code ec;
  const fs::path base = fs::canonical(*root, ec);
  if (ec) return link::fail(outside);
  const fs::path folder = fs::canonical(base / std::string(message_id), ec);
  if (ec || !strictly_inside(folder, base)) return link::fail(outside);
  const fs::path file = fs::canonical(fs::path(std::string(path)), ec);
  if (ec || !strictly_inside(file, folder)) return link::fail(outside);
  const auto size = fs::file_size(file, ec);
  if (ec) return link::fail(link::LinkError::from_io(ec));
  if (size > link::kMaxAttachmentBytes) return link::fail(link::LinkError::too_big(size));
  std::ifstream in(file, std::ios::binary);
  if (!in) return link::fail(link::LinkError::io("no se puede leer " + file.filename().string()));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return link::fail(link::LinkError::io("no se puede leer " + file.filename().string()));
  return bytes;
}

link::LinkResult<fs::path> stage_bytes(std::string_view message_id, std::string_view name, std::string_view content) {
  const link::LinkError bad_name = link::bad_payload("nombre no válido");
  if (!plain_file_name(name) || !plain_id(message_id)) return link::fail(bad_name);
  if (content.size() > link::kMaxAttachmentBytes) return link::fail(link::LinkError::too_big(content.size()));
  auto root = link::staging_dir();
  if (!root) return link::fail(root.error());
  const fs::path folder = *root / std::string(message_id);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return link::fail(link::LinkError::from_io(ec));
  const fs::path file = folder / std::string(name);
  fs::remove(file, ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) return link::fail(link::LinkError::io("no se puede escribir " + std::string(name)));
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ec);
  return file;
}

}  // namespace plumwick::desktop
