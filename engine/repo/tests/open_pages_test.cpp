#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <string_view>

#include "crdt/sequence/rich_text_edit.h"
#include "engine/repo/checkpoints.h"
#include "engine/repo/tests/fixture.h"
#include "engine/repo/tests/open_doc_access.h"

namespace plumwick::repo::testing {
namespace open_pages_test {

class OpenPagesTest : public RepoTest {
 protected:
  void SetUp() override {
    RepoTest::SetUp();
    make_page("p", "start");
  }
  // A keystroke as the page commands make it.
  void keystroke(const std::string& s = "k") {
    ASSERT_TRUE(repo->edit_open_page("p", [&](Editor& e) { type(e, s); }));
  }
  std::int64_t outbox() { return count("SELECT COUNT(*) FROM outbox WHERE doc_id = 'p'"); }
};

TEST_F(OpenPagesTest, OpenCountsAndCloseFlushes) {
  ASSERT_EQ(repo->open_page("p"), false);
  ASSERT_EQ(repo->open_page("p"), false);
  EXPECT_EQ(repo->open_doc("p")->open_count, 2u);
  keystroke();
  ASSERT_TRUE(repo->close_page("p"));
  EXPECT_NE(repo->open_doc("p"), nullptr);
  const std::int64_t before = outbox();
  ASSERT_TRUE(repo->close_page("p"));
  EXPECT_EQ(repo->open_doc("p"), nullptr);
  EXPECT_EQ(outbox(), before + 1);
  EXPECT_TRUE(repo->cached("p"));
  EXPECT_TRUE(repo->close_page("p"));  // not open: nothing to do
  EXPECT_EQ(repo->open_page("nope").error().message, "página nope");
}

// Typing runs through the repository's write check and waits for the save
// rule rather than being saved at once.
TEST_F(OpenPagesTest, EditOpenPageChecksTheWriteRight) {
  int ran = 0;
  const auto step = [&](Editor& e) {
    ++ran;
    type(e, "!");
  };
  EXPECT_EQ(repo->edit_open_page("p", step).error().code, "not_found");  // not open
  ASSERT_TRUE(repo->open_page("p"));
  const std::int64_t base = outbox();
  ASSERT_TRUE(repo->edit_open_page("p", step));
  EXPECT_EQ(ran, 1);
  EXPECT_NE(repo->open_doc("p")->last_edit_at, 0);
  EXPECT_EQ(outbox(), base);
  ASSERT_TRUE(repo->close_page("p"));
  EXPECT_EQ(outbox(), base + 1);

  // An open page may become read-only (a remote role change); a locked page
  // opens read-only.
  ASSERT_EQ(repo->open_page("p"), false);
  OpenDocAccess::open_doc(*repo, "p")->read_only = true;
  EXPECT_EQ(repo->edit_open_page("p", step).error().code, "read_only");
  ASSERT_TRUE(repo->close_page("p"));
  ASSERT_TRUE(repo->set_page_meta("p", "locked", json::Value(true)));
  ASSERT_EQ(repo->open_page("p"), true);
  EXPECT_EQ(repo->edit_open_page("p", step).error(), Error("read_only", "página de solo lectura"));
  EXPECT_EQ(ran, 1);
}

// A live side that follows the pages of `live`.
struct FakeLive final : LivePages {
  std::set<std::string> live;
  int saves = 0;
  bool is_live(std::string_view doc_id) override { return live.contains(std::string(doc_id)); }
  void changes_saved() override { ++saves; }
};

// A reader of an open page sees the typing so far in its derived page; a
// page that is not open is not read.
TEST_F(OpenPagesTest, ReadOpenPageSeesTheTypingSoFar) {
  auto title = [](const OpenDoc& d) { return rich_text::plain_text(d.editor.state.page()->title); };
  EXPECT_EQ(repo->read_open_page("p", title), std::nullopt);
  EXPECT_FALSE(repo->read_open_page("p", [](const OpenDoc&) {}));
  ASSERT_TRUE(repo->open_page("p"));
  const std::int64_t before = outbox();
  EXPECT_EQ(repo->read_open_page("p", title), "start");
  keystroke("!");
  EXPECT_EQ(repo->read_open_page("p", title), "start!");
  EXPECT_TRUE(repo->read_open_page("p", [](const OpenDoc&, PageCache& cache) { cache.changes.emplace(); }));
  EXPECT_EQ(repo->read_open_page("p", [](const OpenDoc& d) { return d.editor.state.cache().changes.has_value(); }),
            true);
  EXPECT_EQ(outbox(), before);  // reading saved nothing
}

TEST_F(OpenPagesTest, SaveDuePagesFollowsTheLivePages) {
  auto live = std::make_shared<FakeLive>();
  repo->set_live_pages(live);
  // No page open: nothing happens, forced or not.
  EXPECT_FALSE(repo->save_due_pages(true).next_in);
  ASSERT_TRUE(repo->open_page("p"));
  const std::int64_t base = outbox();

  // No live page: past its quiet window a page waits for a forced round.
  keystroke();
  mono += 800;
  repo->save_due_pages(false);
  EXPECT_EQ(outbox(), base);
  EXPECT_FALSE(repo->save_due_pages(true).error);
  EXPECT_EQ(outbox(), base + 1);
  EXPECT_EQ(live->saves, 0);

  // A live page is saved when its short window ends, and the live side is
  // told once; before that the answer says how long it still waits.
  live->live.insert("p");
  keystroke();
  mono += 40;
  EXPECT_EQ(repo->save_due_pages(false).next_in, 60);
  EXPECT_TRUE(repo->fast_flush_docs().contains("p"));
  EXPECT_EQ(outbox(), base + 1);
  mono += 60;
  EXPECT_EQ(repo->save_due_pages(false).next_in, std::nullopt);
  EXPECT_EQ(outbox(), base + 2);
  EXPECT_EQ(live->saves, 1);
  repo->save_due_pages(false);  // nothing new saved: not told again
  EXPECT_EQ(live->saves, 1);

  // A page the live side no longer follows leaves the fast pages.
  live->live.clear();
  repo->save_due_pages(true);
  EXPECT_TRUE(repo->fast_flush_docs().empty());
}

TEST_F(OpenPagesTest, DueRules) {
  ASSERT_TRUE(repo->open_page("p"));
  const std::int64_t base = outbox();
  // Typing continuously, one key every 200 ms, for six seconds: no quiet
  // window, but the five-second ceiling forces a save.
  std::int64_t saves_at = 0;
  for (int i = 0; i < 30; ++i) {
    keystroke();
    mono += 200;
    ASSERT_TRUE(repo->flush_open_docs_due());
    if (saves_at == 0 && outbox() > base) saves_at = mono;
  }
  EXPECT_GE(saves_at, 10'000 + 5000);
  EXPECT_LE(saves_at, 10'000 + 5400);
  // Then 700 ms of quiet saves the rest.
  const std::int64_t mid = outbox();
  keystroke();
  mono += 699;
  ASSERT_TRUE(repo->flush_open_docs_due());
  EXPECT_EQ(outbox(), mid);
  mono += 1;
  ASSERT_TRUE(repo->flush_open_docs_due());
  EXPECT_EQ(outbox(), mid + 1);
  // Fast-flush documents: 100 ms.
  // The pages whose save wrote changes are named; none once saved.
  repo->set_fast_flush_docs({"p"});
  keystroke();
  mono += 100;
  std::vector<std::string> saved;
  ASSERT_TRUE(repo->flush_open_docs_due(&saved));
  EXPECT_EQ(outbox(), mid + 2);
  EXPECT_EQ(saved, std::vector<std::string>{"p"});
  saved.clear();
  mono += 100;
  ASSERT_TRUE(repo->flush_open_docs_due(&saved));
  EXPECT_TRUE(saved.empty());
  // Nothing to save: nothing written.
  auto none = repo->flush_open_doc("p", std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(OpenPagesTest, EditRoutineOnOpenPageUsesTheOpenEditor) {
  ASSERT_TRUE(repo->open_page("p"));
  keystroke("a");
  repo->drop_doc_cache();
  ASSERT_TRUE(repo->edit("p", EditOptions::on_page(), [&](Editor& e) { type(e, "b"); }));
  EXPECT_FALSE(repo->cached("p"));
  EXPECT_EQ(repo->open_doc("p")->last_edit_at, 0);
  EXPECT_EQ(text("SELECT title FROM page WHERE id = 'p'"), "startab");
  // Counters never repeat across the open editor and the saved rows.
  EXPECT_EQ(count("SELECT COUNT(*) FROM (SELECT ctr FROM outbox WHERE doc_id = 'p' GROUP BY actor, ctr HAVING "
                  "COUNT(*) > 1)"),
            0);
}

TEST_F(OpenPagesTest, RemoteOnlyChangesSaveWithRemoteAuthor) {
  ASSERT_TRUE(repo->open_page("p"));
  OpenDoc& d = *OpenDocAccess::open_doc(*repo, "p");
  d.needs_save = true;
  d.remote_updated_at = 777;
  d.remote_updated_by = std::string("other-user");
  d.pending_applied_seq = std::make_pair(std::int64_t{9}, repo->personal_space());
  const std::int64_t before = count("SELECT COUNT(*) FROM outbox");
  ASSERT_TRUE(repo->flush_open_docs_due());
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox"), before);
  EXPECT_EQ(count("SELECT updated_at FROM page WHERE id = 'p'"), 777);
  EXPECT_EQ(text("SELECT updated_by FROM page WHERE id = 'p'"), "other-user");
  EXPECT_EQ(count("SELECT applied_seq FROM doc WHERE id = 'p'"), 9);
  // MAX never lowers; another space is skipped.
  d.needs_save = true;
  d.pending_applied_seq = std::make_pair(std::int64_t{3}, repo->personal_space());
  ASSERT_TRUE(repo->flush_open_doc("p", std::nullopt));
  EXPECT_EQ(count("SELECT applied_seq FROM doc WHERE id = 'p'"), 9);
  d.needs_save = true;
  d.pending_applied_seq = std::make_pair(std::int64_t{50}, std::string("elsewhere"));
  ASSERT_TRUE(repo->flush_open_doc("p", std::nullopt));
  EXPECT_EQ(count("SELECT applied_seq FROM doc WHERE id = 'p'"), 9);
}

// A failed save keeps the changes it took out of the editor; the next flush
// stores them, so every stored counter has its outbox row.
TEST_F(OpenPagesTest, FailedFlushKeepsItsChanges) {
  make_page("q", "other");
  ASSERT_TRUE(repo->open_page("p"));
  ASSERT_TRUE(repo->open_page("q"));
  sql("CREATE TEMP TRIGGER no_outbox BEFORE INSERT ON outbox WHEN NEW.doc_id = 'p' BEGIN SELECT RAISE(ABORT, 'full'); END");
  keystroke("x");
  ASSERT_TRUE(repo->edit_open_page("q", [&](Editor& e) { type(e, "y"); }));
  mono += 1000;
  auto r = repo->flush_open_docs_due();
  ASSERT_FALSE(r);
  EXPECT_EQ(text("SELECT title FROM page WHERE id = 'q'"), "othery");  // the other page was still saved
  EXPECT_EQ(text("SELECT title FROM page WHERE id = 'p'"), "start");
  sql("DROP TRIGGER no_outbox");
  mono += 100;
  ASSERT_TRUE(repo->flush_open_docs_due());  // due again at once
  EXPECT_EQ(text("SELECT title FROM page WHERE id = 'p'"), "startx");
  // The stored version vector is covered by outbox rows of this actor.
  auto st = repo->load_doc_state("p");
  ASSERT_TRUE(st);
  EXPECT_EQ(count("SELECT MAX(ctr + n - 1) FROM outbox WHERE doc_id = 'p' AND actor = '" + repo->actor().to_string() + "'"),
            st->vv().get(repo->actor()));
}

TEST_F(OpenPagesTest, CheckpointsOnClose) {
  ASSERT_TRUE(repo->open_page("p"));
  ASSERT_TRUE(repo->close_page("p"));  // not edited: none
  EXPECT_EQ(count("SELECT COUNT(*) FROM checkpoint"), 0);

  const std::int64_t opened = wall;
  ASSERT_TRUE(repo->open_page("p"));
  keystroke();
  wall += 1000;
  ASSERT_TRUE(repo->close_page("p"));
  EXPECT_EQ(text("SELECT group_concat(at, ',') FROM (SELECT at FROM checkpoint ORDER BY id)"),
            std::to_string(opened) + "," + std::to_string(wall));
  EXPECT_EQ(text("SELECT authors FROM checkpoint LIMIT 1"), "[\"" + repo->user_id() + "\"]");
  EXPECT_EQ(repo->kv_get("cpreq:p"), "1");

  for (std::int64_t step : {599'999, 1}) {
    wall += step;
    ASSERT_TRUE(repo->open_page("p"));
    keystroke();
    ASSERT_TRUE(repo->close_page("p"));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM checkpoint"), 3);

  sql("INSERT INTO checkpoint(doc_id, kind, at) VALUES ('p', 'server', 1)");
  for (int i = 0; i < 50; ++i) {
    wall += 600'000;
    ASSERT_TRUE(repo->open_page("p"));
    keystroke();
    ASSERT_TRUE(repo->close_page("p"));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM checkpoint WHERE kind = 'local'"), 50);
  EXPECT_EQ(count("SELECT COUNT(*) FROM checkpoint WHERE kind = 'server'"), 1);
}

TEST_F(OpenPagesTest, APageKeptOpenGetsVersionsWhileEdited) {
  // Opened twice (a reload opens it again) and closed once: it stays open.
  ASSERT_TRUE(repo->open_page("p"));
  ASSERT_TRUE(repo->open_page("p"));
  const std::int64_t opened = wall;
  // A key a minute for 25 minutes, each saved by the save thread's rules.
  std::vector<std::int64_t> saved_at;
  for (int minute = 1; minute <= 25; ++minute) {
    wall += 60'000;
    mono += 60'000;
    keystroke();
    mono += 700;
    ASSERT_TRUE(repo->flush_open_docs_due());
    saved_at.push_back(wall);
  }
  ASSERT_TRUE(repo->close_page("p"));
  EXPECT_NE(repo->open_doc("p"), nullptr);
  // The state before the edits, then one version each ten minutes.
  EXPECT_EQ(text("SELECT group_concat(at, ',') FROM (SELECT at FROM checkpoint ORDER BY id)"),
            std::to_string(opened) + "," + std::to_string(saved_at[9]) + "," + std::to_string(saved_at[19]));
  // The version of minute 20 holds the text typed until then.
  const std::int64_t v20 = count("SELECT MAX(id) FROM checkpoint");
  auto state = checkpoint_body(*repo, "p", v20);
  ASSERT_TRUE(state);
  EXPECT_EQ(rich_text::plain_text(state->refresh().title), "start" + std::string(20, 'k'));
  // The last close writes no base version again and keeps the interval.
  wall += 60'000;
  keystroke();
  ASSERT_TRUE(repo->close_page("p"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM checkpoint"), 3);
}

TEST_F(OpenPagesTest, RestoreVersion) {
  ASSERT_TRUE(repo->edit("p", EditOptions::on_page(), [&](Editor& e) {
    (void)e.insert_blocks(std::nullopt, std::nullopt, {BlockRecord("p", rich_text::from_text("old body"))});
  }));
  const std::optional<std::vector<std::uint8_t>> body = store::doc_state(db(), "p");
  ASSERT_TRUE(body);
  ASSERT_TRUE(write_local_checkpoint(*repo, "p", *body, wall));
  const std::int64_t version = count("SELECT MAX(id) FROM checkpoint");
  ASSERT_TRUE(repo->edit("p", EditOptions::on_page(), [&](Editor& e) {
    type(e, " changed");
    const auto roots = e.state.refresh().roots;
    (void)e.delete_blocks(roots);
    (void)e.insert_blocks(std::nullopt, std::nullopt, {BlockRecord("p", rich_text::from_text("new body"))});
  }));
  EXPECT_EQ(text("SELECT snippet FROM page WHERE id = 'p'"), "new body");

  // A version of another document is not restored into this one.
  make_page("other", "x");
  EXPECT_EQ(restore_version(*repo, "other", version).error().message, "version not found");
  EXPECT_EQ(restore_version(*repo, "p", 999999).error().message, "version not found");

  ASSERT_TRUE(restore_version(*repo, "p", version));
  EXPECT_EQ(text("SELECT title FROM page WHERE id = 'p'"), "start");
  EXPECT_EQ(text("SELECT snippet FROM page WHERE id = 'p'"), "old body");
}

}  // namespace open_pages_test
}  // namespace plumwick::repo::testing

namespace plumwick::repo::testing {
namespace open_pages_test {

class PagesTest : public RepoTest {};

TEST_F(PagesTest, CreatePage) {
  const auto root = store::ParentRef::space(repo->personal_space());
  auto a = repo->create_page(root, std::string("A"), std::string("🙂"), std::nullopt,
                             {BlockRecord("p", rich_text::from_text("body"))});
  ASSERT_TRUE(a) << a.error().message;
  auto b = repo->create_page(root, std::string(""), std::nullopt, std::nullopt, {});
  ASSERT_TRUE(b);
  auto c = repo->create_page(root, std::nullopt, std::nullopt, *a, {});  // between a and b
  ASSERT_TRUE(c);
  EXPECT_EQ(repo->page_index().row(*a)->sort_key, "a0");
  EXPECT_EQ(repo->page_index().children(root), (std::vector<std::string>{*a, *c, *b}));
  EXPECT_EQ(text("SELECT title || '|' || icon || '|' || snippet FROM page WHERE id = '" + *a + "'"),
            "A|{\"emoji\":\"🙂\"}|body");
  EXPECT_EQ(text("SELECT icon FROM page WHERE id = '" + *b + "'"), std::nullopt);
  EXPECT_EQ(count("SELECT created_at FROM page WHERE id = '" + *b + "'"), wall);
  // Under a parent page the index does not know: the personal space.
  auto d = repo->create_page(store::ParentRef::page("unknown"), std::string("D"), std::nullopt, std::nullopt, {});
  ASSERT_TRUE(d);
  EXPECT_EQ(repo->page_index().row(*d)->space_id, repo->personal_space());
  // An id any document already uses is refused.
  sql("INSERT INTO doc(id, space_id, kind, key_ver) VALUES ('cmt', 's', 'comments', 0)");
  EXPECT_EQ(repo->create_page_doc(root, std::string("cmt"), 5, nullptr).error().message, "ya existe cmt");
  auto e = repo->create_page_doc(root, std::string("copy"), 5, [](Editor& ed) {
    ed.push_op(Path{"m", "template"}, json::Value(true));
  });
  ASSERT_TRUE(e);
  EXPECT_EQ(count("SELECT updated_at * 10 + is_template FROM page WHERE id = 'copy'"), 51);
}

TEST_F(PagesTest, PurgeRemovesRowsFilesAndMemory) {
  const std::string hash(64, 'c');
  for (const char* id : {"p1", "p2"}) {
    make_page(id, "x");
    ASSERT_TRUE(repo->edit(id, EditOptions::on_page(), [&](Editor& e) {
      e.begin_edit([&] {
        e.push_op(Path{"att", "a"}, json::Value(json::Object()
                                                    .set("name", "f")
                                                    .set("mime", "text/plain")
                                                    .set("size", 1)
                                                    .set("sha256", hash)));
      });
    }));
  }
  const auto file = repo->attachments_dir() / hash;
  { std::ofstream(file) << "x"; }
  // A digest that is no digest never names a file.
  sql("INSERT INTO attachment(id, page_id, name, mime, size, sha256) VALUES ('z', 'p1', 'n', 'm', 1, '../../escape')");
  { std::ofstream(dir.path() / "escape") << "keep"; }
  sql("UPDATE doc SET key_ver = 1 WHERE id = 'p1'");
  sql("INSERT INTO kv(key, value) VALUES ('visited:p1', '1'), ('cpreq:p1', '1')");
  ASSERT_TRUE(repo->open_page("p1"));
  repo->take_changes();

  // A failing delete changes nothing.
  sql("CREATE TEMP TRIGGER no_del BEFORE DELETE ON checkpoint BEGIN SELECT RAISE(ABORT, 'no'); END");
  sql("INSERT INTO checkpoint(doc_id, kind, at) VALUES ('p1', 'local', 1)");
  ASSERT_FALSE(repo->purge_doc("p1", true));
  EXPECT_EQ(count("SELECT COUNT(*) FROM page WHERE id = 'p1'"), 1);
  EXPECT_NE(repo->open_doc("p1"), nullptr);
  EXPECT_TRUE(repo->page_index().row("p1"));
  sql("DROP TRIGGER no_del");

  ASSERT_TRUE(repo->purge_doc("p1", true));
  EXPECT_EQ(count("SELECT deleted FROM doc WHERE id = 'p1' AND state IS NULL"), 1);  // tombstone
  for (const char* t : {"page WHERE id", "page_fts WHERE page_id", "outbox WHERE doc_id", "attachment WHERE page_id",
                        "checkpoint WHERE doc_id"})
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + t + " = 'p1'"), 0) << t;
  EXPECT_EQ(count("SELECT COUNT(*) FROM kv WHERE key LIKE '%:p1'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM page_fts"), count("SELECT COUNT(*) FROM page"));
  EXPECT_EQ(repo->open_doc("p1"), nullptr);
  EXPECT_FALSE(repo->page_index().row("p1"));
  EXPECT_EQ(repo->pending_changes(), std::vector<RepoChange>{RepoChange::tree()});
  EXPECT_TRUE(std::filesystem::exists(file));  // still used by p2
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "escape"));

  ASSERT_TRUE(repo->purge_doc("p2", true));  // never synced: no tombstone
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc WHERE id = 'p2'"), 0);
  EXPECT_FALSE(std::filesystem::exists(file));
  ASSERT_TRUE(repo->purge_doc("p1", false));
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc WHERE id = 'p1'"), 0);
  EXPECT_TRUE(repo->purge_doc("never", false));
}

}  // namespace open_pages_test
}  // namespace plumwick::repo::testing
