// Attachment download: a blob recorded on a page is fetched four chunks at
// a time, every chunk opened, the content hashed in order and written to a
// part file in the account's "tmp" folder; the file moves into
// "attachments" under its digest only once the digest matched. A failed
// download leaves nothing behind.
//
// The record comes from a page document that another device wrote: its
// digest, blob id and chunk count are checked before any of them becomes a
// file name or a request path, and each chunk's answer is bounded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "engine/store/attachments.h"
#include "engine/sync/base/blob_counts.h"
#include "engine/sync/base/sync_error.h"

namespace plumwick::account {
class SyncAccount;
}

namespace plumwick::sync {

class KeyCache;
struct SyncContext;

using FetchedFile = std::optional<std::filesystem::path>;

// Downloads, checks and places one attachment. Nothing (and no request)
// for a record without blob id or key text, or kept in a store of its own.
// `space` replaces the record's space in the key lookup and the address.
boost::asio::awaitable<transport::SyncResult<FetchedFile>> fetch_attachment_blob(
    account::SyncAccount& account, const KeyCache& keys, store::AttachmentSyncRow record,
    std::optional<std::string> space = std::nullopt);

// The on-demand entry: the attachment's file, downloaded when missing;
// nothing when the page has no such attachment. No size limit.
boost::asio::awaitable<transport::SyncResult<FetchedFile>> download_attachment_blob(account::SyncAccount& account,
                                                                                    const KeyCache& keys,
                                                                                    std::string page_id,
                                                                                    std::string att_id);

// The same for a caller outside the pass (a command, the attachment
// scheme), with the account's key cache.
boost::asio::awaitable<transport::SyncResult<FetchedFile>> download_attachment_file(
    std::shared_ptr<SyncContext> ctx, std::string page_id, std::string att_id);

// The pass's downloads: every missing attachment of at most `limit` bytes,
// one at a time; failures are logged and never end the pass.
boost::asio::awaitable<void> download_missing_attachments(account::SyncAccount& account, const KeyCache& keys,
                                                          std::int64_t limit, DownloadCounts* counts = nullptr);

}  // namespace plumwick::sync
