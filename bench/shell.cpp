// The loopback shell: a command round trip over HTTP on 127.0.0.1, with a
// 10 KB argument body answered back (figure invoke_roundtrip_10kb_p99), and
// the real executable's start until it serves, with three accounts of
// 20,000 pages each (figure start_to_ready_3x20k). References, in the same
// run: for the start, the same executable asked for its version (process
// start and loading) plus the three workspace files opened with the same
// connection settings and their page rows read once; for the round trip, the
// same request answered by a bare HTTP server on the loopback (one thread,
// the body echoed back).
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <thread>

#include "bench/figure.h"
#include "desktop/shell/loopback_shell.h"
#include "engine/app/account_repo.h"
#include "engine/app/app_env.h"
#include "engine/repo/repo.h"
#include "engine/store/workspace_db.h"

extern char** environ;

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace plumwick;
using bench::must;

namespace {

// A data folder with three accounts of 20,000 pages, their keys in lk.key.
void make_data_folder(const std::filesystem::path& data) {
  auto env = app::AppEnv::open(data);
  must(bool(env), "environment");
  app::DisabledKeyStore keys;
  for (int a = 0; a < 3; ++a) {
    auto entry = (*env)->add_account("new", 1);
    must(bool(entry), "account");
    auto r = app::open_account_repo(data / "accounts" / entry->id, "Personal", keys);
    must(bool(r), "repository");
    store::Db& db = (*r)->db();
    must(bool(db.exec("BEGIN")), "begin");
    for (int i = 0; i < 20'000; ++i) {
      auto q = db.cached(
          "INSERT INTO page(id, space_id, parent_kind, parent_id, parent_stamp, sort_key, title, created_at, "
          "updated_at) VALUES (?1, ?2, ?3, ?4, '', ?5, ?6, 1, 1)");
      must(bool(q), "prepare");
      const bool top = i < 200;
      const std::string parent = top ? (*r)->personal_space() : "page-" + std::to_string(i % 200);
      must(q->bind_all("page-" + std::to_string(i), (*r)->personal_space(), std::string(top ? "space" : "page"),
                       parent, "a" + std::to_string(i), "Page " + std::to_string(i)) &&
               q->run(),
           "page row");
    }
    must(bool(db.exec("COMMIT")), "commit");
  }
}

// Milliseconds from starting the executable with `flag` until it prints its
// first line, which must start with `expect`.
double start_to_line(const std::filesystem::path& data, const char* flag, std::string_view expect) {
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("PLUMWICK_")) env_store.emplace_back(*e);
  env_store.push_back("PLUMWICK_DATA_DIR=" + data.string());
  env_store.push_back("QUORVEX_LINK_DIR=" + (data / "suite-link").string());
  env_store.push_back("PLUMWICK_KEYRING=off");
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = PLUMWICK_EXE, arg = flag;
  char* argv[] = {exe.data(), arg.data(), nullptr};
  int out[2];
  must(::pipe(out) == 0, "pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  pid_t pid = 0;
  const auto t0 = std::chrono::steady_clock::now();
  must(::posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data()) == 0, "spawn");
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  const auto t1 = std::chrono::steady_clock::now();
  ::close(out[0]);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  must(line.starts_with(expect), "first line");
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double start_to_ready(const std::filesystem::path& data) {
  return start_to_line(data, "--serve", "Plumwick listening on ");
}

// The floor of a start: the process started and loaded, and each account's
// workspace file opened and its page rows read.
double start_reference(const std::filesystem::path& data) {
  const double process = start_to_line(data, "--version", "Plumwick");
  const double read = bench::time_ms([&] {
    for (const auto& account : std::filesystem::directory_iterator(data / "accounts")) {
      if (!std::filesystem::exists(account.path() / "workspace.db")) continue;
      auto db = store::open_workspace_store(account.path() / "workspace.db");
      must(bool(db), "reference open");
      auto q = db->cached("SELECT id, parent_id, sort_key, title FROM page");
      must(bool(q), "reference rows");
      std::size_t rows = 0;
      while (q->step().value_or(false)) ++rows;
      must(rows >= 20'000, "reference rows");
    }
  });
  return process + read;
}

// A bare HTTP server on the loopback answering each request with its body,
// one request at a time on one thread, until the client closes.
class EchoServer {
 public:
  EchoServer() : acceptor_(ioc_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] {
      beast::error_code ec;
      tcp::socket socket(ioc_);
      acceptor_.accept(socket, ec);
      beast::flat_buffer buffer;
      while (!ec) {
        http::request<http::string_body> req;
        http::read(socket, buffer, req, ec);
        if (ec) break;
        http::response<http::string_body> res{http::status::ok, 11};
        res.set(http::field::content_type, "application/json");
        res.body() = std::move(req.body());
        res.prepare_payload();
        http::write(socket, res, ec);
      }
    });
  }
  ~EchoServer() { thread_.join(); }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  net::io_context ioc_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// p99 of `rounds` POSTs of `body` on one kept connection to `port`, after
// `warm` unmeasured ones.
double roundtrip_p99(std::uint16_t port, const std::string& target, const std::string& token, const std::string& body,
                     int warm, int rounds) {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  beast::flat_buffer buffer;
  std::vector<double> ms;
  for (int i = 0; i < warm + rounds; ++i) {
    double t = bench::time_ms([&] {
      http::request<http::string_body> req{http::verb::post, target, 11};
      req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
      req.set("X-Plumwick-Token", token);
      req.body() = body;
      req.prepare_payload();
      http::write(stream, req);
      http::response<http::string_body> res;
      http::read(stream, buffer, res);
      must(res.result() == http::status::ok && !res.body().empty(), "echo answer");
    });
    if (i >= warm) ms.push_back(t);
  }
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() * 99 / 100];
}

}  // namespace

