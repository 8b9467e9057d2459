/*
 * Runs the repo against a real folder: opening it, saving, caching, checking write rights and
 * surviving a killed process. Tests often set up a state with direct SQL, call the repo, then read
 * the tables back. A cached document would hide what SQL changed in its stored row, so some tests
 * empty the cache beforehand. Errors are checked by message or code, since callers can see both.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "crdt/doc/snapshot.h"
#include "engine/crypto/compress.h"
#include "engine/repo/tests/fixture.h"
#include "engine/repo/user_doc.h"
#include "engine/store/workspace_db.h"

namespace plumwick::repo::testing {
namespace repo_test {

// Opening a new folder writes the identity, the personal space and its document. Opening it again
// must find them and queue nothing more.
TEST_F(RepoTest, NewFolderGetsIdentityAndPersonalSpace) {
  EXPECT_EQ(count("PRAGMA user_version"), store::kSchemaVersion);
  EXPECT_EQ(repo->kv_get("actor"), repo->actor().to_string());
  EXPECT_EQ(repo->kv_get("user_id"), repo->user_id());
  EXPECT_EQ(repo->kv_get("personal_space"), repo->personal_space());
  EXPECT_EQ(text("SELECT kind || '/' || role || '/' || epoch || '/' || name FROM space"), "personal/owner/0/Personal");
  const std::int64_t outbox = count("SELECT COUNT(*) FROM outbox");
  EXPECT_GE(outbox, 1);
  // Compared with the full count, so not one queued row may hold an actor of another length.
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox WHERE length(actor) = 16"), outbox);
  EXPECT_TRUE(std::ranges::find(repo->pending_changes(), RepoChange::outbox()) != repo->pending_changes().end());

  const auto actor = repo->actor();
  const auto user = repo->user_id();
  reopen();
  EXPECT_EQ(repo->actor(), actor);
  EXPECT_EQ(repo->user_id(), user);
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox"), outbox);  // the space document is not edited again
}

TEST_F(RepoTest, UpperCaseActorIsReplaced) {
  sql("UPDATE kv SET value = 'ABCDEF0123456789' WHERE key = 'actor'");
  reopen();
  // The stored id must not come back merely lower-cased; a new one is made and written to kv in
  // its place.
  EXPECT_NE(repo->actor().to_string(), "abcdef0123456789");
  EXPECT_EQ(repo->kv_get("actor"), repo->actor().to_string());
}

TEST_F(RepoTest, NoticesKeptOnceHookCalledEachTime) {
  int calls = 0;
  // Opening the folder leaves notices of its own, which would spoil the count below.
  repo->take_changes();
  repo->set_change_hook([&] { ++calls; });
  repo->notify_change(RepoChange::page("a"));
  repo->notify_change(RepoChange::page("a"));
  repo->notify_change(RepoChange::page("b"));
  EXPECT_EQ(calls, 3);
  // Three calls leave two notices, since page a was reported twice; the hook still ran for the
  // repeat.
  EXPECT_EQ(repo->take_changes().size(), 2u);
  EXPECT_TRUE(repo->pending_changes().empty());
}

// A true result goes with having no right to write. A guest without a shared row gets it, and so
// does f, whose role "editor" is not the exact word "edit". An owner gets false with no row at
// all.
TEST_F(RepoTest, SharedDocRoleAndSpaceRoleFailClosed) {
  sql("INSERT INTO shared_doc(doc_id, space_id, role) VALUES ('e', 's', 'edit'), ('f', 's', 'editor')");
  EXPECT_FALSE(repo->shared_doc_role("x", "owner"));
  EXPECT_TRUE(repo->shared_doc_role("x", "guest"));
  EXPECT_FALSE(repo->shared_doc_role("e", "guest"));
  EXPECT_TRUE(repo->shared_doc_role("f", "guest"));
  EXPECT_EQ(repo->space_role(repo->personal_space()), "owner");
  // An unknown space gives no role, not a default one.
  EXPECT_EQ(repo->space_role("nope"), std::nullopt);
}

TEST_F(RepoTest, SaveWritesStateAndOneOutboxRowPerChange) {
  make_page("p1", "");
  // Removes what make_page queued, so the counts below cover this save alone.
  sql("DELETE FROM outbox");
  repo->take_changes();
  wall = 1'700'000'000'500;
  // Two changes saved at once: a five-character insert (one character of two
  // bytes) and three sets.
  auto loaded = repo->load_doc("p1");
  // Two layers: the outer one is false when loading failed, the inner one when there is no such
  // document.
  ASSERT_TRUE(loaded && *loaded);
  Editor e(std::move(**loaded), repo->actor(), false, repo->counters_for("p1"));
  e.begin_edit([&] { e.insert_text(EditTarget::title(), Utf16Offset(0), "héllo"); });
  // Taken after each edit and gathered in one vector, so that a single save_doc call gets both
  // changes.
  std::vector<Change> changes = e.take_changes();
  e.begin_edit([&] {
    e.push_op(Path{"m", "sort"}, json::Value("a1"));
    e.push_op(Path{"m", "x"}, json::Value(1));
    e.push_op(Path{"m", "y"}, json::Value(2));
  });
  for (Change& c : e.take_changes()) changes.push_back(std::move(c));
  ASSERT_EQ(changes.size(), 2u);
  auto r = repo->save_doc("p1", e.state, changes, std::nullopt, std::nullopt);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox"), 2);
  // n counts characters or ops, not bytes: "héllo" takes 6 bytes in UTF-8 but counts 5, and the
  // three sets count 3.
  EXPECT_EQ(text("SELECT group_concat(n, ',') FROM (SELECT n FROM outbox ORDER BY id)"), "5,3");
  EXPECT_EQ(count("SELECT COUNT(DISTINCT created_at) FROM outbox"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox WHERE actor = '" + repo->actor().to_string() + "' AND kv = 0 AND sig = X''"),
            2);
  // next_ctr follows the actor's version vector entry.
  auto st = repo->load_doc("p1");
  ASSERT_TRUE(st && *st);
  // The next free counter is one past the last used: after 20 it would be 21. A lower value would
  // hand out counters a second time.
  EXPECT_EQ(count("SELECT next_ctr FROM doc WHERE id = 'p1'"), (*st)->vv().get(repo->actor()) + 1);
  EXPECT_TRUE(std::ranges::find(repo->pending_changes(), RepoChange::outbox()) != repo->pending_changes().end());
  // Each outbox row decodes back to its change.
  auto q = db().prepare("SELECT data, ctr FROM outbox ORDER BY id");
  ASSERT_TRUE(q);
  while (*q->step()) {
    store::Row row = q->row();
    auto data = row.blob(0);
    // The actor and the first counter are passed in beside the text, so a row needs its own
    // columns to be decoded.
    auto c = Change::from_text(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), repo->actor(),
                               row.integer(1));
    EXPECT_TRUE(c) << c.error().message;
  }
}

TEST_F(RepoTest, EmptySaveStillProjects) {
  // save_doc needs an existing doc row, as the error for "missing" shows at the end of this test.
  sql("INSERT INTO doc(id, space_id, kind, key_ver) VALUES ('p2', '" + repo->personal_space() + "', 'page', 0)");
  DocState s("p2");
  ASSERT_TRUE(repo->save_doc("p2", s, {}, 5, std::string("u")));
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox WHERE doc_id = 'p2'"), 0);
  // An actor without changes stands at 0 in the version vector, so the next counter is 1.
  EXPECT_EQ(count("SELECT next_ctr FROM doc WHERE id = 'p2'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM page WHERE id = 'p2' AND updated_at = 5"), 1);
  EXPECT_EQ(repo->save_doc("missing", s, {}, 5, std::nullopt).error().message, "doc missing sin fila");
}

// Putting in 49 documents pushes out d0, the first one. Caching d5 again moves it to the back and
// must not list it twice.
TEST_F(RepoTest, CacheKeepsFortyEightAndLoadTakesOut) {
  for (int i = 0; i < 49; ++i) repo->cache_doc("d" + std::to_string(i), DocState("d" + std::to_string(i)));
  EXPECT_EQ(repo->cached_count(), 48u);
  EXPECT_FALSE(repo->cached("d0"));
  repo->cache_doc("d5", DocState("d5"));
  EXPECT_EQ(repo->cache_order().back(), "d5");
  EXPECT_EQ(std::ranges::count(repo->cache_order(), "d5"), 1);
  // A taken-out document is read from storage the next time (here: no row).
  auto a = repo->load_doc("d7");
  ASSERT_TRUE(a && *a);
  auto b = repo->load_doc("d7");
  ASSERT_TRUE(b);
  // A document without a row is a success with no value, not an error.
  EXPECT_FALSE(*b);
}

TEST_F(RepoTest, DeletedRowLoadsAsNone) {
  make_page("p3", "x");
  // Without this, load_doc could answer from the cache and never see the deleted mark.
  repo->drop_doc_cache();
  sql("UPDATE doc SET deleted = 1 WHERE id = 'p3'");
  auto r = repo->load_doc("p3");
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  // Loading treats a deleted document as absent, while editing it is an error with a code of its
  // own.
  auto e = repo->edit("p3", {}, [](Editor&) {});
  EXPECT_EQ(e.error().message, "doc p3 borrado");
  EXPECT_EQ(e.error().code, "not_found");
}

// An unreadable stored state must not become an empty document that the next
// edit writes over.
TEST_F(RepoTest, UnreadableStateRefusesEditsAndKeepsBlob) {
  make_page("p4", "keep");
  repo->drop_doc_cache();
  // Each case gets one stage further before it fails: the first does not inflate, the second
  // inflates to bytes that are not UTF-8, and the third is valid JSON, an empty array, but no
  // snapshot.
  const struct {
    const char* name;
    std::vector<std::uint8_t> blob;
  } cases[] = {
      {"not deflate", {0xff, 0xfe, 0x00, 0x12}},
      {"not utf-8", crypto::deflate(std::vector<std::uint8_t>{'"', 0xc3, 0x28, '"'})},
      {"not a snapshot", crypto::deflate(std::vector<std::uint8_t>{'[', ']'})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto q = db().prepare("UPDATE doc SET state = ?1 WHERE id = 'p4'");
    ASSERT_TRUE(q && q->bind(1, store::Blob{c.blob}) && q->run());
    // Cleared for every case, so that the check below counts the warnings of this refusal alone.
    warnings.clear();
    auto e = repo->edit("p4", {},
                            [&](Editor& ed) { ed.begin_edit([&] { ed.push_op(Path{"m", "x"}, json::Value(1)); }); });
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().message.starts_with("estado de p4 ilegible: ")) << e.error().message;
    EXPECT_EQ(warnings.size(), 1u);
    // Builds the blob as a hex literal, two digits a byte, and matches it in SQL: the row is found
    // only if the stored bytes are unchanged.
    EXPECT_EQ(count("SELECT COUNT(*) FROM doc WHERE id = 'p4' AND state = X'" + [&] {
                std::string h;
                // Room for two hex digits and the closing zero.
                char b[3];
                for (auto x : c.blob) std::snprintf(b, 3, "%02X", x), h += b;
                return h;
              }() + "'"),
              1);
    // Opening must fail too, or an empty page could be shown and edited.
    EXPECT_FALSE(repo->open_page("p4"));
  }
}

TEST_F(RepoTest, EditRoutineCreatesRowsAndChecksIndex) {
  sql("INSERT INTO doc(id, space_id, kind, key_ver) VALUES ('orphan', 's', 'page', 0)");
  // on_page asks for a row in the page index. The orphan has only a doc row, so the edit is
  // refused although the document exists.
  auto e = repo->edit("orphan", EditOptions::on_page(), [](Editor&) {});
  EXPECT_EQ(e.error().message, "página orphan");
  e = repo->edit("nothing", {}, [](Editor&) {});
  EXPECT_EQ(e.error().message, "no existe el doc nothing");
  const std::string uid = user_doc_id(repo->user_id());
  // edit hands back what the callback returns, here 7.
  auto v = repo->edit(uid, EditOptions::creating(CreateDoc{repo->personal_space(), "user"}), [&](Editor& ed) {
    ed.begin_edit([&] {
      ed.push_op(Path{"fav", "b"}, json::Value(json::Object().set("k", "a1")));
      ed.push_op(Path{"fav", "a"}, json::Value(json::Object().set("k", "a1")));
      ed.push_op(Path{"fav", "c"}, json::Value(json::Object().set("k", "a0")));
    });
    return 7;
  });
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, 7);
  // The sort keys become positions of eight digits. c leads with a0; a and b share a1, so the page
  // id decides between them.
  EXPECT_EQ(text("SELECT group_concat(page_id || ':' || sort_key, ',') FROM (SELECT * FROM favorite ORDER BY sort_key)"),
            "c:00000000,a:00000001,b:00000002");
  EXPECT_EQ(repo->user_doc().favorites, (std::vector<std::string>{"c", "a", "b"}));
}

TEST_F(RepoTest, EditTimeAndAuthorReachThePageRow) {
  wall = 1'700'000'123'000;
  make_page("p5", "t");
  EXPECT_EQ(count("SELECT updated_at FROM page WHERE id = 'p5'"), wall);
  EXPECT_EQ(text("SELECT updated_by FROM page WHERE id = 'p5'"), repo->user_id());
  // A time given in the options wins over the clock: the row shows 42 and not the wall time.
  ASSERT_TRUE(repo->edit("p5", EditOptions::on_page(42), [&](Editor& e) { type(e, "x"); }));
  EXPECT_EQ(count("SELECT updated_at FROM page WHERE id = 'p5'"), 42);
}

// The write right is checked whether the page is open or not.
TEST_F(RepoTest, ReadOnlyPagesRefuseLocalEdits) {
  // Both spaces start with the owner role so that pages can be made in them; the roles are lowered
  // afterwards.
  sql("INSERT INTO space(id, kind, role, epoch) VALUES ('rs', 'team', 'owner', 0), ('gs', 'team', 'owner', 0)");
  make_page("r1", "a", "rs");
  make_page("g1", "a", "gs");
  make_page("l1", "a");
  ASSERT_TRUE(repo->edit("l1", EditOptions::on_page(), [&](Editor& e) {
    e.begin_edit([&] { e.push_op(Path{"m", "locked"}, json::Value(true)); });
  }));
  sql("UPDATE space SET role = 'reader' WHERE id = 'rs'");
  sql("UPDATE space SET role = 'guest' WHERE id = 'gs'");
  sql("INSERT INTO shared_doc(doc_id, space_id, role) VALUES ('g1', 'gs', 'view')");
  const auto edit = [&](const std::string& id) {
    return repo->edit(id, EditOptions::on_page(), [&](Editor& e) { type(e, "z"); });
  };
  // Three separate reasons to refuse: a reader role, a guest whose share only allows viewing, and
  // a locked page.
  for (const char* id : {"r1", "g1", "l1"}) {
    SCOPED_TRACE(id);
    const std::int64_t before = count("SELECT COUNT(*) FROM outbox");
    auto closed = edit(id);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().code, "read_only");
    auto ro = repo->open_page(id);
    ASSERT_TRUE(ro);
    // Opening succeeds and reports the page as read-only; only the edit is refused.
    EXPECT_TRUE(*ro);
    EXPECT_EQ(edit(id).error().code, "read_only");
    ASSERT_TRUE(repo->close_page(id));
    // A refused edit must leave nothing queued, whether the page was open or closed.
    EXPECT_EQ(count("SELECT COUNT(*) FROM outbox"), before);
  }
  sql("UPDATE shared_doc SET role = 'edit' WHERE doc_id = 'g1'");
  // The new share role takes effect at once, without reopening the repo.
  EXPECT_TRUE(edit("g1"));
  // A page of a space without a row gives no write right.
  sql("UPDATE doc SET space_id = 'gone' WHERE id = 'g1'");
  sql("UPDATE page SET space_id = 'gone' WHERE id = 'g1'");
  EXPECT_EQ(edit("g1").error().code, "read_only");
}

TEST_F(RepoTest, KillAfterCommitKeepsTheEdit) {
  const std::filesystem::path folder = dir.path() / "acct";
  // Closes the database before the fork, since an SQLite connection must not be carried into a
  // child process.
  repo.reset();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child leaves through _exit on failure, so it never runs the parent's test teardown. The
  // codes 2, 3 and 4 tell which step went wrong.
  if (pid == 0) {
    auto r = Repo::open(folder, std::nullopt, std::string("Personal"));
    if (!r) _exit(2);
    auto e = (*r)->edit("crash", EditOptions::creating(CreateDoc{(*r)->personal_space(), "page"}), [](Editor& ed) {
      ed.begin_edit([&] { ed.insert_text(EditTarget::title(), Utf16Offset(0), "survives"); });
    });
    if (!e) _exit(3);
    // SIGKILL cannot be caught, so no destructor or later flush runs; what survives was already
    // written when edit returned.
    kill(getpid(), SIGKILL);
    _exit(4);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // False if the child ended by an exit code, in which case the printed status shows which step
  // failed.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  reopen();
  EXPECT_EQ(text("SELECT title FROM page WHERE id = 'crash'"), "survives");
  auto st = repo->load_doc("crash");
  ASSERT_TRUE(st && *st);
  EXPECT_EQ(rich_text::plain_text((*st)->refresh().title), "survives");
  // The queued change must survive along with the page row and the stored state, or the edit would
  // be kept here but never sent.
  EXPECT_GE(count("SELECT COUNT(*) FROM outbox WHERE doc_id = 'crash'"), 1);
}

}  // namespace repo_test
}  // namespace plumwick::repo::testing
