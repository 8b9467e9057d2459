/*
 * Writes a zip archive through one minizip handle that a ZipWriter owns alone. Call create, then
 * add for each entry, then finish; a null handle means closed, and add and finish then return an
 * error. The destructor closes an unfinished archive but drops the result, so only finish reports
 * a failed close.
 */
#include "engine/export/zip_writer.h"

#include <minizip/zip.h>

#include <utility>

namespace plumwick::exports {

namespace {
// Unix "made by", so that the external attributes carry the permissions.
constexpr uLong kMadeByUnix = 3 << 8 | 20;
constexpr uLong kUtf8Names = 1 << 11;
// The Unix mode sits in the upper 16 bits of the external attributes.
constexpr uLong kRegularFile644 = 0100644u << 16;
}  // namespace

Result<ZipWriter> ZipWriter::create(const std::filesystem::path& path) {
  ZipWriter w;
  w.zip_ = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!w.zip_) return err(path.string() + ": no se puede crear el archivo");
  return w;
}

ZipWriter::ZipWriter(ZipWriter&& o) noexcept : zip_(std::exchange(o.zip_, nullptr)) {}
ZipWriter& ZipWriter::operator=(ZipWriter&& o) noexcept {
  // Swapping hands the old archive to o, whose destructor closes it.
  std::swap(zip_, o.zip_);
  return *this;
}
ZipWriter::~ZipWriter() {
  if (zip_) zipClose(zip_, nullptr);
}

Result<void> ZipWriter::add(std::string_view name, std::span<const std::uint8_t> bytes) {
  if (!zip_) return err("archivo zip cerrado");
  zip_fileinfo info{};
  // The month stays 0, January, so entries are all dated 1 January 1980 and the clock does not
  // affect the output.
  info.tmz_date.tm_year = 1980;
  info.tmz_date.tm_mday = 1;
  info.external_fa = kRegularFile644;
  const std::string n(name);
  if (zipOpenNewFileInZip4_64(zip_, n.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0, -MAX_WBITS,
                              DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix, kUtf8Names,
                              bytes.size() >= 0xffffffffu) != ZIP_OK)
    return err("no se puede escribir en el archivo zip: " + n);
  // Written in pieces that fit the library's 32-bit lengths.
  constexpr std::size_t kPiece = 1 << 20;
  // Empty input skips the loop and leaves an empty entry; 2.5 MiB goes out as 1, 1 and 0.5 MiB.
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::size_t len = std::min(kPiece, bytes.size() - at);
    if (zipWriteInFileInZip(zip_, bytes.data() + at, static_cast<unsigned>(len)) != ZIP_OK) {
      zipCloseFileInZip(zip_);
      return err("no se puede escribir en el archivo zip: " + n);
    }
  }
  if (zipCloseFileInZip(zip_) != ZIP_OK) return err("no se puede escribir en el archivo zip: " + n);
  return {};
}

Result<void> ZipWriter::add(std::string_view name, std::string_view text) {
  return add(name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<void> ZipWriter::finish() {
  if (!zip_) return err("archivo zip cerrado");
  // Cleared before closing, so the destructor cannot close the handle again even when this fails.
  const int r = zipClose(std::exchange(zip_, nullptr), nullptr);
  if (r != ZIP_OK) return err("no se puede cerrar el archivo zip");
  return {};
}

}  // namespace plumwick::exports
