// Space key records: the server's answer with the current epoch, the keys
// sealed to users and the chain of older keys, and the body of a rotation.
// The keys themselves stay sealed here; the cryptography opens them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/crypto/key_records.h"
#include "engine/proto/codec.h"
#include "engine/proto/roster.h"

namespace plumwick::proto {

using crypto::ChainLinkDto;
using crypto::EnvelopeDto;

// GET /v2/spaces/{space}/keys, and the answer to a rotation.
struct SpaceKeysResponse {
  std::int64_t epoch = 0;
  std::vector<EnvelopeDto> envelopes;
  std::vector<ChainLinkDto> chain;
  bool operator==(const SpaceKeysResponse&) const = default;
};

// POST /v2/spaces/{space}/keys/rotate: the new epoch, the current key sealed
// under the new chain key, the new key for each member who stays (by user
// id) and the roster entries of the rotation, in roster order.
struct KeyRotationRequest {
  std::int64_t epoch = 0;
  std::string chain;
  std::map<std::string, std::string> envelopes;
  std::vector<RosterEntryDto> roster_entries;
};

template <>
struct Members<EnvelopeDto> {
  static constexpr std::string_view name = "EnvelopeDto";
  static auto members() {
    return std::tuple{req("epoch", &EnvelopeDto::epoch), req("wrapped", &EnvelopeDto::wrapped),
                      opt("userId", &EnvelopeDto::user_id)};
  }
};

template <>
struct Members<ChainLinkDto> {
  static constexpr std::string_view name = "ChainLinkDto";
  static auto members() {
    return std::tuple{req("epoch", &ChainLinkDto::epoch), req("wrappedPrev", &ChainLinkDto::wrapped_prev)};
  }
};

template <>
struct Members<SpaceKeysResponse> {
  static constexpr std::string_view name = "SpaceKeysResponse";
  static auto members() {
    using R = SpaceKeysResponse;
    return std::tuple{req("epoch", &R::epoch), req("envelopes", &R::envelopes), def("chain", &R::chain)};
  }
};

template <>
struct Members<KeyRotationRequest> {
  static constexpr std::string_view name = "KeyRotationRequest";
  static auto members() {
    using R = KeyRotationRequest;
    return std::tuple{req("epoch", &R::epoch), req("chain", &R::chain), req("envelopes", &R::envelopes),
                      req("rosterEntries", &R::roster_entries)};
  }
};

PW_PROTO_EXTERN(EnvelopeDto);
PW_PROTO_EXTERN(ChainLinkDto);
PW_PROTO_EXTERN(SpaceKeysResponse);
PW_PROTO_EXTERN(KeyRotationRequest);

}  // namespace plumwick::proto
