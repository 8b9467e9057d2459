/*
 * Resolves a handed-over path to its real location and reads the bytes only when that location
 * lies below the request's own staging folder. Two checks narrow it down: the message id must name
 * a folder below the staging root, then the file must lie below that folder. A failure in either
 * step gives the same denied error, so the answer does not tell a missing file from one that lies
 * elsewhere.
 */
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
  // Comparing whole components keeps "/s/ab" from counting as inside "/s/a", which a plain text
  // prefix test would accept.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return i != inner.end();
}

// A separator or dots could make the id name another level, as "../x" does; an id such as "a.b" is
// refused too.
bool plain_id(std::string_view id) {
  return !id.empty() && id.find_first_of("\\./") == std::string_view::npos;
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
  // Checked before the read, so that a file over the limit is not loaded into memory first.
  if (size > link::kMaxAttachmentBytes) return link::fail(link::LinkError::too_big(size));
  std::ifstream in(file, std::ios::binary);
  if (!in) return link::fail(link::LinkError::io("no se puede leer " + file.filename().string()));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching the end sets the eof state, not the bad one, so a complete read passes here.
  if (in.bad()) return link::fail(link::LinkError::io("no se puede leer " + file.filename().string()));
  return bytes;
}

}  // namespace plumwick::desktop
