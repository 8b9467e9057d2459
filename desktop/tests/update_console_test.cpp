// The console update modes of the real executable against a loopback feed.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <thread>

#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/testing/temp_dir.h"
#include "crdt/json/json.h"
#include "engine/crypto/sign.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace plumwick::desktop {
namespace update_console_test {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Answers every request with one fixed body until destroyed.
class OneFeed {
 public:
  // The thread starts in the constructor body, when all the members it uses already exist. It
  // serves one connection at a time.
  explicit OneFeed(std::string body) : body_(std::move(body)) {
    thread_ = std::thread([this] {
      while (true) {
        tcp::socket s(io_);
        boost::system::error_code ec;
        acceptor_.accept(s, ec);
        // The accept call blocks, so the stop flag is looked at only after a connection has come
        // in.
        if (stop_ || ec) return;
        asio::streambuf buf;
        asio::read_until(s, buf, "\r\n\r\n", ec);
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                            "\r\nConnection: close\r\n\r\n" + body_;
        asio::write(s, asio::buffer(reply), ec);
      }
    });
  }
  // The flag is set before the connection that wakes the blocked accept; the other way round, the
  // thread could serve that connection and wait again. The join comes before the members it uses
  // are destroyed.
  ~OneFeed() {
    stop_ = true;
    tcp::socket poke(io_);
    boost::system::error_code ec;
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/feed.json";
  }

 private:
  std::string body_;
  asio::io_context io_;
  // Port 0 lets the system pick a free port, which url() reads back. The acceptor needs io_ built
  // first, so their order matters.
  tcp::acceptor acceptor_{io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The code is the exit status, or -1 when the process did not exit normally.
struct Ran {
  int code;
  std::string out;
};

// Starts the executable with one argument, its standard output sent into a pipe, and waits for it
// to end.
Ran run(const std::string& arg, const std::string& data_dir, const std::string& feed) {
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<std::string> env;
  // Settings of the surrounding session are left out, so the child sees just the data folder and
  // feed given here.
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("PLUMWICK_") && !std::string_view(*e).starts_with("APPIMAGE"))
      env.emplace_back(*e);
  env.push_back("PLUMWICK_DATA_DIR=" + data_dir);
  env.push_back("PLUMWICK_UPDATE_FEED=" + feed);
  // These pointers refer into the strings of env, so they are taken once that vector has stopped
  // growing.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = PLUMWICK_EXE, a = arg;
  char* argv[] = {exe.data(), a.data(), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, PLUMWICK_EXE, &fa, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  std::string text;
  char buf[4096];
  // Reading until the end before waiting keeps the child from blocking on a full pipe. The end
  // comes only because the parent has closed its own copy of the write side.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST(UpdateConsole, OnlyTheBuiltInKeyIsTrusted) {
  // A feed signed by a key made here: the environment can point the
  // executable at it, but nothing at run time can make it trust that key.
  auto key = crypto::new_sign_keypair();
  const std::string manifest = R"({"format":1,"app":"com.quorvexsystems.note","version":"9.0"})";
  // The signature covers the prefix line and the manifest together, while the payload carries the
  // manifest alone.
  auto sig = crypto::sign_detached(key, std::string_view("PLUMWICK-UPDATE1\n" + manifest));
  json::Object env{{"format", 1},
                   {"key", "t1"},
                   {"payload", base64::encode_std(manifest)},
                   {"signature", base64::encode_std(std::span<const std::uint8_t>(sig))}};
  OneFeed feed(json::to_text(json::Value(env)));
  plumwick::testing::TempDir dir;
  // All three modes stop at the same point: the key name is not known, so each prints the same
  // failure and exits with 3.
  for (const char* mode : {"--check-update", "--download-update", "--update-now"}) {
    auto r = run(mode, dir.path().string(), feed.url());
    EXPECT_EQ(r.code, 3) << mode;
    EXPECT_EQ(r.out, "Plumwick 1.0.12 · —\ncanal " + feed.url() +
                         "\nfallo: Failed { error: \"llave t1 desconocida\" }\n")
        << mode;
  }
}

}  // namespace update_console_test
}  // namespace plumwick::desktop
