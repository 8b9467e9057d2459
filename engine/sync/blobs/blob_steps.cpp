/*
 * Each step takes what it needs from the context, hands it to the matching blob coroutine and
 * awaits it. Only the upload passes its result on, so an upload error reaches the pass; the other
 * two steps report success once their coroutine returns.
 */
#include "engine/sync/blobs/blob_steps.h"

#include <chrono>

#include "common/clock.h"
#include "engine/sync/blobs/attachment_download.h"
#include "engine/sync/blobs/attachment_upload.h"
#include "engine/sync/blobs/blob_refs.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/pass_record.h"
#include "engine/sync/keys/account_keys.h"

namespace plumwick::sync {

namespace {

}  // namespace

Step<void> upload_attachments(SyncContext& ctx, PassRecord& record) {
  const KeyCache& keys = account_keys(ctx).cache();
  // The MACs worked out ahead are lent as a plain pointer, which may be null; the upload then
  // reads the files for them.
  auto uploading = upload_pending_attachments(*ctx.account, keys, &record.uploads, ctx.macs_ahead.get());
  co_return co_await std::move(uploading);
}

Step<void> push_blob_refs(SyncContext& ctx, PassRecord&, const SpaceList& spaces) {
  std::vector<BlobRefSpace> list;
  for (const SpaceRow& s : spaces) list.push_back({s.id, s.role});
  auto pushing = push_space_blob_refs(*ctx.account, std::move(list), [] { return wall_ms(); });
  co_await std::move(pushing);
  co_return SyncResult<void>{};
}

Step<void> download_attachments(SyncContext& ctx, PassRecord& record) {
  const KeyCache& keys = account_keys(ctx).cache();
  auto downloading = download_missing_attachments(*ctx.account, keys, ctx.auto_download_limit, &record.downloads);
  co_await std::move(downloading);
  co_return SyncResult<void>{};
}

}  // namespace plumwick::sync
