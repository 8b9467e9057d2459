// Blob references: once per pass, each space where the account may edit
// tells the server which blobs its pages still reference, so the server can
// let go of the others. A space sends again only when its list changed or a
// day has passed; a server that does not know the request is left alone for
// a day. The step never fails the pass.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "engine/proto/docs.h"
#include "engine/store/attachments.h"

namespace plumwick::account {
class SyncAccount;
}

namespace plumwick::sync {

inline constexpr std::int64_t kBlobRefsResendMs = 86'400'000;
inline constexpr std::size_t kMaxBlobRefs = 20'000;

// One space as the step needs it.
struct BlobRefSpace {
  std::string id;
  std::string role;
};

// The space's list: the uploaded server blobs of its pages, one element per
// page in page id order, ids in row order. None when it holds more than
// 20,000 ids.
std::optional<proto::BlobRefsRequest> space_blob_refs(const std::vector<store::AttachmentSyncRow>& rows,
                                                      std::string_view space);
// "page:id,id" lines joined by "\n", and the hex SHA-256 of that text.
std::string blob_refs_text(const proto::BlobRefsRequest& refs);
std::string blob_refs_digest(const proto::BlobRefsRequest& refs);

// The kept answer of a space: "{digest or unsupported}|{ms}".
struct BlobRefsMark {
  std::string digest;  // empty: none kept
  std::int64_t at = 0;
};
BlobRefsMark read_blob_refs_mark(const std::optional<std::string>& value);
std::string write_blob_refs_mark(const BlobRefsMark& mark);
// Whether the space's list is sent now.
bool blob_refs_due(const BlobRefsMark& mark, std::string_view digest, std::int64_t now_ms);

// The kv name of a space's mark, below the sync prefix.
std::string blob_refs_key(std::string_view space);

// The step over the pass's spaces, in their order. `now_ms` is read once
// per space.
boost::asio::awaitable<void> push_space_blob_refs(account::SyncAccount& account, std::vector<BlobRefSpace> spaces,
                                                  std::function<std::int64_t()> now_ms);

}  // namespace plumwick::sync
