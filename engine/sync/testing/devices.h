// Devices of one account on the test server, for the sync tests: a
// workspace in a folder of its own, the account created there with the
// server's bootstrap code, and more devices paired to it with a pairing
// code. The calls run on `io`, which another thread must be running; each
// waits for its answer.
#pragma once

#include <filesystem>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "common/error.h"
#include "engine/proto/credentials.h"
#include "engine/sync/account/account_store.h"
#include "engine/sync/account/sync_account.h"

namespace plumwick::sync_test {

class ServerProcess;

// A new workspace (its personal space named "Personal") in `folder`.
Result<std::shared_ptr<account::LockedRepo>> open_workspace(const std::filesystem::path& folder);

struct TestDevice {
  std::shared_ptr<account::LockedRepo> store;
  std::shared_ptr<account::SyncAccount> account;
  proto::AccountCredentials credentials;
};

// The account made on the server from its bootstrap code: device "Laptop".
Result<TestDevice> create_account(boost::asio::any_io_executor io, boost::asio::any_io_executor pool,
                                  const ServerProcess& server, const std::filesystem::path& folder);
// Another device of `first`'s account, paired with a pairing code: "Phone".
Result<TestDevice> pair_device(boost::asio::any_io_executor io, boost::asio::any_io_executor pool,
                               const TestDevice& first, const std::filesystem::path& folder);

struct PairedDevices {
  TestDevice a, b;
};
// The account in `dir`/a and its second device in `dir`/b.
Result<PairedDevices> paired_devices(boost::asio::any_io_executor io, boost::asio::any_io_executor pool,
                                     const ServerProcess& server, const std::filesystem::path& dir);

}  // namespace plumwick::sync_test
