// A bounded soak of the two devices of one account: random typing, new
// pages and moves of pages between the personal space and a team space on
// both devices at once, with passes asked for now and then, while either
// device or the server (which keeps its state file) is killed with SIGKILL
// now and then and started again. At the end both show the same pages in
// the same spaces holding every edit a device had saved, and nothing waits
// or was refused. Runs only with PLUMWICK_SOAK set (its value: seconds of
// random work, 180 when not a number); prints its seed (PLUMWICK_SOAK_SEED
// replays one as far as timing allows), the faults, the saved edits and the
// time the devices took to converge. After a failure the devices' logs and
// the server's state file are copied into the folder PLUMWICK_SOAK_LOGS
// names, when set.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <random>

#include "desktop/tests/e2e/two_devices.h"
#include "desktop/tests/soak/soak_run.h"

namespace plumwick::desktop {
namespace sync_soak_test {
using namespace plumwick::desktop::testing;
using two_devices::text_of;

class SyncSoak : public two_devices::TwoDevices {
 protected:
  void TearDown() override {
    TwoDevices::TearDown();
    if (HasFailure()) soak::keep_logs({{"a", dir_a_.path()}, {"b", dir_b_.path()}}, state_.file("server.db"));
  }
};

TEST_F(SyncSoak, RandomEditsAndMovesBetweenSpacesLoseNothing) {
  const std::optional<int> seconds = soak::seconds();
  if (!seconds) GTEST_SKIP() << "set PLUMWICK_SOAK to run the soak";
  const unsigned seed = soak::seed();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };

  ASSERT_NO_FATAL_FAILURE(create_and_pair());
  ASSERT_NO_FATAL_FAILURE(make_team());
  std::vector<std::string> pages;
  for (const char* title : {"Uno", "Dos", "Tres"}) pages.push_back(new_page(*a, title).first);
  ASSERT_TRUE(converged()) << difference();

  int step = 0;
  int client_kills = 0, server_kills = 0;
  // When the killed server comes back.
  std::optional<std::chrono::steady_clock::time_point> server_back;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(*seconds);
  while (std::chrono::steady_clock::now() < end) {
    const auto now = std::chrono::steady_clock::now();
    if (server_back && now >= *server_back) {
      ASSERT_TRUE(server->restart());
      server_back.reset();
    }
    const std::size_t fault = pick(60);
    if (fault < 2) {
      // A device ends at once, whatever it was doing, and starts again.
      ASSERT_NO_FATAL_FAILURE(kill_and_restart(fault == 0 ? a : b));
      ++client_kills;
      continue;
    }
    if (fault == 2 && !server_back) {
      server->crash();
      server_back = now + std::chrono::milliseconds(pick(4000));
      ++server_kills;
      continue;
    }
    AppProcess& app = pick(2) == 0 ? *a : *b;
    const std::string page = pages[pick(pages.size())];
    const std::size_t what = pick(10);
    if (what < 6) {
      // Only into a page this device has already received.
      if (app.call("page_open", {{"id", page}}).ok) type_at_end(app, page, "p" + std::to_string(step) + "q");
    } else if (what < 8) {
      // To the other space, as this device sees it now.
      const two_devices::Tree shown = tree(app);
      const auto at = shown.find(page);
      if (at == shown.end()) continue;
      const std::string to = at->second.space == team ? space : team;
      app.ok("move_page", {{"id", page}, {"parent", json::Object{{"t", "space"}, {"id", to}}}, {"after", nullptr}});
    } else if (what < 9 && pages.size() < 12) {
      pages.push_back(new_page(app, "Página " + std::to_string(step)).first);
    } else {
      app.ok("sync_now");
    }
    ++step;
    std::this_thread::sleep_for(std::chrono::milliseconds(pick(200)));
  }
  if (server_back) {
    ASSERT_TRUE(server->restart());
  }
  const auto settling = std::chrono::steady_clock::now();
  ASSERT_TRUE(converged(std::chrono::seconds(180))) << difference();
  const auto converge_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - settling).count();
  for (AppProcess* app : {a.get(), b.get()}) {
    const json::Value s = status(*app);
    EXPECT_EQ(s["pending"], json::Value(0)) << json::to_text(s);
    EXPECT_EQ(s["refused"], json::Value(json::Array{})) << json::to_text(s);
  }
  std::size_t saved = 0;
  for (const auto& [page, pieces] : typed) saved += pieces.size();
  std::cout << "seed " << seed << ": " << step << " random steps over " << pages.size() << " pages; " << client_kills << " device kills, "
            << server_kills << " server kills; " << saved << " saved edits on both devices; converged in "
            << converge_ms << " ms\n";
}

}  // namespace sync_soak_test
}  // namespace plumwick::desktop
