// Pages moved between spaces on two devices of one account, whole passes
// against the sync test server: both devices move one page into two
// different team spaces before either sees the other's move, each typing
// into it afterwards. Both devices and the server end with the page in one
// space, holding everything either device typed.
#include <gtest/gtest.h>

#include "crdt/page/editor.h"
#include "crdt/sequence/rich_text.h"
#include "engine/repo/repo.h"
#include "engine/repo/syncstore.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/pass/pass.h"
#include "engine/sync/pass/scheduler.h"
#include "engine/sync/pass/tests/device_pair.h"
#include "engine/sync/testing/devices.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync {
namespace space_moves_test {

using testing::PairedDevice;

class SpaceMoves : public testing::DevicePair {
 protected:
  // A team space made on the first device; both devices know it after a pass.
  std::string team_space(const std::string& name) {
    auto made = sync_test::make_team_space(io.get_executor(), pool.get_executor(), a.sync, name);
    EXPECT_TRUE(made) << made.error().message;
    return made.value_or("");
  }
  std::string new_page(PairedDevice& d, const std::string& title) {
    return d.with_repo([&](repo::Repo& r) {
      auto id = r.create_page(store::ParentRef::space(space), title, std::nullopt, std::nullopt, {});
      EXPECT_TRUE(id) << id.error().message;
      return id.value_or("");
    });
  }
  // Text typed at the start of the page's title (typing of two devices at
  // one place keeps both).
  void type(PairedDevice& d, const std::string& page, const std::string& text) {
    EXPECT_TRUE(d.with_repo([&](repo::Repo& r) {
      auto done = r.edit(page, repo::EditOptions::on_page(),
                         [&](Editor& e) { e.begin_edit([&] { e.insert_text(EditTarget::title(), Utf16Offset(0), text); }); });
      EXPECT_TRUE(done) << done.error().message;
      return done.has_value();
    }));
  }
  void move(PairedDevice& d, const std::string& page, const std::string& to) {
    EXPECT_TRUE(d.with_repo([&](repo::Repo& r) {
      auto done = r.move_page(page, store::ParentRef::space(to), std::nullopt);
      EXPECT_TRUE(done) << done.error().message;
      return done.has_value();
    }));
  }
  std::string title(PairedDevice& d, const std::string& page) {
    const std::optional<PageMeta> meta = d.page(page);
    return meta ? rich_text::plain_text(meta->title) : "<none>";
  }
  std::string space_at(PairedDevice& d, const std::string& doc) {
    return d.with_repo([&](repo::Repo& r) {
      auto row = repo::sync_doc(r, doc);
      return row ? row->space_id : std::string("<none>");
    });
  }
  // The spaces whose list on the server holds the document, not deleted.
  std::vector<std::string> server_spaces(const std::string& doc, const std::vector<std::string>& spaces) {
    std::vector<std::string> out;
    ServerAccount& account = *a.sync->context()->account;
    for (const std::string& s : spaces) {
      auto listed = run([&]() { return transport::list_docs(*account.transport(), account.token(), s, 0); });
      EXPECT_TRUE(listed) << listed.error().message();
      if (!listed) continue;
      for (const proto::DocInfo& d : listed->docs)
        if (d.id == doc && !d.deleted) out.push_back(s);
    }
    return out;
  }
  // A team space both devices know (s2), and a new personal page both hold.
  std::string team_and_page() {
    s2 = team_space("Dos");
    pass(a);
    pass(b);
    const std::string p = new_page(a, "P");
    pass(a);
    pass(b);
    return p;
  }
  // The server holds the page in one space, both devices hold it there,
  // with the same title holding every piece typed, and nothing waits.
  void expect_agreed(const std::string& p, const std::vector<std::string>& pieces) {
    const std::vector<std::string> on_server = server_spaces(p, {space, s2, s3});
    ASSERT_EQ(on_server.size(), 1u);
    for (PairedDevice* d : {&a, &b}) {
      SCOPED_TRACE(d == &a ? "first device" : "second device");
      EXPECT_EQ(space_at(*d, p), on_server[0]);
      const std::string t = title(*d, p);
      for (const std::string& piece : pieces) EXPECT_NE(t.find(piece), std::string::npos) << piece << " in " << t;
      EXPECT_EQ(d->unsent(), 0);
    }
    EXPECT_EQ(title(a, p), title(b, p));
  }
  void fault(const std::string& body) {
    sync_test::TestClient admin(server->port, server->pin);
    auto r = admin.call("POST", "/admin/faults", body, server->admin);
    ASSERT_TRUE(r && r->status / 100 == 2) << (r ? r->body : r.error().message);
  }
  // The server answers the next move "rate_limited".
  void refuse_moves_once() {
    fault(R"({"route":"POST /v2/spaces/{space}/docs/{doc}/move","kind":"status","status":429,"body":"{}","times":1})");
  }
  // One pass of the device over the real steps as `change` alters them
  // (something the user does while the pass goes on).
  void pass_with(PairedDevice& d, const std::function<void(PassSteps&)>& change) {
    auto ctx = d.sync->context();
    PassSteps steps = pass_steps();
    change(steps);
    auto done = run([ctx, steps]() { return guarded_pass(*ctx, [steps](SyncContext& c) { return sync_pass(c, steps); }); });
    EXPECT_TRUE(done) << done.error().message();
  }
  // A pass whose moves step is followed by `after_moves`.
  void pass_after_moves(PairedDevice& d, std::function<void()> after_moves) {
    pass_with(d, [&](PassSteps& steps) {
      steps.moves = [real = steps.moves, after_moves](SyncContext& c, PassRecord& r) -> Step<std::set<std::string>> {
        auto moving = real(c, r);
        auto held = co_await std::move(moving);
        after_moves();
        co_return held;
      };
    });
  }
  // A pass in which `after` runs once the pull of the space `pulled` ended.
  void pass_after_pull(PairedDevice& d, const std::string& pulled, std::function<void()> after) {
    pass_with(d, [&](PassSteps& steps) {
      steps.pull = [real = steps.pull, pulled, after](SyncContext& c, PassRecord& r, const SpaceRow& row) -> Step<void> {
        auto pulling = real(c, r, row);
        auto done = co_await std::move(pulling);
        if (row.id == pulled) after();
        co_return done;
      };
    });
  }
  // Typing into the page open on the device, as the interface does.
  Result<void> type_open(PairedDevice& d, const std::string& page, const std::string& text) {
    return d.with_repo([&](repo::Repo& r) {
      return r.edit_open_page(page, [&](Editor& e) { e.begin_edit([&] { e.insert_text(EditTarget::title(), Utf16Offset(0), text); }); });
    });
  }
  bool is_open(PairedDevice& d, const std::string& page) {
    return d.with_repo([&](repo::Repo& r) { return r.open_doc(page) != nullptr; });
  }
  void save_open(PairedDevice& d, const std::string& page) {
    EXPECT_TRUE(d.with_repo([&](repo::Repo& r) { return r.flush_open_doc(page, std::nullopt).has_value(); }));
  }

