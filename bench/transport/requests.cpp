// me_1000_sequential_p50 and list_docs_200_concurrent: the transport's
// requests against the sync test server over TLS. Beside each figure,
// measured in the same run, the same requests on one kept raw OpenSSL
// connection (the test fixture's client) and the ratio.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bench/figure.h"
#include "bench/transport/figures.h"
#include "engine/crypto/pairing.h"
#include "engine/sync/testing/fixture.h"
#include "engine/sync/testing/test_accounts.h"
#include "engine/sync/transport/api.h"

namespace plumwick::bench {
namespace {

namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Sorts its own copy. For 1000 samples it gives index 500, the upper of the two middle values; the
// list must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs a coroutine on the io threads and blocks the calling thread until it ends, giving its value
// or rethrowing its exception. The caller should not be an io thread, as it would be held up for
// the whole wait.
template <class T>
T run(net::io_context& io, net::awaitable<T> a) {
  std::promise<T> done;
  auto f = done.get_future();
  net::co_spawn(io, std::move(a), [&done](std::exception_ptr e, T v) {
    if (e) done.set_exception(e);
    else done.set_value(std::move(v));
  });
  return f.get();
}

}  // namespace

int request_figures(const sync_test::ServerProcess& s) {
  sync_test::TestClient raw(s.port, s.pin);
  // Both sides of each comparison use this account's token, so they make their requests as the
  // same user.
  const auto account = sync_test::create_account(raw, crypto::pairing::decode_pairing_code(s.bootstrap)->code, "d1");

  net::io_context io(2);
  auto work = net::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&io] { io.run(); });
  auto t = transport::Transport::create(io.get_executor(), {s.url}, s.pin, {});

  // ---- 1,000 sequential GET /v2/me ----
  (void)raw.call("DELETE", "/admin/requests", {}, s.admin);
  // Each time covers the hand-over to an io thread and back as well as the request. The calls run
  // one after another, so no two overlap.
  std::vector<double> times;
  std::string user_id;
  for (int i = 0; i < 1000; ++i) {
    const auto t0 = Clock::now();
    auto me = run(io, transport::get_me(*t, account.token));
    times.push_back(ms_since(t0));
    if (!me) {
      std::fprintf(stderr, "transport: %s\n", me.error().message().c_str());
      return 1;
    }
    user_id = me->user.id;
  }
  // The log is read before the reference requests start, so they do not appear in its counts.
  auto log = raw.call("GET", "/admin/requests", {}, s.admin);
  auto v = log ? json::parse(log->body) : Result<json::Value>(err("no log"));
  int probes = 0;
  if (v)
    for (const json::Value& q : *(*v)["requests"].as_array())
      if (q["target"] == json::Value("/v2/info")) ++probes;
  // -1 marks a count that could not be had: no log, a log that does not parse, or no integer in
  // the field.
  const std::int64_t handshakes = v ? (*v)["handshakes"].as_i64().value_or(-1) : -1;
  std::vector<double> ref_times;
  for (int i = 0; i < 1000; ++i) {
    const auto t0 = Clock::now();
    (void)raw.call("GET", "/v2/me", {}, account.token);
    ref_times.push_back(ms_since(t0));
  }
  const double p50 = median(times), ref = median(ref_times);
  print_figure("me_1000_sequential_p50", p50, "ms",
               ref_members(p50, ref) + ",\"probes\":" + std::to_string(probes) +
                   ",\"tls_handshakes\":" + std::to_string(handshakes));

  // ---- 200 concurrent list_docs, with a 10 ms timer beside them ----
  (void)raw.call("POST", "/admin/members", R"({"space":"s1","user":")" + user_id + R"(","role":"owner"})", s.admin);
  // Counts down as requests end, whether they succeed or fail. The decrement is atomic across the
  // two io threads, so exactly one handler sees 0 and sets the promise, which may be set only
  // once.
  std::atomic<int> left{200};
  std::promise<void> all;
  // Only the timer coroutine writes this, so its compare and store need no exchange loop; it is
  // atomic because the main thread reads it.
  std::atomic<double> worst{0};
  std::atomic<bool> stop{false};
  net::co_spawn(io, [&]() -> net::awaitable<void> {
    net::steady_timer timer(co_await net::this_coro::executor);
    while (!stop) {
      // Each deadline counts from the latest wake-up, so delays do not add up: waking at 13 ms for
      // a deadline of 10 records 3, and the next deadline is about 23.
      const auto due = Clock::now() + std::chrono::milliseconds(10);
      timer.expires_at(due);
      co_await timer.async_wait(net::use_awaitable);
      const double late = std::chrono::duration<double, std::milli>(Clock::now() - due).count();
      if (late > worst) worst = late;
    }
  }, net::detached);
  std::atomic<int> failed{0};
  (void)raw.call("DELETE", "/admin/requests", {}, s.admin);
  const auto t0 = Clock::now();
  for (int i = 0; i < 200; ++i)
    net::co_spawn(io, transport::list_docs(*t, account.token, "s1", 0), [&](std::exception_ptr, auto r) {
      if (!r) ++failed;
      if (--left == 0) all.set_value();
    });
  all.get_future().wait();
  // Wall time from the first spawn to the last completion, not a sum of request times.
  const double total = ms_since(t0);
  // The timer loop sees this only once its current wait ends, up to about 10 ms later.
  stop = true;
  auto log2 = raw.call("GET", "/admin/requests", {}, s.admin);
  auto v2 = log2 ? json::parse(log2->body) : Result<json::Value>(err("no log"));
  const std::int64_t connections = v2 ? (*v2)["connections"].as_i64().value_or(-1) : -1;
  const auto r0 = Clock::now();
  // The reference sends its 200 requests one after another, so the ratio sets concurrent requests
  // against sequential ones.
  for (int i = 0; i < 200; ++i) (void)raw.call("GET", "/v2/spaces/s1/docs?since=0", {}, account.token);
  const double ref_total = ms_since(r0);
  char extra[96];
  // The fixed text takes 48 of the 96 bytes, leaving 47 for the three numbers and one for the
  // terminator.
  std::snprintf(extra, sizeof extra, ",\"timer_worst_late_ms\":%.3f,\"failed\":%d,\"connections\":%lld", worst.load(),
                failed.load(), static_cast<long long>(connections));
  print_figure("list_docs_200_concurrent", total, "ms", ref_members(total, ref_total) + extra);

  // The transport is released while its io_context still exists. stop() makes run() return even
  // with work pending, and the joins come before the locals that the coroutines refer to go away.
  work.reset();
  t.reset();
  io.stop();
  for (auto& th : threads) th.join();
  return 0;
}

}  // namespace plumwick::bench
