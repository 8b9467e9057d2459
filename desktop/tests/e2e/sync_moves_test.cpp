// Pages moved between spaces while the other device of the account edits
// them: one device moves a personal page (with a child) into a team space
// of the account while the other, cut off or with its pushes failing,
// edits the page and its child and makes a page under it. Nothing typed is
// lost, and no page stays in one space under a page of another. A page
// moved again while its last move is on its way to the server ends where
// it was moved last. An attachment the other device added to a page that
// is moved before the moving device heard of it opens in the page's new
// space. A page both devices move to the same space keeps what the first
// mover typed there while the second's move waited.
#include <gtest/gtest.h>

#include <csignal>

#include "desktop/tests/e2e/two_devices.h"

namespace plumwick::desktop {
namespace sync_moves_test {
using namespace plumwick::desktop::testing;
using two_devices::text_of;
using std::chrono::seconds;

class SyncMoves : public two_devices::TwoDevices {
 protected:
  void move_into_team(const std::string& page) {
    a->ok("move_page", {{"id", page}, {"parent", json::Object{{"t", "space"}, {"id", team}}}, {"after", nullptr}});
  }
  // Each device shows the page in the team space, and every page under it there too.
  void expect_in_team(const std::vector<std::string>& pages) {
    for (AppProcess* app : {a.get(), b.get()}) {
      const two_devices::Tree t = tree(*app);
      for (const std::string& page : pages) {
        ASSERT_TRUE(t.contains(page)) << page;
        EXPECT_EQ(t.at(page).space, team) << page << "\n" << difference();
      }
    }
  }
  // Nothing waits and nothing was refused on either device (once a wait
  // the server asked for has passed).
  void expect_settled() {
    EXPECT_TRUE(nothing_pending({a.get(), b.get()}));
    for (AppProcess* app : {a.get(), b.get()}) {
      const json::Value s = status(*app);
      EXPECT_EQ(s["pending"], json::Value(0)) << json::to_text(s);
      EXPECT_EQ(s["refused"], json::Value(json::Array{})) << json::to_text(s);
    }
  }
};

TEST_F(SyncMoves, EditsMadeOfflineFollowAPageMovedIntoATeamSpace) {
  ASSERT_NO_FATAL_FAILURE(create_and_pair());
  ASSERT_NO_FATAL_FAILURE(make_team());
  const auto [p, _p] = new_page(*a, "Proyecto");
  const auto [q, _q] = new_page(*a, "Tareas", p);
  type_at_end(*a, p, "inicio");
  type_at_end(*a, q, "primera tarea");
  ASSERT_TRUE(converged()) << difference();

  // The second device, cut off, edits both and makes a page under P; then
  // it is closed with its changes unsent.
  server->stop();
  type_at_end(*b, p, " editado sin red");
  type_at_end(*b, q, " y otra");
  const auto [r, _r] = new_page(*b, "Notas", p);
  type_at_end(*b, r, "escrito sin red");
  ASSERT_EQ(b->quit(), 0);
  b.reset();

  // Meanwhile the first moves P (and Q with it) into the team space.
  ASSERT_TRUE(server->restart());
  move_into_team(p);
  ASSERT_TRUE(eventually([&] {
    a->ok("sync_now");
    return server_moved(p) && status(*a)["pending"] == json::Value(0);
  })) << json::to_text(status(*a));

  std::string why;
  b = AppProcess::start(dir_b_.path(), {}, &why);
  ASSERT_TRUE(b) << why;
  ASSERT_TRUE(converged(seconds(90))) << difference();
  expect_in_team({p, q, r});
  EXPECT_EQ(tree(*a).at(r).parent, p);
  expect_settled();
}

TEST_F(SyncMoves, AnEditWhosePushFailedFollowsAPageMovedMeanwhile) {
  ASSERT_NO_FATAL_FAILURE(create_and_pair());
  ASSERT_NO_FATAL_FAILURE(make_team());
  const auto [p, _p] = new_page(*a, "Proyecto");
  type_at_end(*a, p, "inicio");
  ASSERT_TRUE(converged()) << difference();

  // Every push of changes fails; the second device edits P and runs a pass
  // (its list now shows P gone from the personal space).
  admin("POST", "/admin/faults", R"({"route":"POST /v2/spaces/{space}/changes","kind":"status","status":503,"body":"{}"})");
  type_at_end(*b, p, " desde b");
  move_into_team(p);
  ASSERT_TRUE(eventually([&] {
    a->ok("sync_now");
    return server_moved(p);
  }));
  for (int i = 0; i < 3; ++i) {
    b->ok("sync_now");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_NE(paragraph(*b, p).find("desde b"), std::string::npos) << paragraph(*b, p);

  admin("DELETE", "/admin/faults");
  ASSERT_TRUE(converged(seconds(90))) << difference();
  expect_in_team({p});
  // A later edit syncs as well.
  type_at_end(*b, p, " y después");
  ASSERT_TRUE(converged()) << difference();
  expect_settled();
}

TEST_F(SyncMoves, AMoveMadeWhileTheLastMoveOfThePageIsOnItsWayIsKept) {
  ASSERT_NO_FATAL_FAILURE(create_and_pair());
  ASSERT_NO_FATAL_FAILURE(make_team());
  const auto [p, _p] = new_page(*a, "Proyecto");
  type_at_end(*a, p, "inicio");
  ASSERT_TRUE(converged()) << difference();

  // The server holds the first move; the page is moved back while that
  // move is on its way.
  admin("POST", "/admin/faults", R"({"route":"POST /v2/spaces/{space}/docs/{doc}/move","kind":"hold","times":1})");
  move_into_team(p);
  std::thread pass([&] { a->ok("sync_now"); });
  EXPECT_TRUE(eventually([&] { return one_held(); }, seconds(60)));
  EXPECT_FALSE(server_moved(p));
  a->ok("move_page", {{"id", p}, {"parent", json::Object{{"t", "space"}, {"id", space}}}, {"after", nullptr}});
  admin("DELETE", "/admin/faults");
  pass.join();
  ASSERT_TRUE(eventually([&] { return server_moved(p); }, seconds(10)));

  ASSERT_TRUE(converged(seconds(60))) << difference();
  for (AppProcess* app : {a.get(), b.get()}) EXPECT_EQ(tree(*app).at(p).space, space) << difference();
  type_at_end(*b, p, " y después");
  ASSERT_TRUE(converged()) << difference();
  expect_settled();
}

TEST_F(SyncMoves, AnAttachmentTheMovingDeviceHadNotHeardOfOpensInTheNewSpace) {
  ASSERT_NO_FATAL_FAILURE(create_and_pair());
  ASSERT_NO_FATAL_FAILURE(make_team());
  const auto [p, _p] = new_page(*a, "Proyecto");
  ASSERT_TRUE(converged()) << difference();

  // The first device is closed; the second adds an attachment to P, and
  // both its content and its record reach the server.
  const std::filesystem::path dir_a = a->data_dir();
  a->process().signal(SIGKILL);
  (void)a->process().wait();
  a.reset();
  std::string content(90'000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 151) ^ (i >> 5));
  const std::string att = add_and_send_attachment(*b, p, content, "plano.bin");
  ASSERT_FALSE(HasFailure());

  // The first device comes back unable to pull or go live, and moves P into
  // the team space knowing nothing of the attachment.
  for (const char* route : {"GET /v2/spaces/{space}/docs", "GET /v2/spaces/{space}/changes", "GET /v2/events"})
    admin("POST", "/admin/faults",
          R"({"route":")" + std::string(route) + R"(","kind":"status","status":503,"body":"{}"})");
  std::string why;
  a = AppProcess::start(dir_a, {}, &why);
  ASSERT_TRUE(a) << why;
  move_into_team(p);
  ASSERT_TRUE(eventually([&] {
    a->ok("sync_now");
    return server_moved(p);
  }));
  admin("DELETE", "/admin/faults");

  // Both devices open it, in the team space.
  ASSERT_TRUE(converged(seconds(60))) << difference();
  expect_in_team({p});
  EXPECT_TRUE(eventually([&] {
    for (AppProcess* app : {a.get(), b.get()}) app->ok("sync_now");
    return two_devices::opened(*a, p, att) == content && two_devices::opened(*b, p, att) == content;
  }, seconds(30))) << a->call("fetch_attachment", {{"page", p}, {"att", att}}).error_text();
  ASSERT_TRUE(converged()) << difference();
  expect_settled();
}

TEST_F(SyncMoves, APageBothDevicesMoveKeepsWhatTheFirstMoverTypedWhileTheOtherMoveWaited) {
  ASSERT_NO_FATAL_FAILURE(create_and_pair());
  ASSERT_NO_FATAL_FAILURE(make_team());
  const json::Object in_team{{"t", "space"}, {"id", team}};
  const auto [p, _p] = new_page_at(*a, "Proyecto", in_team);
  // The team space's log runs well ahead of the personal space's: the
  // page's last change there, which the first device pulls, comes after
  // many others.
  for (int i = 0; i < 40; ++i) new_page_at(*a, "Nota " + std::to_string(i), in_team);
  ASSERT_TRUE(converged()) << difference();
  type_at_end(*b, p, "inicio");
  ASSERT_TRUE(converged()) << difference();

  // The first device is closed; the second moves P into the personal space
  // and types in it there.
  const std::filesystem::path dir_a = a->data_dir();
  a->process().signal(SIGKILL);
  (void)a->process().wait();
  a.reset();
  b->ok("move_page", {{"id", p}, {"parent", json::Object{{"t", "space"}, {"id", space}}}, {"after", nullptr}});
  ASSERT_TRUE(eventually([&] {
    b->ok("sync_now");
    return server_moved(p) && status(*b)["pending"] == json::Value(0);
  })) << json::to_text(status(*b));
  type_at_end(*b, p, " desde b");
  ASSERT_TRUE(eventually([&] {
    b->ok("sync_now");
    return status(*b)["pending"] == json::Value(0);
  })) << json::to_text(status(*b));

  // The first comes back unaware of that, unable to pull or go live, and
  // moves P into the personal space too; then it pulls while the server
  // keeps refusing its move.
  const std::string refused_move =
      R"({"route":"POST /v2/spaces/{space}/docs/{doc}/move","kind":"status","status":429,"body":"{}","retryAfter":"1"})";
  std::string blind = "[" + refused_move;
  for (const char* route : {"GET /v2/spaces/{space}/docs", "GET /v2/spaces/{space}/changes", "GET /v2/events"})
    blind += R"(,{"route":")" + std::string(route) + R"(","kind":"status","status":503,"body":"{}"})";
  admin("POST", "/admin/faults", blind + "]");
  std::string why;
  a = AppProcess::start(dir_a, {}, &why);
  ASSERT_TRUE(a) << why;
  a->ok("move_page", {{"id", p}, {"parent", json::Object{{"t", "space"}, {"id", space}}}, {"after", nullptr}});
  (void)a->call("sync_now");
  admin("DELETE", "/admin/faults");
  admin("POST", "/admin/faults", refused_move);
  EXPECT_TRUE(eventually([&] {
    a->ok("sync_now");
    return paragraph(*a, p).find(" desde b") != std::string::npos;
  }, seconds(20))) << paragraph(*a, p);
  // So is what the second types there now, live or by a pass.
  type_at_end(*b, p, " en vivo");
  EXPECT_TRUE(eventually([&] {
    a->ok("sync_now");
    return paragraph(*a, p).find(" en vivo") != std::string::npos;
  }, seconds(20))) << paragraph(*a, p);

  admin("DELETE", "/admin/faults");
  ASSERT_TRUE(converged(seconds(60))) << difference();
  for (AppProcess* app : {a.get(), b.get()}) EXPECT_EQ(tree(*app).at(p).space, space) << difference();
  type_at_end(*b, p, " y después");
  ASSERT_TRUE(converged()) << difference();
  expect_settled();
}

}  // namespace sync_moves_test
}  // namespace plumwick::desktop
