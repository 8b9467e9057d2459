// The page commands' plug-ins to an account's sync side: server versions in
// the history, presence, and the open-pages signal.
#include <gtest/gtest.h>

#include "desktop/cmd_page/history.h"
#include "desktop/lib/commands.h"
#include "desktop/testing/fake_sync.h"
#include "desktop/tests/state_fixture.h"
#include "engine/repo/repo.h"

namespace plumwick::desktop {
namespace page_sync_test {

using testing::FakeSync;

// Fills in the account and the page for the commands, and holds a fake sync side that stays
// detached until a test calls set_sync. The same command can thus be tried first without a sync
// side and then with one.
class PageSync : public testing::OnePageTest {
 protected:
  CommandResult call(const std::string& name, json::Object args) {
    args.insert("account", account);
    args.insert("id", page);
    return run(name, json::Value(std::move(args)));
  }
  // For steps expected to work. A failure is recorded and a null value returned, so the test goes
  // on; the error is read just in the failing case, when the message is built.
  json::Value ok(const std::string& name, json::Object args = {}) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error().message;
    return r.value_or(json::Value());
  }
  // Writes the row straight into the database, which gives the version an exact time. The ordering
  // test needs known times to set against those of the server.
  void checkpoint(std::int64_t at) {
    auto repo = ws->repo().value();
    ASSERT_TRUE(repo->db().run("INSERT INTO checkpoint(doc_id, kind, at) VALUES (?1, 'local', ?2)", page, at));
  }
  // A position in the open page's title.
  CaretPosition title_at(std::size_t offset) {
    auto repo = ws->repo().value();
    return repo->open_doc(page)->editor.caret_position(EditTarget::title(), Utf16Offset(offset));
  }

  std::shared_ptr<FakeSync> sync = std::make_shared<FakeSync>();
};

TEST_F(PageSync, HistoryMergesServerVersionsNewestFirst) {
  checkpoint(100);
  checkpoint(300);
  EXPECT_EQ(ok("history").as_array()->size(), 2u);  // no sync side: local only

  // The three versions cover a tie with the local one at 300, a missing time and the newest time.
  // The expected order is 9 at 400, the local one before server 7 at 300, the local one at 100,
  // and last number 5, which has no time.
  sync->versions = {{7, 300, "checkpoint", "dev-b", "u2"}, {5, std::nullopt, "legacy", "dev-c", "u3"},
                    {9, 400, "checkpoint", "dev-d", "u4"}};
  ws->set_sync(sync);
  json::Value history = ok("history");
  EXPECT_EQ(sync->history_asked, page);
  std::vector<std::string> order;
  for (const json::Value& e : *history.as_array())
    order.push_back(e.find("local") ? "local@" + json::to_text(e["at"]) : "server" + json::to_text(e["server"]));
  EXPECT_EQ(order, (std::vector<std::string>{"server9", "local@300", "server7", "local@100", "server5"}));
  EXPECT_EQ(json::to_text(history.at(4)), R"({"server":5,"at":null,"kind":"legacy","device":"dev-c","user":"u3"})");

  // A failing server costs its own rows and nothing else: the command still succeeds with the two
  // local ones.
  sync->history_fails = true;
  EXPECT_EQ(ok("history").as_array()->size(), 2u);
}

TEST_F(PageSync, ASlowServerIsNotWaitedForPastTheLimit) {
  sync->versions = {{1, 5, "checkpoint", "d", "u"}};
  sync->history_delay = std::chrono::milliseconds(400);
  json::Array entries;
  const auto start = std::chrono::steady_clock::now();
  // Called directly and not through the command, so that the test can choose the wait. The server
  // takes 400 ms and the wait is 50 ms; the 350 ms bound leaves room for a slow machine and still
  // fails if the answer was waited for.
  cmd_page::append_server_history(fx.st->runtime(), sync, page, entries, std::chrono::milliseconds(50));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(350));
  EXPECT_TRUE(entries.empty());
}

TEST_F(PageSync, ALookupPastTheWaitIsJoinedAtShutdown) {
  sync->history_delay = std::chrono::milliseconds(300);
  json::Array entries;
  cmd_page::append_server_history(fx.st->runtime(), sync, page, entries, std::chrono::milliseconds(10));
  EXPECT_TRUE(entries.empty());
  // The call came back after about 10 ms of the 300 ms the lookup takes, so the lookup is still
  // running. The count going from 0 to 1 across the shutdown shows that it was joined and not
  // dropped.
  EXPECT_EQ(sync->history_finished, 0);
  fx.st->runtime().shutdown();  // waits for the lookup instead of leaving it behind
  EXPECT_EQ(sync->history_finished, 1);
}

TEST_F(PageSync, OpenAndCloseSignalTheSyncSide) {
  ws->set_sync(sync);
  ok("page_open");
  ok("page_close");
  EXPECT_EQ(sync->open_signals, 2);
  // The helper `call` puts in the fixture's own page, so a missing id needs its arguments built by
  // hand and the handler fetched from the table.
  const json::Value missing(json::Object{{"account", account}, {"id", "missing"}});
  Call c{*fx.st, "page_open", Args("page_open", missing)};
  EXPECT_FALSE(table->find("page_open")->text_handler(c));
  EXPECT_EQ(sync->open_signals, 2);  // a failed open raises nothing
}

