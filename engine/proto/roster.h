// Roster records: one signed entry of a space's roster chain and one page of
// a roster as the server lists it. Checking the chain belongs to the roster
// verification; these records only carry it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/crypto/records.h"
#include "engine/proto/codec.h"
#include "engine/proto/invite_record.h"

namespace plumwick::proto {

using crypto::RosterEntryDto;

// GET /v2/spaces/{space}/roster?since=N, and the answer to posting an entry.
struct RosterResponse {
  std::vector<RosterEntryDto> entries;
  std::vector<std::string> hashes;
  std::int64_t latest = 0;
  bool operator==(const RosterResponse&) const = default;
};

template <>
struct Members<RosterEntryDto> {
  static constexpr std::string_view name = "RosterEntryDto";
  static auto members() {
    using R = RosterEntryDto;
    return std::tuple{def("v", &R::v, std::int64_t{1}), req("space", &R::space),   req("n", &R::n),
                      req("prev", &R::prev),            req("type", &R::type),     req("target", &R::target),
                      opt("role", &R::role),            req("by", &R::by),         req("t", &R::t),
                      req("epoch", &R::epoch),          opt("invite", &R::invite), opt("inviteSig", &R::invite_sig),
                      opt("profile", &R::profile),      def("sig", &R::sig)};
  }
};

template <>
struct Members<RosterResponse> {
  static constexpr std::string_view name = "RosterResponse";
  static auto members() {
    using R = RosterResponse;
    return std::tuple{req("entries", &R::entries), def("hashes", &R::hashes), req("latest", &R::latest)};
  }
};

PW_PROTO_EXTERN(RosterEntryDto);
PW_PROTO_EXTERN(RosterResponse);

}  // namespace plumwick::proto
