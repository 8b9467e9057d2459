// Roster role look-ups, the roster positions authors used, the share filter
// and the outbox's refusal marks.
#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"
#include "engine/crypto/primitives.h"
#include "engine/repo/repo.h"
#include "engine/store/outbox.h"
#include "engine/sync/docs/roles.h"
#include "engine/sync/docs/roster_use.h"
#include "engine/sync/keys/roster_view.h"
#include "engine/sync/docs/shared_with.h"

namespace plumwick::sync {
namespace helpers_test {

// Checks small functions directly, with no sync server running. Each test builds its own input,
// and the ones that need storage open a repo in a temporary folder, so no state passes from one
// test to another. Most expectations sit in tables that put the edge cases beside the ordinary
// ones, and the failure text names the case that broke.
TEST(RosterView, RolesHeldAndTheRoleAtAnEntry) {
  // Each user maps to roster positions in ascending order with the role that starts there; nullopt
  // means the user holds no role from that position on. So u2 is an editor from 2, has no role
  // from 5 and is a reader from 9.
  const RoleHistory h{
      {"u1", {{1, "editor"}, {4, "admin"}, {6, "editor"}}},
      {"u2", {{2, "editor"}, {5, std::nullopt}, {9, "reader"}}},
      {"u3", {}},
  };
  // Each role is listed once and sorted by name, not by time: u1 was an editor twice, and first,
  // yet admin leads.
  EXPECT_EQ(roster_view::roles_of(h, "u1"), (std::vector<std::string>{"admin", "editor"}));
  EXPECT_EQ(roster_view::roles_of(h, "u2"), (std::vector<std::string>{"editor", "reader"}));
  EXPECT_TRUE(roster_view::roles_of(h, "u3").empty());
  EXPECT_TRUE(roster_view::roles_of(h, "nobody").empty());
  struct Case {
    std::string user;
    std::int64_t n;
    std::optional<std::string> role;
  } cases[] = {
      {"u1", 0, std::nullopt}, {"u1", 1, "editor"}, {"u1", 5, "admin"},      {"u1", 100, "editor"},
      {"u2", 5, std::nullopt}, {"u2", 8, std::nullopt}, {"u2", 9, "reader"}, {"nobody", 3, std::nullopt},
      {"u1", -1, std::nullopt},
  };
  // The role at n comes from the last entry at or before n. For u1, 5 lies between the entries at
  // 4 and 6 and gives admin, while 0 comes before the first entry and gives none.
  for (const Case& c : cases) EXPECT_EQ(roster_view::role_at(h, c.user, c.n), c.role) << c.user << "@" << c.n;
}

// A server that backdates a change to a roster position where its author
// could still write: caught once the author's devices used a newer one
// earlier in the log, after a restart too.
TEST(RosterUse, ALaterChangeNamingAnOlderPositionIsOutOfOrder) {
  plumwick::testing::TempDir dir;
  auto repo = repo::Repo::open(dir.path() / "w", crypto::random_secret<32>(), std::string("Personal"));
  ASSERT_TRUE(repo);
  RosterUses uses;
  // The roster position comes first, then the place in the log: u-c used position 4 at log place
  // 10.
  note_roster_use(uses, "u-c", 4, 10);
  note_roster_use(uses, "u-c", 7, 20);
  note_roster_use(uses, "u-c", 5, 15);  // fetched again, older: keeps the newest
  ASSERT_TRUE(save_roster_uses(**repo, "s-1", uses));
  const RosterUses loaded = load_roster_uses(**repo, "s-1");
  // Uses are stored per space, so one space's history does not judge another's changes.
  EXPECT_TRUE(load_roster_uses(**repo, "s-2").empty());
  struct Case {
    std::string user;
    std::int64_t roster_seq;
    std::int64_t seq;
    bool in_order;
  };
  // The kept use is position 7 at log place 20. Position 6 at 21 comes later in the log but names
  // an older roster, so it is refused; 4 at 19 comes earlier and passes. A user with no noted use
  // passes too.
  for (const Case& c : std::vector<Case>{{"u-c", 7, 21, true},
                                         {"u-c", 9, 21, true},
                                         {"u-c", 6, 21, false},
                                         {"u-c", 4, 19, true},  // before it in the log
                                         {"u-other", 1, 30, true}})
    EXPECT_EQ(roster_seq_in_order(loaded, c.user, c.roster_seq, c.seq), c.in_order)
        << c.user << " " << c.roster_seq << "@" << c.seq;
}

TEST(Roles, RightsByRank) {
  struct Case {
    std::string role;
    std::vector<std::string> granted;
  } cases[] = {
      {"owner", {"own", "manage", "write", "create_doc", "delete_doc", "comment", "read"}},
      {"admin", {"manage", "write", "create_doc", "delete_doc", "comment", "read"}},
      {"editor", {"write", "create_doc", "delete_doc", "comment", "read"}},
      {"commenter", {"comment", "read"}},
      {"reader", {"read"}},
      {"guest", {}},
      {"Owner", {}},
  };
  // No role grants "fly", so even the owner must be refused an unknown right. "Owner" in the table
  // shows that role names are case-sensitive, and an unknown name may not even read.
  const std::vector<std::string> rights{"own", "manage", "write", "create_doc", "delete_doc", "comment", "read", "fly"};
  // Every role is tried with every right, 7 by 8, so a right granted by mistake fails just as a
  // missing one does.
  for (const Case& c : cases)
    for (const std::string& right : rights)
      EXPECT_EQ(role::allows(c.role, right), std::find(c.granted.begin(), c.granted.end(), right) != c.granted.end())
          << c.role << " " << right;
}

TEST(SharedWithUser, KeepsTheSharedIdsInOrder) {
  plumwick::testing::TempDir dir;
  auto repo = repo::Repo::open(dir.path() / "w", crypto::random_secret<32>(), std::string("Personal"));
  ASSERT_TRUE(repo) << repo.error().message;
  store::Db& db = (*repo)->db();
  ASSERT_TRUE(db.run("INSERT INTO doc_share(doc_id, user_id, role, added_by, added_at) VALUES "
                     "('a', 'u', 'edit', 'me', 1), ('b', 'other', 'edit', 'me', 1), ('c', 'u', 'read', 'me', 1), "
                     "('z', 'u', 'read', 'me', 1)"));
  // The input's order and its repeated "a" survive. "b" is shared with someone else, "d" with
  // nobody, and "z" is shared but was not asked for. The share's role plays no part.
  EXPECT_EQ(shared_with_user({"a", "b", "c", "a", "d"}, **repo, "u"), (std::vector<std::string>{"a", "c", "a"}));
  EXPECT_TRUE(shared_with_user({}, **repo, "u").empty());
  EXPECT_TRUE(shared_with_user({"a"}, **repo, "U").empty());

  // A refusal keeps the row, holds its document back and reads as
  // "reason" or "reason: detail".
  ASSERT_TRUE(db.run("INSERT INTO outbox(space_id, doc_id, ctr, n, kv, data, sig, created_at, actor) VALUES "
                     "('s', 'd1', 1, 1, 0, X'7B7D', X'', 0, '00000000000000aa'), "
                     "('s', 'd2', 1, 1, 0, X'7B7D', X'', 0, '00000000000000aa')"));
  const std::int64_t before = store::outbox_count(db);
  const std::int64_t d1 = *store::query_int(db, "SELECT id FROM outbox WHERE doc_id = 'd1'");
  const std::int64_t d2 = *store::query_int(db, "SELECT id FROM outbox WHERE doc_id = 'd2'");
  ASSERT_TRUE(store::reject_outbox(db, d1, "too_large", std::string_view("change too large")));
  // A detail of nothing but white space counts as none, so the mark is the bare code without a
  // colon.
  ASSERT_TRUE(store::reject_outbox(db, d2, "bad_request", std::string_view(" \t")));
  auto q = db.prepare("SELECT rejected FROM outbox WHERE doc_id IN ('d1', 'd2') ORDER BY id");
  ASSERT_TRUE(q);
  std::vector<std::string> marks;
  while (q->step().value_or(false)) marks.push_back(q->row().text(0));
  EXPECT_EQ(marks, (std::vector<std::string>{"too_large: change too large", "bad_request"}));
  // Both rows are still in the table, as the query above shows; the count covers only rows that
  // are not refused.
  EXPECT_EQ(store::outbox_count(db), before - 2);
  for (const store::PendingRow& r : store::pending_outbox(db, -1).rows) EXPECT_TRUE(r.doc_id != "d1" && r.doc_id != "d2");
}

TEST(FromCrypto, IsAnIntegrityErrorWithTheFailureText) {
  // The kind supplies the words "bad signature" and the second field is appended to say what
  // failed.
  const transport::SyncError e = from_crypto({crypto::CryptoErrorKind::Signature, "roster"});
  EXPECT_EQ(e.code(), "tampered");
  EXPECT_EQ(e.message(), "integrity: bad signature: roster");
}

}  // namespace helpers_test
}  // namespace plumwick::sync
