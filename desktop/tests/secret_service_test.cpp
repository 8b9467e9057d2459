/*
 * Checks what happens to the local key when the system keyring doesn't answer or is switched off.
 * A real Unix socket stands in for the session bus, so the time limit is tested against an actual
 * connection, and an environment variable selects the store without a keyring.
 */
#include "desktop/platform/secret_service.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"

namespace plumwick::desktop::platform {
namespace secret_service_test {

// A session bus that accepts connections and never answers: the keyring
// calls must give up on their own.
TEST(SecretServiceTest, ASilentKeyringTimesOutAndTheKeyGoesToTheFile) {
  plumwick::testing::TempDir dir;
  std::string path = dir.file("bus").string();
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Nothing calls accept: the kernel completes the connection from the backlog, and the client
  // then waits for a reply that never comes.
  ASSERT_EQ(::listen(fd, 8), 0);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);

  SecretServiceStore store(std::chrono::milliseconds(300));
  EXPECT_EQ(store.name(), "Secret Service");
  auto start = std::chrono::steady_clock::now();
  auto got = store.get("lk/x");
  EXPECT_FALSE(got);
  // Looser than the 300 ms limit, to leave room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

  auto key = app::local_key::get_or_create(dir.path(), store);
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_TRUE(std::filesystem::exists(dir.file("lk.key")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("lk.ref")));
  ::close(fd);
}

TEST(SecretServiceTest, SwitchedOffByTheEnvironment) {
  ::setenv("PLUMWICK_KEYRING", "Off", 1);
  // The variable is read when the store is made, so it must be set before this call.
  auto store = system_key_store();
  EXPECT_EQ(store->name(), std::nullopt);
  EXPECT_EQ(store->get("lk/x").error().message, "keyring disabled");
  ::unsetenv("PLUMWICK_KEYRING");
  EXPECT_EQ(system_key_store()->name(), "Secret Service");
}

}  // namespace secret_service_test
}  // namespace plumwick::desktop::platform
