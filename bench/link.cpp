// Suite link figures: "note.search" requests over this user's socket,
// answered by the application's own link server and request handler over
// an application state whose account holds a generated workspace of 10,000
// pages. The caller is identified for every request (this program is the
// installed "note"), the payload is checked and the reply has the
// handler's shape.
//   search_roundtrip_p99: 1,000 sequential calls (p50 beside it); reference:
//     "note.pinned" on the same server (a request answered at once, no
//     pages pinned).
//   search_50_concurrent: 50 calls at once, the wall time; reference: 50
//     "note.pinned" calls at once; beside it the worst lateness of a 10 ms
//     timer on the runtime's I/O threads meanwhile.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/figure.h"
#include "bench/workspace_fill.h"
#include "desktop/base/runtime.h"
#include "desktop/link/link_server.h"
#include "desktop/link/request_handler.h"
#include "desktop/state/app_state.h"
#include "engine/app/app_env.h"
#include "engine/app/local_key.h"
#include "link/manifest.h"
#include "link/transport/client.h"

using namespace plumwick;
using namespace plumwick::desktop;
using plumwick::bench::must;
using plumwick::bench::print_figure;
using plumwick::bench::ref_members;
using plumwick::bench::time_ms;
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr int kPages = 10'000;
constexpr int kSequential = 1'000;
constexpr int kConcurrent = 50;

double pct(std::vector<double> v, int p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * static_cast<std::size_t>(p) / 100)];
}

link::Message request(const std::string& action, json::Object payload, int n) {
  return link::Message{1, "bench-" + std::to_string(n) + "-" + std::to_string(::getpid()), "note", action,
                       std::move(payload)};
}

}  // namespace

int main() {
  const fs::path root = fs::temp_directory_path() / ("plumwick-bench-link-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  ::setenv("QUORVEX_LINK_DIR", (root / "link").c_str(), 1);
  ::unsetenv("LOCALAPPDATA");

  AppStateOptions options;
  options.env = std::move(*app::AppEnv::open(root / "data"));
  options.runtime = std::move(*Runtime::build());
  options.keys = std::make_shared<app::MemoryKeyStore>();
  std::shared_ptr<AppState> st = AppState::create(std::move(options));
  auto account = st->env().add_account("bench", 1);
  must(account.has_value(), "account");
  auto ws = st->open_account(account->id);
  must(ws.has_value(), "open");
  std::mt19937 rng(7);
  const std::vector<std::string> words = bench::vocabulary(rng, 3000);
  {
    auto repo = (*ws)->repo();
    must(repo.has_value(), "repo");
    bench::fill_pages(**repo, words, rng, bench::FillShape{kPages, 1'500, 2'000});
  }

  // This program is the installed "note": every caller is identified.
  auto manifest = link::build_manifest("note", "bench", {"note.search", "note.pinned"});
  must(manifest && link::publish_manifest(*manifest), "manifest");
  // The application's actions and payload checks, and its server on the
  // runtime (I/O threads, blocking pool).
  register_link_actions(*st);
  must(start_link_server(*st), "serve");

  auto call = [&](const link::Message& m) {
    auto reply = link::client_request("note", m);
    must(reply && reply->ok, "call");
  };
  std::vector<double> search_ms, raw_ms;
  for (int i = 0; i < kSequential; ++i) {
    const std::string& word = words[static_cast<std::size_t>(100 + i % 1000)];
    search_ms.push_back(time_ms([&] { call(request("note.search", json::Object{{"q", word}}, i)); }));
    raw_ms.push_back(time_ms([&] { call(request("note.pinned", json::Object{}, i)); }));
  }
  print_figure("search_roundtrip_p99", pct(search_ms, 99), "ms",
               "\"p50_ms\":" + std::to_string(pct(search_ms, 50)) + "," + ref_members(pct(search_ms, 99), pct(raw_ms, 99)));

  // 50 at once, with a 10 ms timer on the I/O threads measuring its lateness.
  std::atomic<bool> running{true};
  std::atomic<double> worst_late{0};
  asio::steady_timer tick(st->runtime().io());
  std::function<void(std::chrono::steady_clock::time_point)> arm = [&](std::chrono::steady_clock::time_point due) {
    tick.expires_at(due);
    tick.async_wait([&, due](const boost::system::error_code& ec) {
      if (ec || !running.load()) return;
      const double late = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - due).count();
      if (late > worst_late.load()) worst_late.store(late);
      arm(std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
    });
  };
  asio::post(st->runtime().io(), [&] { arm(std::chrono::steady_clock::now() + std::chrono::milliseconds(10)); });
  auto burst = [&](bool search) {
    return time_ms([&] {
      std::vector<std::thread> callers;
      for (int i = 0; i < kConcurrent; ++i)
        callers.emplace_back([&, i] {
          const std::string& word = words[static_cast<std::size_t>(200 + i)];
          call(search ? request("note.search", json::Object{{"q", word}}, 10'000 + i)
                      : request("note.pinned", json::Object{}, 20'000 + i));
        });
      for (auto& t : callers) t.join();
    });
  };
  const double raw_burst = burst(false);
  const double search_burst = burst(true);
  running.store(false);
  asio::post(st->runtime().io(), [&] { tick.cancel(); });
  print_figure("search_50_concurrent", search_burst, "ms",
               "\"timer_lateness_ms\":" + std::to_string(worst_late.load()) + "," + ref_members(search_burst, raw_burst));

  st->stop_threads();
  st->runtime().shutdown();
  fs::remove_all(root);
  return 0;
}
