// Making this installation a device of an account on a sync server: a new
// account from a bootstrap code, or a further device from a pairing code or
// the recovery phrase. Each runs as a task of the asynchronous runtime; the
// Argon2id work of the recovery blob runs on the blocking pool.
//
// Nothing here logs a secret or puts one in an error text: pairing codes
// carry the account root secret, and the phrase, the token and the codes
// are secrets too.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "engine/crypto/account.h"
#include "engine/crypto/space_keys.h"
#include "engine/proto/credentials.h"
#include "engine/proto/server_info.h"
#include "engine/sync/account/account_store.h"
#include "engine/sync/account/errors.h"
#include "engine/sync/account/pool.h"

namespace plumwick::transport {
class Transport;
}

namespace plumwick::account {

struct NewAccount {
  proto::AccountCredentials credentials;
  std::shared_ptr<transport::Transport> transport;
  std::string phrase;  // the recovery phrase, shown once and never stored
};

struct EnrolledDevice {
  proto::AccountCredentials credentials;
  std::shared_ptr<transport::Transport> transport;
};

// The server information through the probe, which admits only a server of
// protocol 2 ("unsupported_protocol").
boost::asio::awaitable<SyncResult<proto::ServerInfoV2>> account_guard(transport::Transport& transport);

// A new server account from a bootstrap code: refuses a workspace that holds
// credentials ("already_configured") and any other code ("invalid_payload");
// makes every key here, registers the account and this device in one
// request, stores the credentials and the personal space key, and asks the
// server for the personal space.
boost::asio::awaitable<SyncResult<NewAccount>> account_create(std::shared_ptr<AccountStore> store, std::string text,
                                                              std::string name, std::string platform, Pool pool);

// Asks the server to create the personal space; a failure is logged and
// left to the next sync pass.
boost::asio::awaitable<void> account_after_setup(transport::Transport& transport, std::string token,
                                                 const crypto::UserKeys& user, const crypto::SpaceKeys& personal);

// This device enrolled in an existing account with a pair code, or with a
// recover code and the recovery phrase. When the server answers the device
// but not "/v2/me", or the account has no personal space, the new device is
// deleted on the server again and nothing is stored here.
boost::asio::awaitable<SyncResult<EnrolledDevice>> account_enrol(std::shared_ptr<AccountStore> store, std::string text,
                                                                 std::optional<std::string> phrase, std::string name,
                                                                 std::string platform, Pool pool);

}  // namespace plumwick::account
