// Snapshots: the whole state of a document as one canonical JSON text.
//
// A snapshot holds every register, every sequence as span records, every mark,
// the pending ops, the version vector and the lamport value (checkpoints also
// carry their authors and where their coverage starts). Writing sorts
// everything, so one state always gives the same bytes. Snapshots arrive from
// other devices: decoding refuses, with an error, anything that would break a
// state built from it (unknown or cyclic origins, counters below 1 or past the
// 64-bit range, overlapping spans of one actor, texts whose length differs
// from their span, elements beyond the version vector).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "crdt/doc/merge_state.h"
#include "crdt/sequence/fugue.h"
#include "crdt/json/json.h"
#include "crdt/doc/path.h"

namespace plumwick {

struct Snapshot {
  std::int64_t format = 1;
  std::string doc;
  VersionVector vv;
  std::int64_t lamport = 0;
  std::vector<std::pair<Path, Register>> reg;
  std::vector<std::pair<Path, SpanRecords>> seq;
  std::vector<std::pair<Path, std::vector<Mark>>> mk;
  std::vector<PendingOp> pend;
  std::optional<std::vector<std::string>> authors;
  std::optional<std::int64_t> from_seq;

  // The snapshot as a JSON value; `to_text` writes the same canonical text
  // without building it.
  json::Value encode() const;
  std::string to_text() const;
  std::vector<std::uint8_t> to_json_bytes() const;

  static Result<Snapshot> from_json_bytes(std::span<const std::uint8_t> bytes);
  static Result<Snapshot> from_text(std::string_view text);
  static Result<Snapshot> from_json_text(std::string_view text) { return from_text(text); }
  static Result<Snapshot> decode(const json::Value& value);
};

json::Value snapshot_span_to_json(const SnapshotSpan& span);
Result<SnapshotSpan> snapshot_span_from_json(const json::Value& value);

namespace snapshot {

// Field readers; `value` is null when the member or element is missing.
Result<std::int64_t> read_int(const json::Value* value);
Result<std::string> read_text(const json::Value* value);
Result<ActorId> read_actor(const json::Value* value);

// The compact JSON text of a path, ["m","font"].
std::string path_key(const Path& path);
std::optional<Path> parse_path_key(std::string_view key);

// ceil(len / 8) bytes, bit i mod 8 of byte i / 8 for each offset below len,
// trailing zero bytes dropped.
std::vector<std::uint8_t> mask_bits(std::int64_t len, std::span<const std::int64_t> offsets);
// "" for a mask without set bits, else standard padded base64.
std::string mask_text(std::span<const std::uint8_t> mask);
std::optional<std::vector<std::uint8_t>> parse_mask(std::string_view text);
// The same, appended to `out`; false (and `out` as it was) when the text is
// no mask.
bool append_mask(std::string_view text, std::vector<std::uint8_t>& out);

}  // namespace snapshot
}  // namespace plumwick
