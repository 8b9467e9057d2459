/*
 * Runs the socket transport end to end inside one process: a server for note, the blocking client,
 * and raw sockets that play either side. The fixture supplies private folders, event-loop threads
 * and a pool for handlers; tests choose the installed manifests, which decide who the caller is
 * and what program gets started. Most tests send requests and compare the reply or the client's
 * error text. The tests at the end call the peer, folder and program checks directly, without a
 * server.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

#include "common/testing/env_var.h"
#include "common/testing/temp_dir.h"
#include "link/caller.h"
#include "link/manifest.h"
#include "link/staging.h"
#include "link/transport/client.h"
#include "link/transport/endpoint.h"
#include "link/transport/server.h"

namespace plumwick::link {
namespace link_transport_test {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plumwick::testing::EnvVar;
using plumwick::testing::TempDir;

// Client and server share this process, so a manifest naming this path makes the test itself the
// identified caller.
std::string self_exe() { return fs::read_symlink("/proc/self/exe").string(); }

// create_directories is subject to the umask; setting the mode afterwards gives exactly 0700,
// which check_private_dir accepts.
fs::path private_dir(const fs::path& p) {
  fs::create_directories(p);
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

// Returns a blocking descriptor that the caller must close, or -1. A failed socket() ends in -1
// too, because connect() on it fails.
int connect_to(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// bind() creates the socket file, so the path must be free, and closing the descriptor leaves that
// file behind; StaleSocketAndOneServerPerUser relies on this.
int listen_at(const fs::path& path, int backlog) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the peer sends until it closes, or until `wait` passes.
std::string read_all(int fd, std::chrono::milliseconds wait = 3s) {
  std::string got;
  const auto until = std::chrono::steady_clock::now() + wait;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // The marker keeps a timeout apart from a peer that closed silently, so an expected empty
    // string also proves the close. A failing poll() is marked the same way.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return got + "<timeout>";
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return got;
    got.append(buf, static_cast<std::size_t>(n));
  }
}

// MSG_NOSIGNAL turns a write to a closed peer into an error instead of a fatal SIGPIPE. The
// function then returns quietly and leaves the verdict to what the test reads back.
void send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

Message request(std::string from, std::string action, json::Object payload = {}) {
  return Message{1, "req-00000001", std::move(from), std::move(action), std::move(payload)};
}

// Two threads run io_ and handlers run on pool_, so the blocking client can wait on the test's own
// thread for a server in the same process. The threads start in the constructor's body, when the
// members they use exist.
class LinkTransport : public ::testing::Test {
 protected:
  LinkTransport() {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~LinkTransport() override {
    // The order matters: joining before work_.reset() would hang, because the guard keeps run()
    // from returning. pool_ is joined last, since the io_ threads can post jobs to it until they
    // end. stop() also runs on a default handle in tests that start no server.
    server_.stop();
    work_.reset();
    for (auto& t : threads_) t.join();
    pool_.join();
  }

  // Installing an app again replaces its manifest, which tests use to swap the program. On failure
  // ASSERT_TRUE leaves only this helper, not the calling test.
  void install(std::string_view app, const std::string& exe, std::vector<std::string> args = {}) {
    Manifest m;
    m.app = std::string(app);
    m.version = "1";
    m.exe = exe;
    m.args = std::move(args);
    ASSERT_TRUE(write_manifest(m, *apps_dir()));
  }
  void uninstall(std::string_view app) { fs::remove(*apps_dir() / (std::string(app) + ".json")); }

  LinkResult<ServerHandle> start(Handler handler, ServerOptions options = {}) {
    return serve(io_, "note", std::move(handler), [this](std::function<void()> job) { asio::post(pool_, std::move(job)); },
                 options);
  }
  void serve_echo(ServerOptions options = {}) {
    auto s = start(
        [](const Message& m, const CallerInfo& c) {
          if (m.action == "note.export") throw std::runtime_error("roto");
          // payload and from come first, so raw tests can match a reply by its beginning and
          // ignore the pid, which changes from run to run.
          json::Object result{{"payload", m.payload}, {"from", m.from}};
          result.set_opt("app", c.app).set_opt("pid", c.pid);
          return Reply::success("not-the-id", std::move(result));
        },
        options);
    ASSERT_TRUE(s) << s.error().fmt();
    server_ = *s;
  }
  fs::path note_socket() { return *socket_path(*suite_app_by_id("note")); }
  fs::path script(std::string_view name, std::string_view body) {
    fs::path p = tmp_.path() / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }

  // Declared first because the variables below hold paths inside it.
  TempDir tmp_;
  EnvVar runtime_{"XDG_RUNTIME_DIR", private_dir(tmp_.path() / "run").string()};
  EnvVar link_{"QUORVEX_LINK_DIR", (tmp_.path() / "link").string()};
  EnvVar local_{"LOCALAPPDATA", std::nullopt};
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  asio::thread_pool pool_{4};
  std::vector<std::thread> threads_;
  ServerHandle server_;
};

TEST_F(LinkTransport, RequestAndReplyOverTheSocket) {
  install("note", self_exe());
  serve_echo();
  auto reply = client_request("note", request("note", "note.search", {{"q", "hola"}}));
  ASSERT_TRUE(reply) << reply.error().fmt();
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->re, "req-00000001");  // the handler's "re" does not stand
  EXPECT_EQ((*reply->result)["payload"]["q"], json::Value("hola"));
  EXPECT_EQ((*reply->result)["app"], json::Value("note"));  // the test binary is "note"'s program
  EXPECT_EQ((*reply->result)["pid"], json::Value(static_cast<std::uint64_t>(::getpid())));
  // Sockets and their folder are this user's only.
  struct stat st{};
  ASSERT_EQ(::stat(note_socket().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(note_socket().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(LinkTransport, CallerIsIdentifiedByItsProgramNotItsClaim) {
  struct Case {
    std::vector<std::pair<std::string, std::vector<std::string>>> manifests;  // app, args (exe: this program)
    std::string from;
    std::string expected;  // the error's display text, or "app=X" / "app absent"
  };
  // An identified caller must match its from; an unidentified one is served with app left out. In
  // the double case calendar is installed first and mail still wins, so the order of installation
  // has no say.
  const Case cases[] = {
      {{{"mail", {}}}, "note", "denegado: dice venir de note pero es mail"},
      {{{"mail", {}}}, "mail", "app=mail"},
      // Two manifests naming the same program: the first in suite order wins.
      {{{"calendar", {}}, {"mail", {}}}, "calendar", "denegado: dice venir de calendar pero es mail"},
      // A launcher's manifest never identifies anyone.
      {{{"mail", {"run", "x"}}}, "calendar", "app absent"},
      {{}, "talk", "app absent"},
  };
  // The server stays up while the rows below change the manifests, so it must notice changes made
  // after its start.
  serve_echo();
  for (const Case& c : cases) {
    for (std::string_view app : {"mail", "calendar", "note", "talk"}) uninstall(app);
    install("note", "/bin/sh");  // installed, but not the caller's program
    for (const auto& [app, args] : c.manifests) install(app, self_exe(), args);
    auto reply = client_request("note", request(c.from, "note.pinned"));
    ASSERT_TRUE(reply) << reply.error().fmt();
    if (c.expected.starts_with("app")) {
      ASSERT_TRUE(reply->ok) << c.from << ": " << reply->error->msg;
      const json::Value& app = (*reply->result)["app"];
      EXPECT_EQ(app.is_null() ? "app absent" : "app=" + *app.string_ptr(), c.expected) << c.from;
    } else {
      ASSERT_FALSE(reply->ok);
      EXPECT_EQ(reply->error->code, "denied");
      EXPECT_EQ(reply->error->msg, c.expected);
      EXPECT_EQ(reply->re, "req-00000001");
    }
  }
}

TEST_F(LinkTransport, EachConnectionCarriesOneLine) {
  install("note", "/bin/sh");
  serve_echo();
  const std::string valid = request("mail", "note.search").to_json();
  struct Case {
    std::string sent;
    std::string expected;  // the reply line received; "" for none
  };
  // A line that is not UTF-8 gets no answer, while one that fails to parse gets an error, with its
  // id if that can be read. A trailing carriage return is tolerated, end of input closes a line as
  // a newline does, and a second line gets no reply. In the last row 262145 spaces and the x make
  // 262146 bytes, newline excluded; its raw string needs the delimiter x because the text itself
  // holds a parenthesis followed by a quote.
  const Case cases[] = {
      {"", ""},
      {"\xff\xfe\n", ""},
      {"\n", R"({"v":1,"re":"","ok":false,"error":{"code":"bad_json")"},
      {"{\n", R"({"v":1,"re":"","ok":false,"error":{"code":"bad_json")"},
      {R"({"id":"x"})" "\n", R"({"v":1,"re":"x","ok":false,"error":{"code":"bad_json","msg":"JSON no válido: falta v"}})"},
      {valid + "\r\n", R"({"v":1,"re":"req-00000001","ok":true,"result":{"payload":{},"from":"mail",)"},
      {valid + "\n" + valid + "\n", R"({"v":1,"re":"req-00000001","ok":true,"result":{"payload":{},"from":"mail",)"},
      {valid, R"({"v":1,"re":"req-00000001","ok":true,"result":{"payload":{},"from":"mail",)"},
      {request("mail", "mail.unread").to_json() + "\n",
       R"({"v":1,"re":"req-00000001","ok":false,"error":{"code":"not_served","msg":"la app no atiende mail.unread"}})"},
      // A handler that breaks answers with no id, and the server goes on.
      {request("mail", "note.export").to_json() + "\n",
       R"({"v":1,"re":"","ok":false,"error":{"code":"transport","msg":"transporte: roto"}})"},
      {std::string(kMaxLine + 1, ' ') + "x\n",
       R"x({"v":1,"re":"","ok":false,"error":{"code":"too_big","msg":"mensaje demasiado grande (262146 bytes)"}})x"},
  };
  for (const Case& c : cases) {
    const int fd = connect_to(note_socket());
    ASSERT_GE(fd, 0);
    send_all(fd, c.sent);
    ::shutdown(fd, SHUT_WR);
    const std::string got = read_all(fd);
    ::close(fd);
    // Other rows expect exactly one line, so the only newline must be the last byte.
    if (c.expected.empty()) EXPECT_EQ(got, "") << c.sent.substr(0, 40);
    else EXPECT_TRUE(got.starts_with(c.expected) && got.ends_with("}\n") && got.find('\n') == got.size() - 1)
        << c.sent.substr(0, 40) << " -> " << got;
  }
}

TEST_F(LinkTransport, SilentPeerIsCutOffWhileOthersAreServed) {
  install("note", "/bin/sh");
  serve_echo({.read_timeout = 300ms});
  const int idle = connect_to(note_socket());
  ASSERT_GE(idle, 0);
  auto reply = client_request("note", request("mail", "note.pinned"));
  ASSERT_TRUE(reply) << reply.error().fmt();
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(read_all(idle, 3s), "");  // closed without an answer, well before the wait ends
  ::close(idle);
}

TEST_F(LinkTransport, BusySocketIsTriedAgainWithinTheLimit) {
  install("note", "/bin/sh");
  const fs::path path = note_socket();
  // With a backlog of 0 Linux still queues one connection, so a single filler makes the socket
  // busy.
  const int listener = listen_at(path, 0);
  ASSERT_GE(listener, 0);
  const int filler = connect_to(path);  // fills the queue of one
  ASSERT_GE(filler, 0);

  auto never = client_request("note", request("mail", "note.pinned"), {.limit = 300ms});
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().fmt(), "transporte: sin respuesta");

  // Frees the queue after 200 ms. Connections are accepted in order of arrival, so the first
  // accept() yields the filler and the second the client's new attempt.
  std::thread peer([&] {
    std::this_thread::sleep_for(200ms);
    ::close(::accept(listener, nullptr, nullptr));  // the filler
    const int fd = ::accept(listener, nullptr, nullptr);
    std::string got;
    char c;
    while (::recv(fd, &c, 1, 0) == 1 && c != '\n') got += c;
    auto m = Message::from_json(got);
    send_all(fd, Reply::success(m ? m->id : "", json::Object{{"late", true}}).to_json() + "\n");
    ::close(fd);
  });
  const auto started = std::chrono::steady_clock::now();
  auto reply = client_request("note", request("mail", "note.pinned"), {.limit = 3s});
  const auto took = std::chrono::steady_clock::now() - started;
  // Joined before the next ASSERT, because an early return would destroy a joinable thread and end
  // the program.
  peer.join();
  ASSERT_TRUE(reply) << reply.error().fmt();
  EXPECT_EQ((*reply->result)["late"], json::Value(true));
  EXPECT_GE(took, 150ms);
  ::close(filler);
  ::close(listener);
}

TEST_F(LinkTransport, AnswersMustBelongToTheRequest) {
  install("note", "/bin/sh");
  const int listener = listen_at(note_socket(), 4);
  ASSERT_GE(listener, 0);
  struct Case {
    std::string answer;
    std::string expected;  // display text of the failure, "" when the reply stands
  };
  // An empty re is accepted only with an error, as from a server that could not read the id. A
  // close without an answer is a bad_json error, and for that row only the kind is compared.
  const Case cases[] = {
      {R"({"v":1,"re":"zzzzzzzz","ok":true})", "transporte: respuesta a otra petición"},
      {R"({"v":1,"re":"","ok":true})", "transporte: respuesta a otra petición"},
      {R"({"v":1,"re":"","ok":false,"error":{"code":"bad_json","msg":"m"}})", ""},
      {"", "JSON no válido: EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    std::thread peer([&] {
      const int fd = ::accept(listener, nullptr, nullptr);
      char ch;
      // Reads the whole request first; closing with unread data could reset the connection before
      // the client has its answer.
      while (::recv(fd, &ch, 1, 0) == 1 && ch != '\n') {
      }
      send_all(fd, c.answer.empty() ? "" : c.answer + "\n");
      ::close(fd);
    });
    auto reply = client_request("note", request("mail", "note.pinned"));
    peer.join();
    if (c.expected.empty()) EXPECT_TRUE(reply) << c.answer;
    else if (reply) ADD_FAILURE() << c.answer << " stood";
    else if (c.answer.empty()) EXPECT_EQ(reply.error().kind(), LinkError::Kind::bad_json);
    else EXPECT_EQ(reply.error().fmt(), c.expected) << c.answer;
  }
  ::close(listener);
}

TEST_F(LinkTransport, StaleSocketAndOneServerPerUser) {
  install("note", "/bin/sh");
  const int dead = listen_at(note_socket(), 1);
  ASSERT_GE(dead, 0);
  ::close(dead);  // the file stays behind with nobody listening
  ASSERT_TRUE(fs::exists(note_socket()));
  auto refused = client_request("note", request("mail", "note.search"));
  ASSERT_FALSE(refused);
  // The program is installed, yet this note.search does not start it; in the next test note.create
  // does.
  EXPECT_EQ(refused.error().fmt(), "transporte: no está en marcha");

  serve_echo();
  auto second = start([](const Message& m, const CallerInfo&) { return Reply::success(m.id, nullptr); });
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), LinkError::Kind::transport);
  EXPECT_TRUE(second.error().text().starts_with("tubería ocupada: ")) << second.error().text();
  // The refused second server must not have removed or taken over the live socket.
  EXPECT_TRUE(client_request("note", request("mail", "note.search")));
}

TEST_F(LinkTransport, TargetNotRunningIsStartedWithTheRequest) {
  const fs::path args_file = tmp_.path() / "args";
  // The sleep keeps the script alive past the client's start check: a program that ends at once is
  // reported as a failure, as the script quits shows.
  install("note", script("stays", "echo \"$@\" > " + args_file.string() + "\nsleep 3").string());
  auto reply = client_request("note", request("mail", "note.create", {{"title", "t"}}));
  ASSERT_TRUE(reply) << reply.error().fmt();
  // Nothing listens here, so this reply comes from the client's side and tells only that the
  // program was started, not that it handled the request.
  EXPECT_EQ(reply->to_json(), R"({"v":1,"re":"req-00000001","ok":true,"result":{"launched":true}})");
  const fs::path link_file = *staging_dir() / "req-00000001.json";
  std::string args;
  std::getline(std::ifstream(args_file), args);
  EXPECT_EQ(args, "--link " + link_file.string());
  // Removes the file. Both requests share one id and so one path; with the first file gone, the
  // check after the failed start speaks for the second alone.
  auto handed = take_link_file(link_file);
  ASSERT_TRUE(handed) << handed.error().fmt();
  EXPECT_EQ(handed->payload["title"], json::Value("t"));

  install("note", script("quits", "exit 3").string());
  auto quit = client_request("note", request("mail", "note.create"));
  ASSERT_FALSE(quit);
  EXPECT_EQ(quit.error().fmt(), "transporte: el programa terminó al arrancar");
  EXPECT_FALSE(fs::exists(link_file));

  uninstall("note");
  EXPECT_EQ(client_request("note", request("mail", "note.create")).error().fmt(), "no instalada: note");
}

TEST(LinkPeer, OnlyThisUsersPeersAreServed) {
  using caller::PeerCredentials;
  struct Case {
    std::optional<PeerCredentials> peer;
    bool allowed;
  };
  // Missing credentials are refused, and root gets no exception: the uid must equal 1000. The pid
  // plays no part in admission.
  const Case cases[] = {
      {std::nullopt, false},
      {PeerCredentials{42, 1000}, true},
      {PeerCredentials{42, 1001}, false},
      {PeerCredentials{0, 1000}, true},  // served, though the caller stays unknown
      {PeerCredentials{42, 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(caller::peer_allowed(c.peer, 1000), c.allowed) << (c.peer ? c.peer->uid : -1);
}

TEST(LinkPeer, SocketFolderMustBePrivate) {
  TempDir tmp;
  const uid_t me = ::getuid();
  const fs::path good = private_dir(tmp.path() / "good");
  const fs::path open = tmp.path() / "open";
  fs::create_directories(open);
  fs::permissions(open, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  const fs::path link = tmp.path() / "link";
  // Points at a valid folder and is still refused, so the link itself is judged and not its
  // target.
  fs::create_directory_symlink(good, link);
  const fs::path file = tmp.path() / "file";
  std::ofstream(file) << "x";
  fs::permissions(file, fs::perms::owner_all);
  EXPECT_TRUE(check_private_dir(good, me));
  for (const fs::path& bad : {open, link, file}) {
    auto r = check_private_dir(bad, me);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().fmt(), "transporte: carpeta de sockets no privada: " + bad.string());
  }
  EXPECT_FALSE(check_private_dir(good, me + 1));  // owned by someone else
  EXPECT_EQ(check_private_dir(tmp.path() / "missing", me).error().kind(), LinkError::Kind::io);

  EnvVar runtime("XDG_RUNTIME_DIR", (tmp.path() / std::string(100, 'r')).string());
  // The folder exists, so only the length can fail: 100 characters plus the temporary path and the
  // socket's name exceed the 108 bytes of sun_path on Linux.
  fs::create_directories(tmp.path() / std::string(100, 'r'));
  EXPECT_EQ(socket_path(*suite_app_by_id("note")).error().fmt(), "transporte: ruta de socket demasiado larga");
}

TEST(LinkCaller, ProgramPathsAndEndedProcesses) {
  const std::string me = self_exe();
  EXPECT_EQ(caller::image_of(static_cast<std::uint32_t>(::getpid())), me);
  Manifest mail, launcher;
  mail.app = "mail";
  mail.exe = me;
  launcher.app = "calendar";
  launcher.exe = me;
  launcher.args = {"run"};
  // launcher comes first and names the same program, but it has args and is passed over, so mail
  // is found.
  const std::vector<Manifest> list{launcher, mail};
  CallerInfo info = caller::process_image_path(kOriginSocket, static_cast<std::uint32_t>(::getpid()), list);
  EXPECT_EQ(info.app, "mail");
  EXPECT_EQ(info.image_path, me);

  const pid_t child = ::fork();
  // _exit() skips the exit handlers and buffers inherited from the test program. Once the parent
  // has reaped the child, its pid has no process left to look up.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  CallerInfo gone = caller::process_image_path(kOriginSocket, static_cast<std::uint32_t>(child), list);
  EXPECT_FALSE(gone.app);
  EXPECT_FALSE(gone.image_path);
  EXPECT_EQ(gone.pid, static_cast<std::uint32_t>(child));

  // Doubled slashes and single dots are ignored even in paths that do not exist, while letter case
  // counts.
  EXPECT_TRUE(caller::same_program("/usr//bin/./env", "/usr/bin/env"));
  EXPECT_TRUE(caller::same_program("/nowhere//a/./b", "/nowhere/a/b"));
  EXPECT_FALSE(caller::same_program("/nowhere/A/b", "/nowhere/a/b"));
}

}  // namespace link_transport_test
}  // namespace plumwick::link
