// Change records: one sealed and signed change, the push body and its
// answer with one outcome per change, and one page of the change pull.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/crypto/change_seal.h"
#include "engine/proto/codec.h"

namespace plumwick::proto {

using crypto::ChangeDto;

// POST /v2/spaces/{space}/changes, in outbox order.
struct PushChangesRequest {
  std::vector<ChangeDto> changes;
};

// The outcome of one pushed change: "ok", "duplicate" or "rejected".
struct PushChangeResult {
  // `doc`, `actor` and `ctr` carry the same keys as in ChangeDto, which lets a result be matched
  // to its change.
  std::string doc;
  std::string actor;
  std::int64_t ctr = 0;
  // Plain text to the codec: a value other than the three outcomes still reads without a fault.
  std::string status;
  std::optional<std::int64_t> seq;
  std::optional<std::string> code;
  std::optional<std::string> message;
  bool operator==(const PushChangeResult&) const = default;
};

struct PushChangesResponse {
  std::vector<PushChangeResult> results;
  std::int64_t latest_seq = 0;
  bool operator==(const PushChangesResponse&) const = default;
};

// GET /v2/spaces/{space}/changes?since=N&limit=M.
struct ChangesResponseV2 {
  std::vector<ChangeDto> changes;
  std::int64_t latest_seq = 0;
  // May be absent from the answer, which then reads as the last page; null is a type error.
  bool has_more = false;
  bool operator==(const ChangesResponseV2&) const = default;
};

// The order is both the written order and the array form, so moving a member changes the format.
// The first eight are required: an array of 7 fails with "invalid length 7, expected struct
// ChangeDto with 11 elements", while one of 8 reads with the last three as none.
template <>
struct Members<ChangeDto> {
  static constexpr std::string_view name = "ChangeDto";
  static auto members() {
    using R = ChangeDto;
    return std::tuple{req("doc", &R::doc),   req("actor", &R::actor),      req("ctr", &R::ctr),
                      req("n", &R::n),       req("kv", &R::kv),            req("device", &R::device),
                      req("data", &R::data), req("sig", &R::sig),          opt("seq", &R::seq),
                      opt("rosterSeq", &R::roster_seq), opt("at", &R::at)};
  }
};

template <>
struct Members<PushChangesRequest> {
  static constexpr std::string_view name = "PushChangesRequest";
  static auto members() { return std::tuple{req("changes", &PushChangesRequest::changes)}; }
};

template <>
struct Members<PushChangeResult> {
  static constexpr std::string_view name = "PushChangeResult";
  static auto members() {
    using R = PushChangeResult;
    // With the three optional members unset, a result is written as
    // {"doc":"d","actor":"a","ctr":3,"status":"ok"}.
    return std::tuple{req("doc", &R::doc),       req("actor", &R::actor), req("ctr", &R::ctr),
                      req("status", &R::status), opt("seq", &R::seq),     opt("code", &R::code),
                      opt("message", &R::message)};
  }
};

template <>
struct Members<PushChangesResponse> {
  static constexpr std::string_view name = "PushChangesResponse";
  static auto members() {
    // The 0 in the struct is no fallback for reading: without `latestSeq` the answer fails with a
    // missing field. An empty `results` is still written, as [].
    return std::tuple{req("results", &PushChangesResponse::results),
                      req("latestSeq", &PushChangesResponse::latest_seq)};
  }
};

template <>
struct Members<ChangesResponseV2> {
  static constexpr std::string_view name = "ChangesResponseV2";
  static auto members() {
    using R = ChangesResponseV2;
    return std::tuple{req("changes", &R::changes), req("latestSeq", &R::latest_seq), def("hasMore", &R::has_more)};
  }
};

// These stand after the member tables because the codec's templates need them. Each needs its
// PW_PROTO_INSTANTIATE in changes.cpp, or callers fail to link.
PW_PROTO_EXTERN(ChangeDto);
PW_PROTO_EXTERN(PushChangesRequest);
PW_PROTO_EXTERN(PushChangeResult);
PW_PROTO_EXTERN(PushChangesResponse);
PW_PROTO_EXTERN(ChangesResponseV2);

}  // namespace plumwick::proto
