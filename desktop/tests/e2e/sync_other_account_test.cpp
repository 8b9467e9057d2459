// A team page edited by a second account while the first account moves it
// out of the team space and back: what the second typed in between is
// refused while the page is away, reported, and goes out again once the
// page is back, so that all three processes end up with every edit and
// nothing refused. An attachment the second account added, whose record
// reached the server before its content did, outlives such a move too, and
// opens on the first account's devices when the page leaves the team space
// for good before the content is up.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>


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
  // A team page the second account holds, and an attachment it added
  // there whose record reached the server while the blob store refuses
  // its content (and keeps refusing it): the content waits on the second
  // account's disk.
  struct Waiting {
    std::string page, att, content;
  };
  void attach_while_the_store_is_full(Waiting& out) {
    ASSERT_NO_FATAL_FAILURE(create_and_pair());
    ASSERT_NO_FATAL_FAILURE(make_team());
    ASSERT_NO_FATAL_FAILURE(invite_other());
    out.page = new_page_at(*a, "Compartida", json::Object{{"t", "space"}, {"id", team}}).first;
    ASSERT_TRUE(eventually([&] {
      c->ok("sync_now");
      return pages_in(*c, team).contains(out.page);
    }, seconds(30)));
    admin("POST", "/admin/faults",
          R"({"route":"PUT /v2/spaces/{space}/blobs/{blob}/{chunk}","kind":"status","status":507,"times":1000,)"
          R"("contentType":"application/json","body":"{\"code\":\"quota_exceeded\",\"message\":\"full\"}"})");
    out.content.assign(70'000, '\0');
    for (std::size_t i = 0; i < out.content.size(); ++i) out.content[i] = static_cast<char>((i * 131) ^ (i >> 7));
    const json::Value added = c->ok("add_attachment", two_devices::attachment_args(out.page, out.content, "datos.bin"));
    out.att = text_of(added["id"]);
    ASSERT_FALSE(out.att.empty()) << json::to_text(added);
    ASSERT_TRUE(eventually([&] {
      c->ok("sync_now");
      return status(*c)["pending"] == json::Value(0);
    }, seconds(30))) << json::to_text(status(*c));
  }
  // The bytes of the attachment as `app` opens it; empty when it cannot.
  std::string opened(AppProcess& app, const std::string& page, const std::string& att) {
    const Answer fetched = app.call("fetch_attachment", {{"page", page}, {"att", att}});
    if (!fetched.ok || !fetched.value.string_ptr()) return {};
    std::ifstream in(*fetched.value.string_ptr(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
  admin("POST", "/admin/faults", R"({"route":"POST /v2/spaces/{space}/changes","kind":"hold","times":1})");
  type_at_end(*c, page, " y de c");
  typed[page].push_back(" y de c");
  std::thread pushing([&] { c->ok("sync_now"); });
  EXPECT_TRUE(eventually([&] { return one_held(); }, seconds(60)));
  move_to(*a, page, space);
  EXPECT_TRUE(eventually([&] { return server_moved(page); }, seconds(60)));
  admin("DELETE", "/admin/faults");
  pushing.join();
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

TEST_F(SyncOtherAccount, AnAttachmentWhoseRecordLandedBeforeItsContentOutlivesItsPageGoingAwayAndBack) {
  Waiting w;
  ASSERT_NO_FATAL_FAILURE(attach_while_the_store_is_full(w));
  const auto& [page, att, content] = w;

  // The page leaves the team space before the content is up, and the
  // second account hears of it.
  move_to(*a, page, space);
  for (int i = 0; i < 3; ++i) c->ok("sync_now");
  admin("DELETE", "/admin/faults");

  move_to(*a, page, team);
  ASSERT_TRUE(eventually([&] {
    for (AppProcess* app : {a.get(), b.get(), c.get()}) app->ok("sync_now");
    return opened(*a, page, att) == content && opened(*b, page, att) == content && opened(*c, page, att) == content;
  }, seconds(60))) << "a: " << a->call("fetch_attachment", {{"page", page}, {"att", att}}).error_text()
                   << " c: " << c->call("fetch_attachment", {{"page", page}, {"att", att}}).error_text() << "\n"
                   << json::to_text(status(*c));
  EXPECT_EQ(refused_count(*c), 0u) << json::to_text(status(*c));
}

TEST_F(SyncOtherAccount, AnAttachmentWhoseRecordLandedBeforeItsContentOpensWhereItsPageMovedOutOfTheTeam) {
  Waiting w;
  ASSERT_NO_FATAL_FAILURE(attach_while_the_store_is_full(w));
  const auto& [page, att, content] = w;
  ASSERT_TRUE(eventually([&] {
    a->ok("sync_now");
    return holds_record(*a, page, att);
  }, seconds(30)));

  // Out of the team space for good, into the first account's own space,
  // where the second account may not upload; then the content goes up.
  move_to(*a, page, space);
  for (int i = 0; i < 3; ++i)
    for (AppProcess* app : {a.get(), c.get()}) app->ok("sync_now");
  admin("DELETE", "/admin/faults");

  ASSERT_TRUE(eventually([&] {
    for (AppProcess* app : {a.get(), b.get(), c.get()}) app->ok("sync_now");
    return pages_in(*b, space).contains(page) && opened(*a, page, att) == content && opened(*b, page, att) == content;
  }, seconds(60))) << "a: " << a->call("fetch_attachment", {{"page", page}, {"att", att}}).error_text()
                   << " b: " << b->call("fetch_attachment", {{"page", page}, {"att", att}}).error_text() << "\n"
                   << json::to_text(status(*c));
  EXPECT_EQ(refused_count(*c), 0u) << json::to_text(status(*c));
  // The content can open while a device still sends a change of its own:
  // nothing may stay pending once it has.
  EXPECT_TRUE(nothing_pending({a.get(), b.get()}));
  for (AppProcess* app : {a.get(), b.get()}) {
    const json::Value s = status(*app);
    EXPECT_EQ(s["pending"], json::Value(0)) << json::to_text(s);
  }
}

}  // namespace sync_other_account_test
}  // namespace plumwick::desktop