int main() {
  {
    const auto data = std::filesystem::temp_directory_path() / ("plumwick-bench-shell-" + std::to_string(::getpid()));
    std::filesystem::remove_all(data);
    make_data_folder(data);
    (void)start_to_ready(data);  // warm the file cache
    (void)start_reference(data);
    std::vector<double> ms, ref;
    for (int i = 0; i < 5; ++i) {
      ms.push_back(start_to_ready(data));
      ref.push_back(start_reference(data));
    }
    std::sort(ms.begin(), ms.end());
    std::sort(ref.begin(), ref.end());
    bench::print_figure("start_to_ready_3x20k", ms[ms.size() / 2], "ms",
                        bench::ref_members(ms[ms.size() / 2], ref[ref.size() / 2]) + ",\"runs\":5");
    std::filesystem::remove_all(data);
  }

  desktop::LoopbackShellOptions options;
  options.open_browser = false;
  auto shell = desktop::LoopbackShell::start(std::move(options));
  if (!shell) return 1;
  (*shell)->set_invoke_handler([](desktop::Invocation& call) {
    if (call.command != "echo") return false;
    call.responder.resolve(call.args["text"]);
    return true;
  });
  std::string url = (*shell)->launch_url();
  std::string token = url.substr(url.find("#t=") + 3);
  uint16_t port = (*shell)->port();

  const std::string body = "{\"text\":\"" + std::string(10 * 1024 - 11, 'x') + "\"}";
  const double p99 = roundtrip_p99(port, "/invoke/echo", token, body, 200, 2000);
  double ref = 0;
  {
    EchoServer echo;
    ref = roundtrip_p99(echo.port(), "/echo", token, body, 200, 2000);
  }
  bench::print_figure("invoke_roundtrip_10kb_p99", p99, "ms", bench::ref_members(p99, ref) + ",\"samples\":2000");
  (*shell)->exit(0);
  (*shell)->run();
  return 0;
}
