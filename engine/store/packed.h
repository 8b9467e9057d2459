// Deflated forms of the long texts the workspace keeps beside the document
// states: the full-text table's content and the outbox's change data.
//
// The full-text table stores its content through the SQL functions
// "pw_pack" and "pw_unpack" (its declaration names them), so every
// connection that reads or writes that table registers them first
// (`register_packing`). An outbox row says in its `deflated` column whether
// its data is deflated; rows written before that column existed are plain.
#pragma once

#include <cstdint>
#include <span>

#include "engine/store/sqlite.h"

namespace plumwick::store {

// Registers "pw_pack" (a text of some length to a BLOB of its deflated
// bytes, where that is shorter; anything else unchanged) and "pw_unpack"
// (a BLOB back to its text; anything else unchanged).
Result<void> register_packing(Db& db);

struct PackedData {
  Bytes bytes;
  bool deflated = false;
};
// The bytes as the outbox keeps them: deflated when long enough for that to
// pay, as they are otherwise.
PackedData pack_data(std::span<const std::uint8_t> data);
// The stored bytes back as written; an error when deflated bytes do not
// inflate.
Result<Bytes> unpack_data(Bytes stored, bool deflated);

}  // namespace plumwick::store
