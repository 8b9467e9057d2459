// The member table of the signed invitation record. The record always
// travels inside another one: invitation creation and fetch, join requests,
// roster entries and share proofs.
#pragma once

#include <cstdint>

#include "engine/crypto/records.h"
#include "engine/proto/codec.h"

namespace plumwick::proto {

using crypto::InviteRecordDto;

template <>
struct Members<InviteRecordDto> {
  static constexpr std::string_view name = "InviteRecordDto";
  static auto members() {
    using R = InviteRecordDto;
    return std::tuple{req("inviteId", &R::invite_id),
                      req("space", &R::space),
                      opt("doc", &R::doc),
                      req("role", &R::role),
                      req("invSignPub", &R::inv_sign_pub),
                      req("expires", &R::expires),
                      def("maxUses", &R::max_uses, std::int64_t{1}),
                      req("by", &R::by),
                      def("sig", &R::sig),
                      opt("mode", &R::mode)};
  }
};

PW_PROTO_EXTERN(InviteRecordDto);

}  // namespace plumwick::proto
