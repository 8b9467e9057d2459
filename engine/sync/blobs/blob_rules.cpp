/*
 * Pure checks on blob ids, chunk counts and roles, plus the log line the blob code shares.
 */
#include "engine/sync/blobs/blob_rules.h"

#include "common/log.h"

namespace plumwick::sync {

bool is_blob_id(std::string_view id) {
  if (id.size() != 43) return false;
  for (const char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  // 43 characters carry 258 bits: the last one holds 2 bits of padding,
  // which a 32-byte MAC leaves at zero.
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // 'E' stands at 4 and may end an id, 'F' at 5 may not, so one MAC has a single accepted
  // spelling.
  return (kAlphabet.find(id.back()) & 3) == 0;
}

std::optional<std::uint64_t> checked_chunk_count(std::int64_t size, std::int64_t chunks) {
  if (size < 0 || chunks < 1) return std::nullopt;
  // The cast is sound only after the sign check above. A size of 9 MiB allows 1 to 3 chunks, an
  // empty file exactly 1.
  const std::uint64_t most = crypto::blobs::chunk_count(static_cast<std::uint64_t>(size));
  if (static_cast<std::uint64_t>(chunks) > most) return std::nullopt;
  return static_cast<std::uint64_t>(chunks);
}

bool may_edit_blobs(std::string_view role) { return role == "owner" || role == "admin" || role == "editor"; }

void blob_log(std::string_view text) { log::write("plumwick_engine::sync", log::Level::info, text); }

}  // namespace plumwick::sync
