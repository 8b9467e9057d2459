// The key envelopes of a document's grantees: one document key version
// sealed to the box key of every person whose grant still counts, and, on
// request, fresh share proofs of that version signed by the own user.
// Nothing is uploaded or stored here; the callers put the results into the
// key record and the grant list they send and keep.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "engine/crypto/key_records.h"
#include "engine/crypto/secret.h"
#include "engine/proto/shares.h"

namespace plumwick::sync {
struct SyncContext;
}

namespace plumwick::sync::team {

// The proof that the own user grants `role` on the document's key version
// `v` to `grantee`: "plumwick/v2/share|{doc}|{grantee}|{role}|{own user}|{v}"
// signed with the user's signing key.
crypto::ShareProof sign_share_proof(SyncContext& ctx, const std::string& doc, const std::string& grantee,
                                    const std::string& role, std::int64_t v);

struct GranteeEnvelopes {
  std::optional<std::map<std::string, std::string>> envelopes;  // by grantee; absent when none
  std::optional<std::map<std::string, crypto::ShareProof>> proofs;
  std::vector<proto::DocShareDto> updated;  // the grants with their new proofs
};

// One key version sealed for every grantee whose grant counts (and, when
// `resign`, fresh proofs of that version). A grantee whose box key cannot
// be had is left out of all three; one whose envelope does not seal only
// of the envelopes. Never fails.
boost::asio::awaitable<GranteeEnvelopes> grantee_envelopes(SyncContext& ctx, std::string space, std::string doc,
                                                           crypto::SecretBytes dk, std::int64_t v,
                                                           std::optional<std::string> excluded, bool resign);

}  // namespace plumwick::sync::team
