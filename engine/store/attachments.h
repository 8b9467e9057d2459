// Attachment rows as the sync side reads them: what to upload (no server blob
// yet, local file present), what to download (blob on the server, file
// missing), and single lookups, each with the space of its page.
//
// A row's digest names its file in the attachments folder only when it is
// exactly 64 lowercase hexadecimal characters: documents come from other
// members, and any other text ("../../x") is left out of every list so it
// can never read, upload or replace a file outside that folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/store/page_index.h"
#include "engine/store/sqlite.h"

namespace plumwick::store {

struct AttachmentSyncRow {
  std::string space_id;
  std::string page_id;
  std::string id;
  std::string sha256;
  std::int64_t size = 0;
  std::optional<std::string> blob_id;
  std::optional<std::string> blob_key;
  std::int64_t chunks = 1;
  std::optional<std::string> store;
  std::optional<std::string> drive_id;
};

enum class AttachmentFilter : std::uint8_t { all, without_blob, with_blob };

// Exactly 64 characters of "0"-"9" and "a"-"f".
bool is_sha256_hex(std::string_view digest);
// The local file of an attachment digest; none for a digest that is not a
// valid SHA-256 hex text.
std::optional<std::filesystem::path> attachment_file(const std::filesystem::path& attachments_dir,
                                                     std::string_view digest);

// The caller has loaded the page index. A page's space comes from the index,
// else from its `doc` row; attachments of pages neither knows are left out.
std::vector<AttachmentSyncRow> attachments_to_sync(Db& db, RepoIndex& index, AttachmentFilter filter);
std::vector<AttachmentSyncRow> attachments_to_upload(Db& db, RepoIndex& index,
                                                     const std::filesystem::path& attachments_dir);
std::vector<AttachmentSyncRow> attachments_to_download(Db& db, RepoIndex& index,
                                                       const std::filesystem::path& attachments_dir);
std::optional<AttachmentSyncRow> attachment_sync_row(Db& db, RepoIndex& index, std::string_view page_id,
                                                     std::string_view id);

}  // namespace plumwick::store
