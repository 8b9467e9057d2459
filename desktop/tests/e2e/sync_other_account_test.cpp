// A team page edited by a second account while the first account moves it
// out of the team space and back: what the second typed in between is
// refused while the page is away, reported, and goes out again once the
// page is back, so that all three processes end up with every edit and
// nothing refused.
#include <gtest/gtest.h>

#include "desktop/tests/e2e/other_account.h"

namespace plumwick::desktop {
namespace sync_other_account_test {
using namespace plumwick::desktop::testing;
using two_devices::text_of;
using std::chrono::seconds;

class SyncOtherAccount : public other_account::OtherAccount {
 protected:
  void move_to(AppProcess& app, const std::string& page, const std::string& to) {
    app.ok("move_page", {{"id", page}, {"parent", json::Object{{"t", "space"}, {"id", to}}}, {"after", nullptr}});
    app.ok("sync_now");
  }
  std::size_t refused_count(AppProcess& app) {
    const json::Value now = status(app);
    const json::Array* refused = now["refused"].as_array();
    return refused ? refused->size() : 0;
  }
};

TEST_F(SyncOtherAccount, AnEditRefusedWhileItsPageWasAwayGoesOutOnceThePageIsBack) {
  ASSERT_NO_FATAL_FAILURE(create_and_pair());
  ASSERT_NO_FATAL_FAILURE(make_team());
  ASSERT_NO_FATAL_FAILURE(invite_other());
  const auto [page, _] = new_page_at(*a, "Compartida", json::Object{{"t", "space"}, {"id", team}});
  type_at_end(*a, page, "de a");
  ASSERT_TRUE(eventually([&] {
    c->ok("sync_now");
    return pages_in(*c, team).contains(page) && paragraph(*c, page) == "de a";
  }, seconds(30)));

  // The second account's push waits at the server until the page has left
  // the team space: the server refuses it.
  admin("POST", "/admin/faults", R"({"route":"POST /v2/spaces/{space}/changes","kind":"delay","delayMs":2500,"times":1})");
  type_at_end(*c, page, " y de c");
  typed[page].push_back(" y de c");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  move_to(*a, page, space);
  ASSERT_TRUE(eventually([&] {
    c->ok("sync_now");
    return refused_count(*c) == 1;
  }, seconds(30))) << json::to_text(status(*c));

  // Back in the team space: the refused edit goes out again and lands.
  move_to(*a, page, team);
  ASSERT_TRUE(eventually([&] {
    for (AppProcess* app : {a.get(), b.get(), c.get()}) app->ok("sync_now");
    return paragraph(*a, page) == "de a y de c" && paragraph(*b, page) == "de a y de c" &&
           paragraph(*c, page) == "de a y de c" && refused_count(*c) == 0;
  }, seconds(60))) << paragraph(*a, page) << " | " << paragraph(*c, page) << "\n" << json::to_text(status(*c));
  EXPECT_EQ(status(*c)["pending"], json::Value(0)) << json::to_text(status(*c));
  EXPECT_EQ(pages_in(*c, team).at(page), tree(*a).at(page));
}

}  // namespace sync_other_account_test
}  // namespace plumwick::desktop
