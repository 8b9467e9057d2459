/*
 * Runs the claim on a per-folder Unix socket through real sockets and files in a temporary folder.
 * The first claim on a path yields a running instance, and a later one hands its arguments to that
 * instance. The tests read the outcome from the variant that claim returns, and collect delivered
 * arguments in an Inbox filled by the handler. Raw sockets stand in for a copy that died and for a
 * sender of broken messages.
 */
#include "desktop/platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <condition_variable>
#include <cstring>
#include <fstream>

#include "common/testing/temp_dir.h"

namespace plumwick::desktop::platform {
namespace single_instance_test {
namespace fs = std::filesystem;

struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> got;
  void add(std::vector<std::string> a) {
    std::lock_guard g(mu);
    got.push_back(std::move(a));
    cv.notify_all();
  }
  // The count is checked before blocking, so messages that came before the call satisfy it too;
  // false means five seconds passed with fewer than n.
  bool wait_for(std::size_t n) {
    std::unique_lock l(mu);
    return cv.wait_for(l, std::chrono::seconds(5), [&] { return got.size() >= n; });
  }
};

TEST(SingleInstance, SecondStartHandsItsArgumentsOver) {
  plumwick::testing::TempDir tmp;
  const fs::path sock = instance_socket(tmp.path());
  auto first = SingleInstance::claim(sock, {"plumwick"});
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*first));
  auto& running = std::get<std::unique_ptr<SingleInstance>>(*first);

  // Arguments that come before the handler is set wait for it.
  auto second = SingleInstance::claim(sock, {"plumwick", "--link", "a b", ""});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(*second));
  Inbox inbox;
  running->set_handler([&](std::vector<std::string> a) { inbox.add(std::move(a)); });
  ASSERT_TRUE(SingleInstance::claim(sock, {"plumwick", "ñ"}));
  ASSERT_TRUE(inbox.wait_for(2));
  // The space inside "a b" and the empty last argument must survive the transfer, and the early
  // message must come first.
  EXPECT_EQ(inbox.got[0], (std::vector<std::string>{"plumwick", "--link", "a b", ""}));
  EXPECT_EQ(inbox.got[1], (std::vector<std::string>{"plumwick", "ñ"}));

  // running refers to the pointer inside first, so this destroys the instance itself while the
  // variant lives on.
  running.reset();
  EXPECT_FALSE(fs::exists(sock));
}

TEST(SingleInstance, StaleSocketIsTakenOverAndOtherFilesAreNot) {
  plumwick::testing::TempDir tmp;
  const fs::path sock = instance_socket(tmp.path());
  {
    // A socket left behind by a copy that ended without cleaning up.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock.c_str());
    // bind creates the file, and closing the descriptor does not remove it, which leaves a path
    // nobody listens on.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  auto claimed = SingleInstance::claim(sock, {});
  ASSERT_TRUE(claimed) << claimed.error().message;
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*claimed));
  // Switching the variant to the other alternative destroys the instance, freeing the path for the
  // plain file written next.
  claimed->emplace<SingleInstance::HandedOver>();

  std::ofstream(sock) << "not a socket";
  EXPECT_FALSE(SingleInstance::claim(sock, {}));
  EXPECT_TRUE(fs::exists(sock));
  // The 120-character name alone is longer than sun_path, which holds 108 bytes on Linux.
  EXPECT_FALSE(SingleInstance::claim(tmp.path() / std::string(120, 'x'), {}));
}

TEST(SingleInstance, MalformedMessagesAreDropped) {
  plumwick::testing::TempDir tmp;
  const fs::path sock = instance_socket(tmp.path());
  auto claimed = SingleInstance::claim(sock, {});
  ASSERT_TRUE(claimed);
  auto& running = std::get<std::unique_ptr<SingleInstance>>(*claimed);
  Inbox inbox;
  running->set_handler([&](std::vector<std::string> a) { inbox.add(std::move(a)); });
  // The first message lacks the final NUL; the second has it after 70,000 bytes, so there only the
  // length is at odds.
  for (const std::string& bad : {std::string("no terminator"), std::string(70'000, 'a') + '\0'}) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    (void)::send(fd, bad.data(), bad.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    // Both 0 (closed) and -1 (reset) mean that no byte came back.
    char c;
    EXPECT_LE(::recv(fd, &c, 1, 0), 0);  // no acknowledgement
    ::close(fd);
  }
  // A good message sent last shows that the listener survived, and its being alone in the inbox
  // that neither bad one was delivered.
  ASSERT_TRUE(SingleInstance::claim(sock, {"ok"}));
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.got, (std::vector<std::vector<std::string>>{{"ok"}}));
}

}  // namespace single_instance_test
}  // namespace plumwick::desktop::platform
