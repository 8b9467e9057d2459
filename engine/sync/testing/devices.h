// Devices of one account on the test server, for the sync tests: a
// workspace in a folder of its own, the account created there with the
// server's bootstrap code, and more devices paired to it with a pairing
// code. The calls run on `io`, which another thread must be running; each
// waits for its answer.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include <boost/asio/any_io_executor.hpp>

#include "common/error.h"
#include "engine/proto/credentials.h"
#include "engine/sync/account/account_store.h"
#include "engine/sync/account/sync_account.h"

namespace plumwick::sync {
class SyncRunner;
}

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
// The same two in a workspace already open (with pages made before it had
// an account, say).
Result<TestDevice> create_account(boost::asio::any_io_executor io, boost::asio::any_io_executor pool,
                                  const ServerProcess& server, std::shared_ptr<account::LockedRepo> store);
Result<TestDevice> pair_device(boost::asio::any_io_executor io, boost::asio::any_io_executor pool,
                               const TestDevice& first, std::shared_ptr<account::LockedRepo> store);

struct PairedDevices {
  TestDevice a, b;
};
// The account in `dir`/a and its second device in `dir`/b.
Result<PairedDevices> paired_devices(boost::asio::any_io_executor io, boost::asio::any_io_executor pool,
                                     const ServerProcess& server, const std::filesystem::path& dir);

// A team space named `name` made by `device` through the team command, as
// the interface makes one; its id.
Result<std::string> make_team_space(boost::asio::any_io_executor io, boost::asio::any_io_executor pool,
                                    const std::shared_ptr<sync::SyncRunner>& device, const std::string& name);

// Polls `ok` every 10 ms until it holds or `limit` has passed (a loaded
// machine); its last answer.
template <class F>
bool eventually(F ok, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ok();
}

}  // namespace plumwick::sync_test
