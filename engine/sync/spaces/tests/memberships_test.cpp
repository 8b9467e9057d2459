// The space rows against the memberships of "/v2/me": rows written only when
// they change, the list's order, and spaces that are gone, which leave this
// device only, their unsent changes kept aside.
#include <gtest/gtest.h>

#include <set>

#include "crdt/json/json.h"
#include "engine/repo/syncstore.h"
#include "engine/repo/tests/fixture.h"
#include "engine/store/kept_changes.h"
#include "engine/store/outbox.h"
#include "engine/store/spaces.h"
#include "engine/sync/spaces/memberships.h"

namespace plumwick::sync {
namespace memberships_test {

using Row = store::SpaceSyncRow;

class Memberships : public repo::testing::RepoTest {
 protected:
  proto::SpaceMembership member(std::string id, std::string kind, std::string role, std::int64_t epoch = 0,
                                std::string state = "active") {
    return {std::move(id), std::move(kind), std::move(role), epoch, std::move(state)};
  }
  std::vector<std::string> ids(const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const Row& r : rows) out.push_back(r.id);
    return out;
  }
  // The spaces on this device now, as a pass reads them before asking.
  std::set<std::string> local_ids() {
    std::set<std::string> out;
    for (const Row& r : store::space_sync_rows(db())) out.insert(r.id);
    return out;
  }
};

TEST_F(Memberships, RowsFollowTheAnswerInRankOrder) {
  const std::string personal = repo->personal_space();
  ASSERT_TRUE(repo::upsert_space(*repo, Row{"t1", "team", "editor", 2, 30, 40, 5}));
  proto::MeResponse me;
  me.spaces = {member("t2", "team", "reader"), member("t1", "team", "editor", 2), member(personal, "personal", "owner"),
               member("t3", "team", "editor", 0, "pending")};
  const std::vector<Row> guests = {Row::make("g1", "team", "guest", 0), Row::make("t2", "team", "guest", 0)};
  sql("CREATE TABLE writes(n INTEGER); INSERT INTO writes VALUES (0);"
      "CREATE TRIGGER w AFTER UPDATE ON space WHEN NEW.id = 't1' BEGIN UPDATE writes SET n = n + 1; END;");

  auto r = apply_memberships(*repo, me, personal, guests, local_ids());
  ASSERT_TRUE(r) << r.error().message;
  // Personal first, then the active memberships as listed, then guests not
  // already members; the pending membership is stored but not walked.
  EXPECT_EQ(ids(r->spaces), (std::vector<std::string>{personal, "t2", "t1", "g1"}));
  EXPECT_EQ(count("SELECT n FROM writes"), 0);  // unchanged row, no write
  EXPECT_EQ(r->spaces[2], (Row{"t1", "team", "editor", 2, 30, 40, 5}));
  EXPECT_TRUE(store::space_by_id(db(), "t3"));
  EXPECT_TRUE(r->events.empty());

  // A new epoch keeps the cursors.
  me.spaces[1].epoch = 3;
  r = apply_memberships(*repo, me, personal, guests, local_ids());
  ASSERT_TRUE(r);
  EXPECT_EQ(*store::space_by_id(db(), "t1"), (Row{"t1", "team", "editor", 3, 30, 40, 5}));
}

TEST_F(Memberships, GoneSpacesLeaveOnlyThisDeviceWithTheirChangesKept) {
  const std::string personal = repo->personal_space();
  struct Gone {
    std::string id, kind, role;
    bool event;
  };
  const Gone gone[] = {{"team-a", "team", "editor", true}, {"guest-b", "team", "guest", false},
                       {"other-c", "teamguest", "reader", false}};
  for (const Gone& g : gone) {
    ASSERT_TRUE(repo->ensure_space(g.id, g.kind, std::string("Space ") + g.id, std::nullopt, g.role));
    ASSERT_TRUE(repo::upsert_space(*repo, Row::make(g.id, g.kind, g.role, 0)));
  }
  make_page("typed", "Unsent words", "team-a");
  const std::int64_t unsent = count("SELECT COUNT(*) FROM outbox WHERE space_id IN ('team-a', 'guest-b', 'other-c')");
  const std::int64_t unsent_a = count("SELECT COUNT(*) FROM outbox WHERE space_id = 'team-a'");
  ASSERT_GT(count("SELECT COUNT(*) FROM outbox WHERE doc_id = 'typed'"), 0);

  proto::MeResponse me;  // lists none of them, not even the personal space
  auto r = apply_memberships(*repo, me, personal, {}, local_ids());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(ids(r->spaces), std::vector<std::string>{});
  EXPECT_TRUE(store::space_by_id(db(), personal));  // never removed
  for (const Gone& g : gone) EXPECT_FALSE(store::space_by_id(db(), g.id)) << g.id;
  ASSERT_EQ(r->events.size(), 1u);
  EXPECT_EQ(r->events[0].kind, proto::SyncEvent::Kind::removed_from_space);
  EXPECT_EQ(r->events[0].space, "team-a");
  EXPECT_EQ(r->events[0].name, "Space team-a");

  // Removed locally only: no tombstone for the server to be told about...
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc WHERE id = 'typed'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox WHERE space_id IN ('team-a', 'guest-b', 'other-c')"), 0);
  // ...and the unsent changes are kept, and said so.
  EXPECT_EQ(r->kept_changes, unsent);
  auto kept = json::parse(*repo->kv_get(store::kept_changes_key("team-a")));
  ASSERT_TRUE(kept && kept->as_array());
  EXPECT_EQ(static_cast<std::int64_t>(kept->as_array()->size()), unsent_a);
  bool typed = false;
  for (const json::Value& row : *kept->as_array()) typed |= *row.as_object()->find("doc")->string_ptr() == "typed";
  EXPECT_TRUE(typed);
  bool logged = false;
  for (const std::string& line : r->log) logged |= line.find("unsent changes kept") != std::string::npos;
  EXPECT_TRUE(logged);
}

// A pass asks for the memberships, and while the answer is on its way the
// user joins (or creates) a team space here: the answer does not list it yet,
// and it must not be taken for a space the user was removed from.
TEST_F(Memberships, ASpaceAddedWhileTheAnswerWasOnItsWayStays) {
  const std::string personal = repo->personal_space();
  ASSERT_TRUE(repo->ensure_space("old", "team", "Old", std::nullopt, "editor"));
  ASSERT_TRUE(repo::upsert_space(*repo, Row::make("old", "team", "editor", 0)));
  const std::set<std::string> asked_with = local_ids();
  ASSERT_TRUE(repo->ensure_space("joined", "team", "Joined", std::nullopt, "editor"));
  ASSERT_TRUE(repo::upsert_space(*repo, Row::make("joined", "team", "editor", 0)));
  make_page("fresh", "Typed at once", "joined");

  proto::MeResponse me;
  me.spaces = {member(personal, "personal", "owner")};
  auto r = apply_memberships(*repo, me, personal, {}, asked_with);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(store::space_by_id(db(), "old"));  // gone before the question: removed
  EXPECT_TRUE(store::space_by_id(db(), "joined"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc WHERE id = 'fresh'"), 1);
  ASSERT_EQ(r->events.size(), 1u);
  EXPECT_EQ(r->events[0].space, "old");

  // The next pass asks again; the answer now lists it.
  me.spaces.push_back(member("joined", "team", "editor"));
  r = apply_memberships(*repo, me, personal, {}, local_ids());
  ASSERT_TRUE(r);
  EXPECT_EQ(ids(r->spaces), (std::vector<std::string>{personal, "joined"}));
  EXPECT_TRUE(r->events.empty());
}

}  // namespace memberships_test
}  // namespace plumwick::sync
