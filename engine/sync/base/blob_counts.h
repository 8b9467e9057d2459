// What the attachment steps of one pass did, kept in the pass record.
#pragma once

#include <cstdint>

namespace plumwick::sync {

struct UploadCounts {
  std::int64_t blobs = 0;        // attachments recorded with their blob
  std::int64_t chunks_sent = 0;  // chunks the server did not have
  std::int64_t over_quota = 0;   // attachments left for a later pass
};

struct DownloadCounts {
  std::int64_t files = 0;      // placed in "attachments"
  std::int64_t failed = 0;     // logged, tried again next time
  std::int64_t too_large = 0;  // left for an on-demand download
};

}  // namespace plumwick::sync
