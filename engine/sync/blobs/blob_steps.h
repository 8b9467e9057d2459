// The attachment steps of the sync pass (base/steps.h): the upload of new
// blobs, the blob references of each space where the account may edit, and
// the download of missing attachments up to the context's automatic limit.
// Space keys come from the account's key cache; counts go to the pass
// record.
#pragma once

#include "engine/sync/base/steps.h"

namespace plumwick::sync {

Step<void> upload_attachments(SyncContext& ctx, PassRecord& record);
Step<void> push_blob_refs(SyncContext& ctx, PassRecord& record, const SpaceList& spaces);
Step<void> download_attachments(SyncContext& ctx, PassRecord& record);

}  // namespace plumwick::sync
