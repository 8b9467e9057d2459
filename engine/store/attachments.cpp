/*
 * Builds the sync lists in two stages: attachments_to_sync picks rows by whether they have a
 * server blob and adds the space of each page, then the upload and download lists drop rows by
 * whether the local file exists. Paths are built in attachment_file alone, which refuses a digest
 * that is_sha256_hex does not accept. The database and the folder are only read here.
 */
#include "engine/store/attachments.h"

#include <system_error>

#include "engine/store/sync_rows.h"

namespace plumwick::store {

bool is_sha256_hex(std::string_view digest) {
  if (digest.size() != 64) return false;
  // Uppercase is refused as well: "AB" followed by 62 digits is hexadecimal but gives false, so a
  // digest has one spelling and one file name.
  for (char c : digest)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<std::filesystem::path> attachment_file(const std::filesystem::path& attachments_dir,
                                                     std::string_view digest) {
  if (!is_sha256_hex(digest)) return std::nullopt;
  return attachments_dir / std::string(digest);
}

std::vector<AttachmentSyncRow> attachments_to_sync(Db& db, RepoIndex& index, AttachmentFilter filter) {
  // The filter picks one of three fixed statements; nothing from outside is
  // ever appended to SQL.
  std::string_view sql;
  switch (filter) {
    case AttachmentFilter::without_blob:
      sql = "SELECT page_id, id, sha256, size, blob_id, blob_key, chunks, store, drive_id FROM attachment WHERE "
            "blob_id IS NULL";
      break;
    case AttachmentFilter::with_blob:
      sql = "SELECT page_id, id, sha256, size, blob_id, blob_key, chunks, store, drive_id FROM attachment WHERE "
            "blob_id IS NOT NULL";
      break;
    case AttachmentFilter::all:
      sql = "SELECT page_id, id, sha256, size, blob_id, blob_key, chunks, store, drive_id FROM attachment ";
      break;
  }
  std::vector<AttachmentSyncRow> out;
  auto q = db.prepare(sql);
  if (!q) return out;
  while (true) {
    auto has = q->step();
    // A failed step ends the list just as the last row does, so the caller gets the rows read so
    // far and no error.
    if (!has || !*has) break;
    Row r = q->row();
    AttachmentSyncRow a;
    a.page_id = r.text(0);
    a.id = r.text(1);
    a.sha256 = r.text(2);
    a.size = r.integer(3);
    a.blob_id = r.opt_text(4);
    a.blob_key = r.opt_text(5);
    std::optional<std::int64_t> chunks = r.opt_integer(6);
    a.store = r.opt_text(7);
    a.drive_id = r.opt_text(8);
    // The column reads above are checked together here, before any value is used. A row that fails
    // is skipped and the next one is still read.
    if (!r.ok() || !is_sha256_hex(a.sha256)) continue;
    // A null chunk count becomes 1.
    a.chunks = chunks.value_or(1);
    if (const PageRow* page = index.row(a.page_id)) {
      a.space_id = page->space_id;
    } else if (auto meta = doc_meta(db, a.page_id)) {
      a.space_id = meta->space_id;
    } else {
      continue;
    }
    out.push_back(std::move(a));
  }
  return out;
}

namespace {

bool is_regular_file(const std::filesystem::path& dir, const std::string& digest) {
  std::error_code ec;
  // The error code overload keeps file system failures from throwing. A path that cannot be
  // examined counts as no file: the upload list drops it, the download list keeps it.
  auto path = attachment_file(dir, digest);
  return path && std::filesystem::is_regular_file(*path, ec) && !ec;
}

}  // namespace

std::vector<AttachmentSyncRow> attachments_to_upload(Db& db, RepoIndex& index,
                                                     const std::filesystem::path& attachments_dir) {
  auto rows = attachments_to_sync(db, index, AttachmentFilter::without_blob);
  std::erase_if(rows, [&](const AttachmentSyncRow& a) { return !is_regular_file(attachments_dir, a.sha256); });
  return rows;
}

std::vector<AttachmentSyncRow> attachments_to_download(Db& db, RepoIndex& index,
                                                       const std::filesystem::path& attachments_dir) {
  auto rows = attachments_to_sync(db, index, AttachmentFilter::with_blob);
  std::erase_if(rows, [&](const AttachmentSyncRow& a) { return is_regular_file(attachments_dir, a.sha256); });
  return rows;
}

std::optional<AttachmentSyncRow> attachment_sync_row(Db& db, RepoIndex& index, std::string_view page_id,
                                                     std::string_view id) {
  // Reads the whole table for one row, so the digest and space rules of the lists hold for a
  // single lookup too.
  for (auto& a : attachments_to_sync(db, index, AttachmentFilter::all))
    if (a.page_id == page_id && a.id == id) return std::move(a);
  return std::nullopt;
}

}  // namespace plumwick::store
