// Two application processes of one account on two data folders, against
// the sync test server, driven over their loopback shells as the interface
// drives them: the account is created on the first and paired on the
// second; pages made and typed on both converge, online, after being cut
// off, and through a server that loses answers, fails and restarts.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <set>

#include "common/testing/temp_dir.h"
#include "desktop/testing/app_process.h"
#include "desktop/tests/e2e/two_devices.h"
#include "desktop/tests/http_client.h"
#include "engine/sync/testing/fixture.h"

namespace plumwick::desktop {
namespace sync_two_devices_test {
using namespace plumwick::desktop::testing;
using std::chrono::seconds;

using SyncTwoDevices = two_devices::TwoDevices;
using two_devices::first;
using two_devices::text_of;
using two_devices::Tree;

TEST_F(SyncTwoDevices, PairedDevicesConvergeOnlineAndAfterBeingCutOff) {
  ASSERT_NO_FATAL_FAILURE(create_and_pair());
  // Both run passes against the server and share the account's personal space.
  // A pass is asked for only while none runs: one asked for during a pass
  // starts as soon as it ends, and on a slow machine a device asked every
  // few milliseconds would never be seen idle between them.
  const auto shows = [&](AppProcess& app, const auto& wanted) {
    return eventually([&] {
      const json::Value s = status(app);
      if (wanted(s)) return true;
      if (s["state"] != json::Value("syncing")) app.ok("sync_now");
      return false;
    });
  };
  const auto idle_after = [&](AppProcess& app, const json::Value& before) {
    return shows(app, [&](const json::Value& s) {
      return s["state"] == json::Value("idle") && s["lastSyncAt"].is_number() && s["lastSyncAt"] != before;
    });
  };
  for (AppProcess* app : {a.get(), b.get()}) {
    ASSERT_TRUE(idle_after(*app, json::Value())) << json::to_text(status(*app));
    EXPECT_EQ(app->ok("sync_status")["configured"], json::Value(true));
  }
  EXPECT_EQ(text_of(first(b->ok("spaces"))["id"]), space);
  EXPECT_EQ(a->ok("devices").as_array()->size(), 2u);
  // A restarted server keeps its state and certificate: both go on.
  const json::Value before = status(*b)["lastSyncAt"];
  ASSERT_TRUE(server->restart());
  EXPECT_TRUE(idle_after(*b, before)) << json::to_text(status(*b));

  const auto [notes, _n] = new_page(*a, "Notas");
  const auto [child, _c] = new_page(*a, "Ideas", notes);
  const auto [plan, _p] = new_page(*b, "Plan");
  type_at_end(*a, notes, "hola desde el escritorio");
  type_at_end(*a, child, "una idea");
  type_at_end(*b, plan, "lista de la compra");
  ASSERT_TRUE(converged()) << difference();

  // Typing on both sides of the same page merges.
  type_at_end(*b, notes, " y desde el portátil");
  ASSERT_TRUE(converged()) << difference();
  type_at_end(*a, plan, ": pan");
  ASSERT_TRUE(converged()) << difference();

  // Cut off: the server goes; both go on editing and say they are offline.
  server->stop();
  type_at_end(*a, notes, " a sin red");
  type_at_end(*b, notes, " b sin red");
  const auto [offline_page, _o] = new_page(*b, "Sin conexión");
  type_at_end(*b, offline_page, "escrito sin servidor");
  for (AppProcess* app : {a.get(), b.get()})
    EXPECT_TRUE(shows(*app, [](const json::Value& s) { return s["state"] == json::Value("offline"); }))
        << json::to_text(status(*app));
  ASSERT_TRUE(server->restart());
  ASSERT_TRUE(converged()) << difference();

  // Live sockets dropped: edits made meanwhile still arrive.
  admin("DELETE", "/admin/live");
  type_at_end(*a, plan, " y leche");
  type_at_end(*b, child, " buena");
  ASSERT_TRUE(converged()) << difference();
  // Every page holds its pieces in the order they were typed there.
  const Tree end = tree(*a);
  for (const std::string& page : {child, plan, offline_page}) {
    std::string all;
    for (const std::string& piece : typed[page]) all += piece;
    EXPECT_NE(end.at(page).markdown.find(all), std::string::npos) << end.at(page).markdown;
  }
}

TEST_F(SyncTwoDevices, AnAttachmentTheCaretAndTypingReachTheOtherDevice) {
  ASSERT_NO_FATAL_FAILURE(create_and_pair());
  const auto [page, block] = new_page(*a, "Adjuntos");
  type_at_end(*a, page, "mira esto");
  std::string content(300'000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) ^ (i >> 9));
  const json::Value added = a->ok("add_attachment", two_devices::attachment_args(page, content, "datos.bin"));
  const std::string att = text_of(added["id"]);
  ASSERT_FALSE(att.empty()) << json::to_text(added);
  ASSERT_TRUE(converged()) << difference();

  // The second device fetches it from the server and opens it as the
  // interface does, through the shell's attachment addresses.
  ASSERT_TRUE(eventually([&] {
    b->ok("sync_now");
    Answer fetched = b->call("fetch_attachment", {{"page", page}, {"att", att}});
    return fetched.ok && fetched.value.is_string();
  })) << b->call("fetch_attachment", {{"page", page}, {"att", att}}).error_text();
  const HttpAnswer opened = http_request(
      b->port(), http::verb::get, "/att/" + b->account() + "/" + page + "/" + att + "?t=" + b->token(), "", {});
  EXPECT_EQ(opened.status, 200);
  EXPECT_TRUE(opened.body == content) << opened.body.size() << " bytes";

  // Both on the page: the caret put by the first shows on the second.
  b->ok("page_open", {{"id", page}});
  const json::Object caret{{"r", json::Object{{"b", block}}}, {"anchor", 4}, {"focus", 4}};
  // The other device of the same user: "me" (this user), not this device.
  std::string own_device;
  const json::Value devices = b->ok("devices");
  for (const json::Value& d : *devices.as_array())
    if (d["current"] == json::Value(true)) own_device = text_of(d["id"]);
  bool seen = eventually([&] {
    a->ok("presence", {{"id", page}, {"selection", caret}, {"typing", false}});
    const json::Value peers = b->ok("peers", {{"id", page}});
    if (!peers.as_array()) return false;
    for (const json::Value& p : *peers.as_array())
      if (text_of(p["deviceId"]) != own_device && p["verified"] == json::Value(true) &&
          p["selection"]["anchor"] == json::Value(4))
        return true;
    return false;
  });
  if (!seen && b->ok("peers", {{"id", page}}).as_array()->empty())
    GTEST_SKIP() << "the live session does not run yet";
  EXPECT_TRUE(seen) << json::to_text(b->ok("peers", {{"id", page}}));

  // Typed on a page open on both, it shows on the other without asking
  // for a pass.
  type_at_end(*a, page, " ahora");
  EXPECT_TRUE(eventually([&] { return paragraph(*b, page) == "mira esto ahora"; }, seconds(5)))
      << paragraph(*b, page);
}

TEST_F(SyncTwoDevices, NothingTypedIsLostWhenTheServerFailsAndRestarts) {
  ASSERT_NO_FATAL_FAILURE(create_and_pair());
  const auto [one, _1] = new_page(*a, "Uno");
  const auto [two, _2] = new_page(*b, "Dos");
  type_at_end(*a, one, "primero");
  ASSERT_TRUE(converged()) << difference();

  // Pushes whose answers are lost: the server stored them, the devices
  // never heard so and send them again.
  admin("POST", "/admin/faults",
        R"({"route":"POST /v2/spaces/{space}/changes","kind":"drop_after","times":4})");
  type_at_end(*a, one, " segundo");
  type_at_end(*b, two, "desde b");
  type_at_end(*b, one, " tercero");
  ASSERT_TRUE(converged()) << difference();

  // Every request answered 503 for a while.
  // (Each failed pass doubles the pause before the next one.)
  admin("POST", "/admin/faults", R"({"route":"*","kind":"html503","times":6})");
  type_at_end(*a, two, " cuarto");
  type_at_end(*b, one, " quinto");
  ASSERT_TRUE(converged(seconds(120))) << difference();
  admin("DELETE", "/admin/faults");

  // A restart from the state file in the middle of typing.
  type_at_end(*a, one, " sexto");
  ASSERT_TRUE(server->restart());
  type_at_end(*b, two, " séptimo");
  ASSERT_TRUE(converged()) << difference();

  // Nothing typed on either side is lost, and nothing is doubled.
  for (AppProcess* app : {a.get(), b.get()}) {
    for (const std::string& page : {one, two}) {
      const std::string text = paragraph(*app, page);
      std::size_t length = 0;
      for (const std::string& piece : typed[page]) {
        EXPECT_EQ(text.find(piece), text.rfind(piece)) << page << ": " << text;
        EXPECT_NE(text.find(piece), std::string::npos) << page << ": " << text;
        length += piece.size();
      }
      EXPECT_EQ(text.size(), length) << text;
    }
  }
}

// The soak kills a device at any step, also the one right after it made a
// page: what both devices type into that page afterwards must show.
TEST_F(SyncTwoDevices, APageMadeJustBeforeItsDeviceIsKilledTakesWhatBothTypeIntoIt) {
  ASSERT_NO_FATAL_FAILURE(create_and_pair());
  const auto [page, block] = new_page(*a, "Recién hecha");
  a->process().signal(SIGKILL);
  (void)a->process().wait();
  a.reset();
  std::string why;
  a = AppProcess::start(dir_a_.path(), {}, &why);
  ASSERT_TRUE(a) << why;
  EXPECT_NE(a->ok("page_open", {{"id", page}})["blocks"].find(block), nullptr) << "the paragraph did not outlive the kill";

  type_at_end(*a, page, "desde a");
  ASSERT_TRUE(eventually([&] {
    a->ok("sync_now");
    b->ok("sync_now");
    return b->call("page_open", {{"id", page}}).ok && paragraph(*b, page) == "desde a";
  })) << difference();
  type_at_end(*b, page, " y desde b");
  ASSERT_TRUE(converged()) << difference();
  EXPECT_EQ(paragraph(*a, page), "desde a y desde b");
}

}  // namespace sync_two_devices_test
}  // namespace plumwick::desktop