  std::string s2, s3;  // two team spaces of the account
};

// Where the page starts and where each device moves it (one of them may be
// the personal space, whose list is read from its cursor), and when the
// second device makes its move: before its next pass, while a pass of its
// own is under way (after its moves, before its pulls), or with its move
// refused once by a busy server.
TEST_F(SpaceMoves, TwoDevicesMovingOnePageIntoTwoSpacesEndInOneWithEveryEdit) {
  enum class When { before_pass, during_pass, refused_once };
  s2 = team_space("Dos");
  s3 = team_space("Tres");
  ASSERT_FALSE(s2.empty() || s3.empty());
  pass(a);
  pass(b);
  struct Case {
    std::string from, a_to, b_to;
    When when;
  };
  std::vector<Case> cases;
  for (const When when : {When::before_pass, When::during_pass, When::refused_once})
    for (const auto& [from, a_to, b_to] : {std::tuple{space, s2, s3}, std::tuple{s2, space, s3}, std::tuple{s2, s3, space}})
      cases.push_back({from, a_to, b_to, when});
  auto name = [&](const std::string& s) { return s == space ? "personal" : s == s2 ? "s2" : "s3"; };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("from ") + name(c.from) + ", a to " + name(c.a_to) + ", b to " + name(c.b_to) + ", b moves " +
                 (c.when == When::before_pass ? "before its pass" : c.when == When::during_pass ? "during its pass" : "refused once"));
    const std::string p = new_page(a, "P");
    if (c.from != space) move(a, p, c.from);
    pass(a);
    pass(b);
    ASSERT_EQ(title(b, p), "P");
    ASSERT_EQ(space_at(b, p), c.from);

    // The first device moves P into one space and types; its pass takes
    // the move to the server.
    move(a, p, c.a_to);
    type(a, p, "a1 ");
    pass(a);
    ASSERT_EQ(server_spaces(p, {space, s2, s3}), std::vector<std::string>{c.a_to});

