// The grant checks of the team code that may fetch the signers' published
// keys first (keys/write_check.h holds the check itself).
#pragma once

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "engine/proto/shares.h"
#include "engine/sync/keys/roster.h"
#include "engine/sync/keys/write_check.h"

namespace plumwick::sync {
struct SyncContext;
}  // namespace plumwick::sync

namespace plumwick::sync::team {
// The check with the signers' keys fetched first when none is trusted yet.
boost::asio::awaitable<bool> verify_grant(SyncContext& ctx, std::string space, proto::DocShareDto grant,
                                          Roster roster);
// The document's grants that count, in list order; none when the roster
// does not load (its failure is reported where it is verified).
boost::asio::awaitable<std::vector<proto::DocShareDto>> grant_of(SyncContext& ctx, std::string space,
                                                                 std::string doc);

// The grants of the space's documents that count and that `user` signed,
// or that rest on an invitation of `user`; documents in id order.
boost::asio::awaitable<std::vector<proto::DocShareDto>> doc_shares(SyncContext& ctx, std::string space,
                                                                   std::string user);

}  // namespace plumwick::sync::team
