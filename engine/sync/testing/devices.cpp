/*
 * Builds ready-to-use devices for tests by running the account coroutines on `io` and blocking for
 * each result. The overloads that take a folder open a workspace and pass it to those that take a
 * store; these create or enrol the account, then open it with the credentials and transport that
 * step returned. Pairing needs the first device's open account, because the code comes from it.
 * Errors carry the name of the step that failed.
 */
#include "engine/sync/testing/devices.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "engine/crypto/primitives.h"
#include "engine/repo/repo.h"
#include "engine/sync/account/operations.h"
#include "engine/sync/account/setup.h"
#include "engine/sync/team_commands/team_op.h"
#include "engine/sync/testing/fixture.h"

namespace plumwick::sync_test {

namespace {

// Blocks the calling thread until the coroutine ends, and rethrows an exception that left it.
// Called from the only thread that runs `io`, it would wait for ever, as nobody would be left to
// resume the coroutine.
template <class T>
T run_on(boost::asio::any_io_executor io, boost::asio::awaitable<T> call) {
  return boost::asio::co_spawn(io, std::move(call), boost::asio::use_future).get();
}

Result<TestDevice> opened_device(boost::asio::any_io_executor io, std::shared_ptr<account::LockedRepo> store,
                                 proto::AccountCredentials credentials,
                                 std::shared_ptr<transport::Transport> transport) {
  // `store` and `credentials` are passed without a move because the returned device needs them
  // too; `io` and `transport` are not used again.
  auto opened = account::SyncAccount::open(std::move(io), store, credentials, std::move(transport));
  if (!opened) return err("open: " + opened.error().message);
  return TestDevice{std::move(store), std::move(*opened), std::move(credentials)};
}

}  // namespace

Result<std::shared_ptr<account::LockedRepo>> open_workspace(const std::filesystem::path& folder) {
  // A new 32-byte secret is drawn on each call and handed to the repo alone; the caller gets only
  // the opened store.
  auto repo = PW_TRY(repo::Repo::open(folder, crypto::random_secret<32>(), std::string("Personal")));
  return std::make_shared<account::LockedRepo>(std::move(repo));
}

Result<TestDevice> create_account(boost::asio::any_io_executor io, boost::asio::any_io_executor pool,
                                  const ServerProcess& server, const std::filesystem::path& folder) {
  return create_account(std::move(io), std::move(pool), server, PW_TRY(open_workspace(folder)));
}

Result<TestDevice> create_account(boost::asio::any_io_executor io, boost::asio::any_io_executor pool,
                                  const ServerProcess& server, std::shared_ptr<account::LockedRepo> store) {
  // `io` is passed as a copy because opening the device below needs it again, whereas `pool` has
  // its last use here.
  auto made = run_on(io, account::account_create(store, server.bootstrap, "Laptop", "linux", std::move(pool)));
  if (!made) return err("account_create: " + made.error().message());
  return opened_device(std::move(io), std::move(store), std::move(made->credentials), std::move(made->transport));
}

Result<TestDevice> pair_device(boost::asio::any_io_executor io, boost::asio::any_io_executor pool,
                               const TestDevice& first, const std::filesystem::path& folder) {
  return pair_device(std::move(io), std::move(pool), first, PW_TRY(open_workspace(folder)));
}

Result<TestDevice> pair_device(boost::asio::any_io_executor io, boost::asio::any_io_executor pool,
                               const TestDevice& first, std::shared_ptr<account::LockedRepo> store) {
  // The code is made through the first device's account and used at once by the new one, so
  // `first.account` must be open and stay so during the call.
  auto code = run_on(io, account::pairing_code_create(first.account));
  if (!code) return err("pairing_code_create: " + code.error().message());
  auto paired =
      run_on(io, account::account_enrol(store, code->text, std::nullopt, "Phone", "linux", std::move(pool)));
  if (!paired) return err("account_enrol: " + paired.error().message());
  return opened_device(std::move(io), std::move(store), std::move(paired->credentials),
                       std::move(paired->transport));
}

Result<PairedDevices> paired_devices(boost::asio::any_io_executor io, boost::asio::any_io_executor pool,
                                     const ServerProcess& server, const std::filesystem::path& dir) {
  PairedDevices out;
  // The order matters: the second device is paired through `out.a`. Both calls take copies of the
  // executors, and a failure of either ends the function without a partial pair.
  out.a = PW_TRY(create_account(io, pool, server, dir / "a"));
  out.b = PW_TRY(pair_device(io, pool, out.a, dir / "b"));
  return out;
}

Result<std::string> make_team_space(boost::asio::any_io_executor io, boost::asio::any_io_executor pool,
                                    const std::shared_ptr<sync::SyncRunner>& device, const std::string& name) {
  json::Value op(json::Object().set("op", "createSpace").set("name", name));
  auto made = run_on(io, sync::team_ops::team_op_future("createSpace", std::move(op), {device, io, std::move(pool)}));
  if (!made) return err("createSpace: " + made.error().message());
  // The command answers with a JSON value, and an answer that is not a string is turned into an
  // error here, before it is read as the id.
  if (!made->is_string()) return err("createSpace: no space id");
  return std::string(*made->as_string());
}

}  // namespace plumwick::sync_test
