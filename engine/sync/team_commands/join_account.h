// A new account made on the server of an invitation, the invitation
// standing in for a bootstrap code: the invitation read and checked first,
// then the account's keys, the request with the invitation's id and
// authorisation value, the credentials with the server's addresses and
// pins. Joining the space is the caller's next step (accept_invite), so
// that the recovery phrase reaches the user even when the join fails.
#pragma once

#include <memory>
#include <string>

#include "engine/sync/account/setup.h"
#include "engine/sync/team_commands/ops.h"

namespace plumwick::account {
class AccountStore;
}

namespace plumwick::sync::team_ops {

boost::asio::awaitable<SyncResult<account::NewAccount>> account_join_create(OpEnv env,
                                                                          std::shared_ptr<account::AccountStore> store,
                                                                          std::string text, std::string name,
                                                                          std::string platform);

}  // namespace plumwick::sync::team_ops
