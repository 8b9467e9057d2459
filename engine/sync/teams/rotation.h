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
#include "engine/sync/base/steps.h"

namespace plumwick::sync::team {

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

// The grants listed signed again by the own user and published, one
// request per (user, role); a request that fails is written to the sync
// log and the others still go.
boost::asio::awaitable<void> resign_grants(SyncContext& ctx, std::string space, std::vector<proto::DocShareDto> grants);

}  // namespace plumwick::sync::team
