// What a signed-in account asks of its server: the recovery phrase check and
// change, the device list, renaming and revoking, a pairing code for a new
// device, and the server's capabilities; and the server check before any
// account exists. Each runs as a task of the asynchronous runtime and holds
// the account lock only for copies.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "engine/proto/devices.h"
#include "engine/proto/server_info.h"
#include "engine/sync/account/errors.h"
#include "engine/sync/account/pool.h"
#include "engine/sync/account/sync_account.h"

namespace plumwick::account {

// True when the phrase opens the server's blob to this account's root
// secret; false for any phrase that does not, and when the server holds no
// blob.
boost::asio::awaitable<SyncResult<bool>> check_recovery_phrase(std::shared_ptr<SyncAccount> account,
                                                               std::string phrase, Pool pool);
// A new phrase, its blob stored on the server in place of the old one.
boost::asio::awaitable<SyncResult<std::string>> change_recovery_phrase(std::shared_ptr<SyncAccount> account,
                                                                       Pool pool);

// The devices the server does not report revoked, in its order.
boost::asio::awaitable<SyncResult<std::vector<proto::DeviceView>>> list_devices(std::shared_ptr<SyncAccount> account);
// This device renamed with a new certificate, on the server and then here.
boost::asio::awaitable<SyncResult<void>> rename_device_call(std::shared_ptr<SyncAccount> account, std::string name);
boost::asio::awaitable<SyncResult<void>> revoke_device_call(std::shared_ptr<SyncAccount> account, std::string device);

struct PairingCode {
  std::string text;  // carries the account root secret
  std::int64_t expires_at = 0;
  ~PairingCode();
};
// A pairing code with a new enrolment code of the server.
boost::asio::awaitable<SyncResult<PairingCode>> pairing_code_create(std::shared_ptr<SyncAccount> account);

// The server information of an address, checked against the system's roots.
boost::asio::awaitable<SyncResult<proto::ServerInfoV2>> server_check_task(std::string url);
// The capabilities of the account's server, kept in the account.
boost::asio::awaitable<SyncResult<proto::ServerView>> account_capabilities(std::shared_ptr<SyncAccount> account);

}  // namespace plumwick::account
