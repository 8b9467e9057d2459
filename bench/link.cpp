// Suite link figures: "note.search" requests over this user's socket, with
// the caller identified for every request, on a generated workspace of
// 10,000 pages. The server runs as in the application: two I/O threads and
// a blocking pool of four; the search handler runs the repository search
// and answers title, excerpt and link of each hit.
//   search_roundtrip_p99: 1,000 sequential calls (p50 beside it); reference:
//     a raw round trip on the same socket (a request answered at once).
//   search_50_concurrent: 50 calls at once, the wall time; reference: 50
//     raw round trips at once; beside it the worst lateness of a 10 ms
//     timer on the server's I/O threads meanwhile.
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
#include "engine/repo/fts.h"
#include "engine/repo/repo.h"
#include "engine/repo/search.h"
#include "link/dispatch.h"
#include "link/manifest.h"
#include "link/transport/client.h"
#include "link/transport/server.h"

using namespace plumwick;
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

std::vector<std::string> vocabulary(std::mt19937& rng) {
  std::vector<std::string> words;
  std::uniform_int_distribution<int> len(3, 9), letter(0, 25);
  for (int i = 0; i < 3000; ++i) {
    std::string w;
    for (int n = len(rng); n > 0; --n) w.push_back(static_cast<char>('a' + letter(rng)));
    words.push_back(std::move(w));
  }
  return words;
}

void fill(repo::Repo& r, const std::vector<std::string>& words, std::mt19937& rng) {
  std::vector<double> weights;
  for (std::size_t i = 0; i < words.size(); ++i) weights.push_back(1.0 / static_cast<double>(i + 1));
  std::discrete_distribution<int> pick(weights.begin(), weights.end());
  must(r.db().exec("BEGIN").has_value(), "begin");
  for (int i = 0; i < kPages; ++i) {
    std::string text;
    while (text.size() < 1500) text += words[static_cast<std::size_t>(pick(rng))] + ' ';
    const std::string id = "page-" + std::to_string(i);
    const std::string title = words[static_cast<std::size_t>(pick(rng))] + " " + words[static_cast<std::size_t>(i % 2000)];
    must(r.db()
             .run("INSERT INTO page(id, space_id, parent_kind, parent_id, parent_stamp, sort_key, title, created_at, "
                  "updated_at, snippet, has_open_task, reminder_at) VALUES (?1, ?2, 'space', ?2, '', 'a0', ?3, ?4, ?4, "
                  "?5, 0, NULL)",
                  id, r.personal_space(), title, std::int64_t{1'700'000'000'000} + i, text.substr(0, 300))
             .has_value(),
         "page row");
    must(r.db().run("INSERT INTO page_fts(docid, page_id, content) VALUES (?1, ?2, ?3)", std::int64_t{i + 1}, id,
                    fts::fold(title + "\n" + text))
             .has_value(),
         "fts row");
  }
  must(r.db().exec("COMMIT").has_value(), "commit");
  must(r.ensure_page_index().has_value(), "index");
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

  auto opened = repo::Repo::open(root / "ws", std::nullopt, std::string("Personal"));
  must(opened.has_value(), "open");
  repo::Repo& r = **opened;
  std::mt19937 rng(7);
  const std::vector<std::string> words = vocabulary(rng);
  fill(r, words, rng);

  // This program is the installed "note": every caller is identified.
  auto manifest = link::build_manifest("note", "bench", {"note.search", "note.pinned"});
  must(manifest && link::publish_manifest(*manifest), "manifest");

  std::mutex repo_mu;
  link::dispatch().add("note.search", [&](const link::Message& m, const link::CallerInfo&) {
    const std::string query(m.payload["query"].as_string().value_or(""));
    json::Array notes;
    std::lock_guard lock(repo_mu);
    auto hits = repo::search(r, query, 20);
    if (hits)
      for (const repo::PageHit& hit : *hits)
        notes.push_back(json::Object{{"title", hit.page.title},
                                     {"excerpt", hit.snippet},
                                     {"link", "plumwick:page/" + hit.page.id}});
    return link::Reply::success(m.id, json::Object{{"notes", std::move(notes)}});
  });
  link::dispatch().add("note.pinned", [](const link::Message& m, const link::CallerInfo&) {
    return link::Reply::success(m.id, json::Object{{"notes", json::Array{}}});
  });

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  asio::thread_pool pool(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { io.run(); });
  auto server = link::serve(io, "note", link::dispatch_handler(),
                            [&](std::function<void()> job) { asio::post(pool, std::move(job)); });
  must(server.has_value(), "serve");

  auto call = [&](const link::Message& m) {
    auto reply = link::client_request("note", m);
    must(reply && reply->ok, "call");
  };
  std::vector<double> search_ms, raw_ms;
  for (int i = 0; i < kSequential; ++i) {
    const std::string& word = words[static_cast<std::size_t>(100 + i % 1000)];
    search_ms.push_back(time_ms([&] { call(request("note.search", json::Object{{"query", word}}, i)); }));
    raw_ms.push_back(time_ms([&] { call(request("note.pinned", json::Object{}, i)); }));
  }
  print_figure("search_roundtrip_p99", pct(search_ms, 99), "ms",
               "\"p50_ms\":" + std::to_string(pct(search_ms, 50)) + "," + ref_members(pct(search_ms, 99), pct(raw_ms, 99)));

  // 50 at once, with a 10 ms timer on the I/O threads measuring its lateness.
  std::atomic<bool> running{true};
  std::atomic<double> worst_late{0};
  asio::steady_timer tick(io);
  std::function<void(std::chrono::steady_clock::time_point)> arm = [&](std::chrono::steady_clock::time_point due) {
    tick.expires_at(due);
    tick.async_wait([&, due](const boost::system::error_code& ec) {
      if (ec || !running.load()) return;
      const double late = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - due).count();
      if (late > worst_late.load()) worst_late.store(late);
      arm(std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
    });
  };
  asio::post(io, [&] { arm(std::chrono::steady_clock::now() + std::chrono::milliseconds(10)); });
  auto burst = [&](bool search) {
    return time_ms([&] {
      std::vector<std::thread> callers;
      for (int i = 0; i < kConcurrent; ++i)
        callers.emplace_back([&, i] {
          const std::string& word = words[static_cast<std::size_t>(200 + i)];
          call(search ? request("note.search", json::Object{{"query", word}}, 10'000 + i)
                      : request("note.pinned", json::Object{}, 20'000 + i));
        });
      for (auto& t : callers) t.join();
    });
  };
  const double raw_burst = burst(false);
  const double search_burst = burst(true);
  running.store(false);
  asio::post(io, [&] { tick.cancel(); });
  print_figure("search_50_concurrent", search_burst, "ms",
               "\"timer_lateness_ms\":" + std::to_string(worst_late.load()) + "," + ref_members(search_burst, raw_burst));

  server->stop();
  work.reset();
  for (auto& t : threads) t.join();
  pool.join();
  opened->reset();
  fs::remove_all(root);
  return 0;
}
