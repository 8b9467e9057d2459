// Pieces shared by the two snapshot readers (crdt/doc/snapshot.cpp, which reads a
// value tree, and crdt/doc/snapshot_reader.cpp, which reads the text in one pass)
// and the writer (crdt/doc/snapshot_writer.cpp).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "crdt/json/json.h"
#include "crdt/doc/snapshot.h"

namespace plumwick::snapshot::detail {

// One element of "mk" or "pend", as the value-tree reader reads it.
Result<Mark> read_mark(const json::Value& element);
Result<PendingOp> read_pending(const json::Value& element);

// The checks every decoded snapshot must pass (see crdt/doc/snapshot.h).
Result<void> check_snapshot(const Snapshot& snapshot);

// Reads a snapshot text in the form the writer gives it, straight into a
// `Snapshot` (not yet checked), without a value tree for its registers and
// span records. None when the text holds anything else (a member read
// leniently, a repeated key, a fault): the value-tree reader then reads it,
// so both readers always give the same snapshot or the same fault.
std::optional<Snapshot> read_plain(std::string_view text);

// `snapshot::path_key(path)` added to `out`, and the bytes it takes when no
// segment needs escapes: a writer keeps many keys in one text.
void append_path_key(const Path& path, std::string& out);
std::size_t path_key_room(const Path& path);

}  // namespace plumwick::snapshot::detail
