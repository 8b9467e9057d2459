// What one sync pass hands from step to step besides its results: the
// counts its pull, push and transfer steps keep of their work. Made at the
// start of the pass; nothing outside the pass's steps reads it.
#pragma once

#include <cstdint>

#include "engine/sync/base/blob_counts.h"

namespace plumwick::sync {

struct PassRecord {
  std::int64_t started_at = 0;  // Unix ms
  // Pull: remote changes written, snapshots installed, changes and
  // snapshots refused by their checks, and unsent local changes kept aside
  // from spaces that are gone.
  std::int64_t pulled_changes = 0;
  std::int64_t snapshots_installed = 0;
  std::int64_t refused = 0;
  std::int64_t kept_changes = 0;
  // Push: documents registered, outbox rows acknowledged and refused,
  // snapshots and checkpoints uploaded, deleted documents removed.
  std::int64_t registered_docs = 0;
  std::int64_t pushed_changes = 0;
  std::int64_t rejected_changes = 0;
  std::int64_t snapshots_uploaded = 0;
  std::int64_t deleted_docs = 0;
  // Attachments sent and fetched.
  UploadCounts uploads;
  DownloadCounts downloads;
};

}  // namespace plumwick::sync
