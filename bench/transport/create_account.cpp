// create_account_ms: a bootstrap code to stored credentials against the sync
// test server (server check, every key, Argon2id of the recovery blob, the
// account request, the local writes and the personal space request). Its
// reference is the Argon2id seal alone, measured in the same run.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <thread>

#include <unistd.h>
#include <vector>

#include "bench/figure.h"
#include "bench/transport/figures.h"
#include "engine/crypto/pairing.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/recovery.h"
#include "engine/repo/repo.h"
#include "engine/sync/account/setup.h"
#include "engine/sync/testing/fixture.h"

namespace plumwick::bench {

namespace {

// Takes a copy, so the caller's order is kept. The list must not be empty; an even count gives the
// upper of the two middle values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

// Needs at least one run, since the medians are taken from one total and one seal per run. With 5
// runs each median is the third smallest time.
int create_account_figure(const sync_test::ServerProcess& server, int runs) {
  namespace asio = boost::asio;
  asio::io_context io;
  // Keeps io.run() from returning while no coroutine is queued, both before the first account and
  // between accounts.
  auto work = asio::make_work_guard(io);
  asio::thread_pool pool(1);
  std::thread runner([&] { io.run(); });
  // The process id in the name keeps benchmarks running at the same time out of each other's
  // folders.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("plumwick-bench-accounts-" + std::to_string(::getpid()));
  std::vector<double> totals, seals;
  int failures = 0;
  for (int i = 0; i < runs; ++i) {
    auto repo = repo::Repo::open(dir / ("account-" + std::to_string(i)), crypto::random_secret<32>(),
                                 std::string("Personal"));
    if (!repo) return 1;
    auto store = std::make_shared<account::LockedRepo>(std::move(*repo));
    // The repository is already open here, so opening it is not part of the figure. The get()
    // blocks until the coroutine ends on the runner thread, which keeps the captured references
    // alive for it.
    totals.push_back(time_ms([&] {
      auto made = asio::co_spawn(io, [&]() {
                    return account::account_create(store, server.bootstrap, "Bench", "linux", pool.get_executor());
                  }, asio::use_future).get();
      if (!made) ++failures;
    }));
    // The secret and the phrase are made outside the timer, so only the seal is counted.
    const crypto::Key32 ars = crypto::random_secret<32>();
    const std::string phrase = crypto::pairing::encode_recovery_phrase(crypto::random_secret<19>());
    seals.push_back(time_ms([&] { (void)crypto::recovery_seal(ars.bytes(), phrase, "bench-user"); }));
  }
  // The guard must go before the join: while it exists, io.run() does not return and the join
  // would wait forever.
  work.reset();
  runner.join();
  std::filesystem::remove_all(dir);
  // A failed account still left its time in `totals`, so a single failure drops the whole figure.
  if (failures) {
    std::fprintf(stderr, "create_account failed %d times\n", failures);
    return 1;
  }
  const double value = median(totals), ref = median(seals);
  print_figure("create_account_ms", value, "ms", ref_members(value, ref));
  return 0;
}

}  // namespace plumwick::bench
