// A page's uploaded attachments carried into another space before the
// page moves there: each one's bytes (the local file, else downloaded from
// the source space) uploaded into the target space. An attachment with a
// key of its own keeps its blob id and key; one sealed with its space's
// keys ("legacy") gets a new blob id and key from the target space's
// newest keys, recorded on the page. What was carried before a failure
// stays carried.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/crypto/secret.h"
#include "engine/store/attachments.h"
#include "engine/store/spaces.h"
#include "engine/sync/base/steps.h"

namespace plumwick::sync::team {

// A move waiting for the server: the document, the space the server holds
// it in, the space it belongs to now.
using PendingMove = store::MovedDoc;

Step<void> carry_page_attachments(SyncContext& ctx, PendingMove move);
// The attachment's local file, else the file downloaded from `space`; none
// when it cannot be had (never uploaded, or kept outside the sync server).
Step<std::optional<std::filesystem::path>> attachment_source_file(SyncContext& ctx, std::string space,
                                                                  store::AttachmentSyncRow record);
// The page's attachment rows.
std::vector<store::AttachmentSyncRow> attachments_of_page(SyncContext& ctx, const std::string& page);
// An attachment sealed with its space's keys ("legacy") uploaded from
// `file` as a blob of `space` with an id and key of its own (MACs under the
// space's newest keys), recorded on its page.
Step<void> rekey_legacy_attachment(SyncContext& ctx, std::string space, store::AttachmentSyncRow record,
                                   std::filesystem::path file);
// The file uploaded as blob `blob_id` of `space`; the number of chunks.
Step<std::int64_t> upload_attachment_to(SyncContext& ctx, std::string space, crypto::Key32 key, std::string blob_id,
                                        std::filesystem::path file);

}  // namespace plumwick::sync::team
