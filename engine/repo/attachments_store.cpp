// The attachment store: one file per distinct content, named by the
// content's SHA-256, written through a staging file by a second thread while
// the content is read and hashed in 256 KiB pieces; and the attachments of a
// page.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "common/buffer_ring.h"
#include "common/flush_behind.h"
#include "engine/crypto/primitives.h"
#include "engine/repo/attachments.h"
#include "engine/repo/page_view.h"
#include "engine/repo/repo.h"
#include "engine/store/attachments.h"

namespace plumwick::repo {

namespace fs = std::filesystem;

namespace {

// Sixteen pieces of 256 KiB in flight: 4 MiB of memory whatever the size,
// enough for the reading and hashing thread to stay ahead of the writer and
// the MAC threads when they share few cores.
inline constexpr std::size_t kPieceSize = 262'144;
inline constexpr std::size_t kPieces = 16;

Error io_error(std::string_view what, const std::error_code& ec) {
  return Error("io", std::string(what) + ": " + ec.message());
}

// Flushes a file (or a folder's entries) to the disk. A content file is
// trusted by its name alone, so it must never be renamed into place before
// its bytes are durable: after a crash a truncated file would pass for the
// content with that digest.
bool sync_to_disk(const fs::path& path, bool folder) {
  const int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::optional<fs::path> attachment_path(Repo& repo, std::string_view digest) {
  // Digests come from documents other members write: only a well-formed one
  // names a file, and only inside the store.
  std::optional<fs::path> file = store::attachment_file(repo.attachments_dir(), digest);
  if (!file) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(*file, ec)) return std::nullopt;
  return file;
}

Result<fs::path> write_attachment_file(Repo& repo, const fs::path& staged, std::string_view digest) {
  std::optional<fs::path> target = store::attachment_file(repo.attachments_dir(), digest);
  if (!target) return err_code("invalid_digest", fill("resumen no válido: {}", digest));
  std::error_code ec;
  if (fs::is_regular_file(*target, ec)) {
    fs::remove(staged, ec);
    return *target;
  }
  fs::create_directories(repo.attachments_dir(), ec);
  if (ec) return std::unexpected(io_error("no se pudo crear la carpeta de adjuntos", ec));
  if (!sync_to_disk(staged, false)) return err_code("io", "no se pudo escribir el adjunto en el disco");
  fs::rename(staged, *target, ec);
  if (ec) {
    // Another file system (or a rename refused): copy beside the target,
    // flush, rename, then drop the staging file.
    ec.clear();
    const fs::path copy = repo.attachments_dir() / ("att-" + ids::new_uuid() + ".tmp");
    fs::copy_file(staged, copy, fs::copy_options::overwrite_existing, ec);
    if (!ec && !sync_to_disk(copy, false)) ec = std::make_error_code(std::errc::io_error);
    if (!ec) fs::rename(copy, *target, ec);
    if (ec) {
      std::error_code rm;
      fs::remove(copy, rm);
      return std::unexpected(io_error("no se pudo copiar el adjunto", ec));
    }
    fs::remove(staged, ec);
  }
  sync_to_disk(repo.attachments_dir(), true);
  return *target;
}

Result<StoredContent> store_attachment_content(Repo& repo, std::istream& source,
                                               std::span<const ContentSink> also,
                                               std::optional<std::uint64_t> known_size) {
  std::error_code ec;
  fs::create_directories(repo.attachments_dir(), ec);
  if (ec) return std::unexpected(io_error("no se pudo crear la carpeta de adjuntos", ec));
  const fs::path staged = repo.attachments_dir() / ("att-" + ids::new_uuid() + ".tmp");
  crypto::Sha256 md;
  const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return err_code("io", "no se pudo crear el archivo temporal del adjunto");

  // This thread reads and hashes; a second one writes what was read, and
  // has it flushed to the disk behind it every few MiB so the final flush
  // has little left to wait for.
  // Consumer 0 writes; consumer 1 + i feeds `also[i]`.
  // A small file of known size takes no more pieces than it fills: an
  // import stores thousands, and the allocator keeps what they took.
  const std::size_t pieces =
      known_size ? static_cast<std::size_t>(
                       std::clamp<std::uint64_t>((*known_size + kPieceSize - 1) / kPieceSize, 1, kPieces))
           : kPieces;
  BufferRing ring(pieces, kPieceSize, 1 + also.size());
  std::vector<std::thread> sinks;
  std::vector<std::exception_ptr> sink_failures(also.size());
  for (std::size_t i = 0; i < also.size(); ++i)
    sinks.emplace_back([&, i] {
      try {
        while (auto piece = ring.next_full(1 + i)) {
          also[i](*piece);
          ring.release(1 + i);
        }
      } catch (...) {
        sink_failures[i] = std::current_exception();
        ring.stop();
      }
    });
  const auto join_sinks = [&] {
    for (std::thread& t : sinks) t.join();
  };
  bool write_failed = false;
  std::thread writer([&] {
    FlushBehind flusher(fd);  // stopped when this thread ends, before the file closes
    while (auto piece = ring.next_full()) {
      for (std::size_t done = 0; done < piece->size();) {
        const ssize_t n = ::write(fd, piece->data() + done, piece->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          write_failed = true;
          ring.stop();
          return;
        }
        done += static_cast<std::size_t>(n);
      }
      flusher.wrote(piece->size());
      ring.release();
    }
  });
  std::uint64_t size = 0;
  bool read_failed = false;
  try {
    while (auto buffer = ring.next_free()) {
      source.read(reinterpret_cast<char*>(buffer->data()), static_cast<std::streamsize>(buffer->size()));
      const std::streamsize got = source.gcount();
      if (got > 0) {
        md.update(crypto::ByteView(buffer->data(), static_cast<std::size_t>(got)));
        ring.publish(static_cast<std::size_t>(got));
        size += static_cast<std::uint64_t>(got);
      }
      if (source.eof()) break;
      if (!source) {
        read_failed = true;
        break;
      }
    }
  } catch (...) {
    // The writer ends before the exception goes on, and the staging file goes.
    ring.close();
    writer.join();
    join_sinks();
    ::close(fd);
    std::error_code rm;
    fs::remove(staged, rm);
    throw;
  }
  ring.close();
  writer.join();
  join_sinks();
  const bool closed = ::close(fd) == 0;
  if (read_failed || write_failed || !closed) {
    std::error_code rm;
    fs::remove(staged, rm);
    return err_code("io", read_failed ? "no se pudo leer el adjunto" : "no se pudo escribir el adjunto");
  }
  for (const std::exception_ptr& failed : sink_failures)
    if (failed) {
      std::error_code rm;
      fs::remove(staged, rm);
      std::rethrow_exception(failed);
    }
  StoredContent stored{crypto::to_hex(md.finish()), static_cast<std::int64_t>(size)};
  PW_TRY(write_attachment_file(repo, staged, stored.sha256));
  return stored;
}

Result<std::pair<std::string, AttachmentMeta>> add_attachment(Repo& repo, const std::string& page_id,
                                                                    const std::string& name, const std::string& mime,
                                                                    std::istream& source,
                                                                    std::optional<std::int64_t> w,
                                                                    std::optional<std::int64_t> h,
                                                                    std::span<const ContentSink> also) {
  // Refused before anything is stored: no content file without a record.
  PW_TRY(repo.require_page_write(page_id));
  const StoredContent stored = PW_TRY(store_attachment_content(repo, source, also));
  AttachmentMeta rec;
  rec.name = name;
  rec.mime = mime;
  rec.size = stored.size;
  rec.sha256 = stored.sha256;
  rec.w = w;
  rec.h = h;
  rec.created = std::max<std::int64_t>(0, repo.now_ms());
  const std::string id = ids::new_uuid();
  PW_TRY(repo.edit(page_id, EditOptions::on_page(), [&](Editor& e) { e.push_op(Path{"att", id}, json::Value(path::attachment_meta(rec))); }));
  return std::pair{id, rec};
}

std::vector<AttachmentSummary> attachment_summaries(Repo& repo, const std::string& page_id,
                                                          const std::map<std::string, AttachmentMeta>& atts) {
  std::vector<AttachmentSummary> out;
  out.reserve(atts.size());
  for (const auto& [id, r] : atts) {
    AttachmentSummary s;
    s.w = r.w;
    s.h = r.h;
    s.id = id;
    s.page = page_id;
    s.name = r.name;
    s.mime = r.mime;
    s.sha256 = r.sha256;
    s.size = r.size;
    s.local = attachment_path(repo, r.sha256).has_value();
    s.in_drive = r.store == "drive" && r.drive_file_id;
    s.known_store = !r.store || s.in_drive;
    s.uploaded = r.blob.has_value();
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<AttachmentSummary> page_attachments(Repo& repo, const std::string& page_id) {
  const DocState* state = repo.load_doc_state(page_id);
  if (!state || !state->page()) return {};
  return attachment_summaries(repo, page_id, state->page()->atts);
}

Result<void> update_attachment_props(Repo& repo, const std::string& page_id, const std::string& att_id,
                                           const std::string& blob_id, const std::string& blob_key,
                                           std::int64_t chunks) {
  const DocState* state = repo.load_doc_state(page_id);
  if (!state) return {};
  const json::Value* raw = state->value_at(Path{"att", att_id});
  if (!raw || !attachment_record(*raw)) return {};
  const json::Object& current = *raw->as_object();
  const auto text_is = [&](std::string_view k, const std::string& v) {
    const json::Value* x = current.find(k);
    return x && x->as_string() == std::optional<std::string_view>(v);
  };
  const json::Value* c = current.find("chunks");
  if (text_is("blob", blob_id) && text_is("key", blob_key) && c && c->as_i64() == chunks && !current.contains("store") &&
      !current.contains("driveFileId"))
    return {};
  json::Object next = current;
  next.insert("blob", json::Value(blob_id));
  next.insert("key", json::Value(blob_key));
  next.insert("chunks", json::Value(chunks));
  next.remove("store");
  next.remove("driveFileId");
  return repo.edit(page_id, {}, [&](Editor& e) {
    e.begin_edit([&] { e.push_op(Path{"att", att_id}, json::Value(std::move(next))); });
  });
}

}  // namespace plumwick::repo
