// Snapshot records: one sealed and signed snapshot (the upload body, its
// answer and the element of a listing), the listing, and the opened body of
// a snapshot kept in the older text form.
#pragma once

#include <vector>

#include "engine/crypto/change_seal.h"
#include "engine/proto/codec.h"

namespace plumwick::proto {

using crypto::LegacySnapshotBody;
using crypto::SnapshotDto;

// GET .../snapshots?docs=...&kind=compact and .../snapshots?kind=checkpoint,legacy.
struct SnapshotsResponse {
  std::vector<SnapshotDto> snapshots;
  bool operator==(const SnapshotsResponse&) const = default;
};

template <>
struct Members<SnapshotDto> {
  static constexpr std::string_view name = "SnapshotDto";
  static auto members() {
    using R = SnapshotDto;
    return std::tuple{req("doc", &R::doc),     req("kind", &R::kind), req("coversSeq", &R::covers_seq),
                      req("kv", &R::kv),       req("device", &R::device), req("data", &R::data),
                      req("sig", &R::sig),     opt("id", &R::id),     opt("at", &R::at)};
  }
};

template <>
struct Members<SnapshotsResponse> {
  static constexpr std::string_view name = "SnapshotsResponse";
  static auto members() { return std::tuple{req("snapshots", &SnapshotsResponse::snapshots)}; }
};

template <>
struct Members<LegacySnapshotBody> {
  static constexpr std::string_view name = "LegacySnapshotBody";
  static auto members() {
    using R = LegacySnapshotBody;
    return std::tuple{req("title", &R::title), req("markdown", &R::markdown), req("savedAt", &R::saved_at),
                      opt("device", &R::device)};
  }
};

PW_PROTO_EXTERN(SnapshotDto);
PW_PROTO_EXTERN(SnapshotsResponse);
PW_PROTO_EXTERN(LegacySnapshotBody);

}  // namespace plumwick::proto