    // The second, not knowing, moves it into the other and types.
    auto b_moves = [&] {
      move(b, p, c.b_to);
      type(b, p, "b1 ");
    };
    if (c.when == When::during_pass) {
      pass_after_moves(b, b_moves);
    } else if (c.when == When::refused_once) {
      b_moves();
      ASSERT_NO_FATAL_FAILURE(refuse_moves_once());
      pass(b);
    } else {
      b_moves();
    }
    for (int i = 0; i < 2; ++i) {
      pass(b);
      pass(a);
    }
    EXPECT_NO_FATAL_FAILURE(expect_agreed(p, {"a1 ", "b1 "}));
    // Both type again once they agree.
    type(a, p, "a2 ");
    type(b, p, "b2 ");
    for (int i = 0; i < 2; ++i) {
      pass(a);
      pass(b);
    }
    EXPECT_NO_FATAL_FAILURE(expect_agreed(p, {"a1 ", "b1 ", "a2 ", "b2 "}));
  }
}

// The second device has the page open while the first moves it out of the
// personal space; the second's pass reads the personal space's list (the page
// deleted there) before the team space's. The page stays open and editable
// all through the pass, and what is typed in it reaches the first device.
TEST_F(SpaceMoves, AnOpenPageMovedElsewhereStaysOpenThroughThePass) {
  const std::string p = team_and_page();
  ASSERT_FALSE(s2.empty() || p.empty());
  ASSERT_TRUE(b.with_repo([&](repo::Repo& r) { return r.open_page(p).has_value(); }));

  move(a, p, s2);
  type(a, p, "a1 ");
  pass(a);
  Result<void> typed;
  bool open_then = false;
  pass_after_pull(b, space, [&] {
    open_then = is_open(b, p);
    typed = type_open(b, p, "b1 ");
  });
  EXPECT_TRUE(open_then);
  EXPECT_TRUE(typed) << typed.error().message;
  ASSERT_TRUE(is_open(b, p));
  EXPECT_EQ(space_at(b, p), s2);
  EXPECT_TRUE(type_open(b, p, "b2 ")) << "after the pass";
  save_open(b, p);
  pass(b);
  pass(a);
  const std::string t = title(a, p);
  for (const char* piece : {"a1 ", "b1 ", "b2 "}) EXPECT_NE(t.find(piece), std::string::npos) << piece << " in " << t;
  EXPECT_EQ(title(b, p), t);
  EXPECT_EQ(b.unsent(), 0);
}

// The second device's push of an edit is stored but its answer is lost;
// the first then moves the page (the server takes the stored edit along),
// and the second sends the edit again to the old space before it learns of
// the move (refused there: deleted). Once it learns, the edit goes to the
// new space as the change the server already holds, not as another one
// under the same counter.
TEST_F(SpaceMoves, AnEditStoredWithItsAnswerLostFollowsTheMoveAsTheSameChange) {
  const std::string p = team_and_page();
  ASSERT_FALSE(s2.empty() || p.empty());

  type(b, p, "b1 ");
  ASSERT_NO_FATAL_FAILURE(fault(R"({"route":"POST /v2/spaces/{space}/changes","kind":"drop_after","times":-1})"));
  {
    auto ctx = b.sync->context();
    auto done = run([ctx]() { return sync_once(*ctx); });
    ASSERT_FALSE(done);
  }
  {
    sync_test::TestClient admin(server->port, server->pin);
    ASSERT_TRUE(admin.call("DELETE", "/admin/faults", {}, server->admin));
  }
  EXPECT_GT(b.unsent(), 0);
  move(a, p, s2);
  pass(a);
  // Its pulls ran before the move reached the server.
  pass_with(b, [](PassSteps& steps) {
    steps.pull = [](SyncContext&, PassRecord&, const SpaceRow&) -> Step<void> { co_return SyncResult<void>{}; };
  });
  for (int i = 0; i < 2; ++i) {
    pass(b);
    pass(a);
  }
  EXPECT_EQ(b.unsent(), 0);
  for (const proto::RefusedPage& r : b.sync->context()->status.current().refused) ADD_FAILURE() << "refused: " << r.reason;
  EXPECT_EQ(space_at(b, p), s2);
  EXPECT_EQ(title(a, p), "b1 P");
  type(b, p, "b2 ");
  pass(b);
  pass(a);
  EXPECT_EQ(title(a, p), "b2 b1 P");
}

}  // namespace space_moves_test
}  // namespace plumwick::sync