TEST_F(PageSync, PeersAndTheirSelections) {
  EXPECT_EQ(ok("peers"), json::Value(json::Array{}));  // no sync side
  ws->set_sync(sync);
  ok("page_open");
  // The other three peers are copies of this one with changes to the selection. This one stays
  // within the title and must come out as offsets 1 and 4; the rest must come out with a null
  // selection.
  PeerEntry a;
  a.user_id = "u1";
  a.device_id = "d1";
  a.name = "Ana";
  a.color = "rose";
  a.anchor = title_at(1);
  a.focus = title_at(4);
  PeerEntry b = a;  // ends in two texts
  b.device_id = "d2";
  b.color.reset();
  b.focus = CaretPosition{EditTarget::block("nope"), std::nullopt, true};
  PeerEntry c = a;  // a character this device does not know
  c.device_id = "d3";
  // The position names a character by the operation that made it. This one is not in the page, so
  // the anchor cannot be turned into an offset and the whole selection is dropped.
  c.anchor->element = OpId{ActorId{0x1234}, 99};
  PeerEntry d = a;  // no selection
  d.device_id = "d4";
  d.anchor.reset();
  d.focus.reset();
  d.typing = true;
  b.verified = true;
  sync->peers = {a, b, c, d};

  json::Value peers = ok("peers");
  ASSERT_EQ(peers.as_array()->size(), 4u);
  EXPECT_EQ(json::to_text(peers.at(0)),
            R"({"userId":"u1","deviceId":"d1","name":"Ana","color":"rose","typing":false,"me":false,)"
            R"("selection":{"r":{"t":"title"},"anchor":1,"focus":4},"verified":false})");
  EXPECT_TRUE(peers.at(1)["color"].is_null());
  EXPECT_EQ(peers.at(1)["verified"], json::Value(true));  // only a checked peer shows as verified
  for (std::size_t i = 1; i < 4; ++i) EXPECT_TRUE(peers.at(i)["selection"].is_null()) << i;
  EXPECT_EQ(peers.at(3)["typing"], json::Value(true));

  ok("page_close");  // not open here: no selection
  EXPECT_TRUE(ok("peers").at(0)["selection"].is_null());
}

TEST_F(PageSync, PresencePublishesTheSelectionOfAnOpenPage) {
  // Without a sync side nothing is published.
  ok("presence", json::Object{{"typing", true}});
  ws->set_sync(sync);
  // The page is not open yet, so its text cannot be used to place the selection. The call is still
  // published, with `typing` alone, and becomes entry 0 below.
  ok("presence", json::Object{{"selection", json::Object{{"r", json::Object{{"t", "title"}}}, {"anchor", 2}, {"focus", 5}}},
                              {"typing", true}});  // not open: typing only
  ok("page_open");
  // Offsets that are negative, fractional or missing count as 0, so {-1, 2.5} is published as 0
  // and 0. A target of unknown kind or a null selection publishes no selection.
  struct Case {
    json::Value selection;
    std::optional<std::pair<std::size_t, std::size_t>> ends;
  } cases[] = {
      {json::Object{{"r", json::Object{{"t", "title"}}}, {"anchor", 2}, {"focus", 5}}, std::pair{2, 5}},
      {json::Object{{"r", json::Object{{"t", "title"}}}, {"anchor", -1}, {"focus", 2.5}}, std::pair{0, 0}},
      {json::Object{{"r", json::Object{{"t", "title"}}}}, std::pair{0, 0}},
      {json::Object{{"r", json::Object{{"t", "heading"}}}, {"anchor", 1}}, std::nullopt},
      {json::Value(), std::nullopt},
  };
  for (const Case& c : cases) ok("presence", json::Object{{"selection", c.selection}, {"typing", false}});

  // One entry from before the page was opened and one for each case. The very first call had no
  // sync side and left no entry.
  ASSERT_EQ(sync->published.size(), 1u + std::size(cases));
  EXPECT_EQ(sync->published[0].page, page);
  EXPECT_TRUE(sync->published[0].typing);
  EXPECT_FALSE(sync->published[0].selection);
  auto repo = ws->repo().value();
  // Positions are published as places in the document, so they are resolved back to offsets while
  // the page is open. The outer check matters: if the page were not open, the checks inside would
  // not run and would fail nothing.
  EXPECT_TRUE(repo->read_open_page(page, [&](const repo::OpenDoc& open) {
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      // Shifted by one because entry 0 is the call made before the page was opened.
      const auto& got = sync->published[i + 1].selection;
      ASSERT_EQ(got.has_value(), cases[i].ends.has_value()) << i;
      if (!got) continue;
      EXPECT_EQ(open.editor.resolve_position(got->first)->second.value, cases[i].ends->first) << i;
      EXPECT_EQ(open.editor.resolve_position(got->second)->second.value, cases[i].ends->second) << i;
    }
  }));
}

}  // namespace page_sync_test
}  // namespace plumwick::desktop
