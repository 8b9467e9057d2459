// Attachment upload: every attachment without a blob on the server becomes
// an encrypted blob of 4 MiB chunks in its page's space. Id and key are
// MACs of the content under the space's newest keys, so identical content
// in one space is one blob; each chunk is asked for (HEAD) before it is
// sent (PUT), so an interrupted upload resumes where it stopped. Four
// chunks are sent at once and the next two asked for and sealed meanwhile,
// each read from the file at its offset. A full server quota is logged and
// the attachment waits for a later pass.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "engine/crypto/secret.h"
#include "engine/repo/attachments.h"
#include "engine/sync/base/blob_counts.h"
#include "engine/sync/base/sync_error.h"

namespace plumwick::account {
class SyncAccount;
}

namespace plumwick::sync {

class KeyCache;
class MacsAhead;
struct SyncContext;

// Sends the file as the blob `blob_id` of the space; the chunk count. The
// bearer token is taken once.
boost::asio::awaitable<transport::SyncResult<std::int64_t>> upload_attachment_blob(
    account::SyncAccount& account, std::string space, crypto::Key32 key, std::string blob_id,
    std::filesystem::path file, UploadCounts* counts = nullptr);

// Uploads every attachment that has a file and no blob yet, in row order,
// and records blob id, key text and chunk count on its page. Attachments
// marked "legacy", of unknown spaces, of spaces where the account may not
// edit, without their file or without a space key are skipped. Blob MACs
// found in `ahead` for the content and the space's newest keys are used
// instead of reading the file for them.
boost::asio::awaitable<transport::SyncResult<void>> upload_pending_attachments(account::SyncAccount& account,
                                                                               const KeyCache& keys,
                                                                               UploadCounts* counts = nullptr,
                                                                               MacsAhead* ahead = nullptr);

// The blob MACs of an attachment of the page, worked out while its content
// is stored: `sinks` go to repo::add_attachment, and `stored` with the
// content's digest once it is stored keeps them in the context's
// MacsAhead. Nothing where the upload would skip the attachment (a space
// unknown here, without a key, or where the account may not edit).
struct MacsWhileStored {
  std::vector<repo::ContentSink> sinks;
  std::function<void(const std::string& sha256)> stored;
};
std::optional<MacsWhileStored> macs_while_stored(SyncContext& ctx, const std::string& page_id);

}  // namespace plumwick::sync
