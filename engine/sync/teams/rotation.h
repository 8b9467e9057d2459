// Document keys of team spaces replaced by a new version: when the space
// key moved to a newer epoch since the document's key was distributed last,
// and when a page is unshared from a person (left out of the new version).
// The new key is kept only once the server took its record; a refused
// record is recovered from the server's copy, and shares whose grant no
// longer counts are removed before one retry.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "engine/crypto/key_records.h"
#include "engine/crypto/secret.h"
#include "engine/proto/shares.h"
#include "engine/sync/pass/steps.h"

namespace plumwick::sync::team {

// The proof that the own user grants `role` on the document's key version.
crypto::ShareProof sign_share_proof(SyncContext& ctx, const std::string& doc, const std::string& grantee,
                                    const std::string& role, std::int64_t v);

struct GranteeEnvelopes {
  std::optional<std::map<std::string, std::string>> envelopes;   // by grantee
  std::optional<std::map<std::string, crypto::ShareProof>> proofs;
  std::vector<proto::DocShareDto> updated;  // the grants with their new proofs
};

// One key version sealed for every grantee whose grant counts (and, when
// `resign`, fresh proofs of that version); a grantee whose box key is not
// at hand is left out. Uploads and stores nothing.
boost::asio::awaitable<GranteeEnvelopes> grantee_envelopes(SyncContext& ctx, std::string space, std::string doc,
                                                           crypto::SecretBytes dk, std::int64_t v,
                                                           std::optional<std::string> excluded, bool resign);

// The grantees whose share goes after a refused rotation: those without a
// grant that counts, but neither the excluded one nor one whose signer's key
// could not be had (not known to be bad).
std::vector<std::string> shares_to_prune(const std::vector<proto::DocShareDto>& shares,
                                         const std::set<std::string>& counting, const std::optional<std::string>& excluded,
                                         const std::function<bool(std::string_view user)>& key_known);

// True: the key is current (or now is); false: it cannot be brought up to
// date now; an error: a request or a local step failed.
Step<bool> rotate_doc_key(SyncContext& ctx, std::string space, std::string doc, std::int64_t v,
                          std::optional<std::string> excluded);
Step<bool> rotate_doc_key_if_stale(SyncContext& ctx, SpaceRow space, std::string doc);

}  // namespace plumwick::sync::team
