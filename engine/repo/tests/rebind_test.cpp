#include <gtest/gtest.h>

#include <algorithm>

#include "crdt/page/block_records.h"
#include "crdt/sequence/rich_text.h"
#include "crdt/sequence/rich_text_edit.h"
#include "engine/repo/search.h"
#include "engine/repo/tests/fixture.h"
#include "engine/repo/user_doc.h"
#include "engine/store/outbox.h"

namespace plumwick::repo::testing {
namespace rebind_test {

class RebindTest : public RepoTest {
 protected:
  void favorite(const std::string& page, const std::string& k, std::optional<std::string> user = std::nullopt) {
    ASSERT_TRUE(repo->edit(user_doc_id(user.value_or(repo->user_id())), EditOptions::creating(CreateDoc{repo->personal_space(), "user"}),
                               [&](Editor& e) {
                                 e.begin_edit([&] {
                                   e.push_op(Path{"fav", page}, json::Value(json::Object().set("k", k)));
                                 });
                               }));
  }
  // A page with a paragraph long enough for its state to be deflated
  // against its first change.
  std::string new_page(const store::ParentRef& parent, const std::string& title) {
    std::vector<BlockRecord> blocks;
    blocks.emplace_back("p", rich_text::from_text(title + ": " + std::string(700, 'x')));
    auto id = repo->create_page(parent, title, std::nullopt, std::nullopt, blocks);
    EXPECT_TRUE(id) << id.error().message;
    return id.value_or("");
  }
  // The page as stored, read afresh.
  std::optional<PageMeta> stored_page(const std::string& id) {
    repo->drop_doc_cache();
    auto loaded = repo->load_doc(id);
    if (!loaded || !*loaded) return std::nullopt;
    return (*loaded)->refresh();
  }
  // The page its queued changes make from nothing: what a receiver of all
  // of them holds. Must equal the stored page.
  std::optional<PageMeta> replayed_page(const std::string& id) {
    DocState state(id);
    for (const store::PendingRow& row : store::pending_outbox(db(), -1).rows) {
      if (row.doc_id != id) continue;
      auto change = Change::from_text(row.data, row.actor, row.ctr);
      if (!change) return std::nullopt;
      state.apply_change(*change);
    }
    return state.refresh();
  }
  std::int64_t rows_of(const std::string& id) {
    return count("SELECT COUNT(*) FROM outbox WHERE doc_id = '" + id + "'");
  }
};

// Pages no server holds anything of take the account's ids inside the
// change that made them; a page already sent or received, or open, gets
// changes of its own. Either way the stored page is what its queued changes
// make, and its row, maker and place follow.
TEST_F(RebindTest, UnsentPagesTakeTheNewIdsInTheirOwnChange) {
  const std::string old_space = repo->personal_space();
  const store::ParentRef top = store::ParentRef::space(old_space);
  const std::string plan = new_page(top, "Plan"), step = new_page(store::ParentRef::page(plan), "Paso");
  const std::string sent = new_page(top, "Enviada"), received = new_page(top, "Recibida");
  const std::string open = new_page(store::ParentRef::page(plan), "Abierta");
  sql("UPDATE outbox SET kv = 1, sig = X'01' WHERE doc_id = '" + sent + "'");
  sql("UPDATE doc SET applied_seq = 4 WHERE id = '" + received + "'");
  ASSERT_TRUE(repo->open_page(open));
  const std::string vv_before = *text("SELECT vv FROM doc WHERE id = '" + plan + "'");
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc WHERE state_base IS NOT NULL AND id = '" + plan + "'"), 1);

  const std::string user = "11111111-2222-4333-8444-555555555555";
  ASSERT_TRUE(repo->rebind_personal_space("new-space", user));
  ASSERT_TRUE(repo->close_page(open));
  const store::ParentRef new_top = store::ParentRef::space("new-space");
  struct Case {
    std::string id;
    std::int64_t rows;  // 1: the page's own change only
    store::ParentRef parent;
  };
  const Case cases[] = {
      {plan, 1, new_top}, {step, 1, store::ParentRef::page(plan)}, {sent, 3, new_top},
      {received, 3, new_top}, {open, 2, store::ParentRef::page(plan)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(rows_of(c.id), c.rows);
    const std::optional<PageMeta> page = stored_page(c.id);
    ASSERT_TRUE(page && page->created && page->parent);
    EXPECT_EQ(page->created->by, user);
    EXPECT_EQ(*page->parent, c.parent);
    EXPECT_TRUE(replayed_page(c.id) == page);
    const store::PageRow* row = repo->page_index().row(c.id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->parent, c.parent);
    EXPECT_EQ(text("SELECT created_by FROM page WHERE id = '" + c.id + "'"), user);
    EXPECT_EQ(text("SELECT space_id FROM outbox WHERE doc_id = '" + c.id + "' LIMIT 1"), "new-space");
  }
  // Nothing stamp-related moved.
  EXPECT_EQ(text("SELECT vv FROM doc WHERE id = '" + plan + "'"), vv_before);
  // The page's text is found, and its snippet reads.
  const auto found = search(*repo, "Plan", 10);
  ASSERT_TRUE(found);
  EXPECT_TRUE(std::ranges::any_of(*found, [&](const PageHit& hit) { return hit.page.id == plan; }));
}

// A write that fails halfway through a page leaves that page as it was,
// its queued change and its stored state agreeing.
TEST_F(RebindTest, AFailedRewriteLeavesThePageWhole) {
  const std::string plan = new_page(store::ParentRef::space(repo->personal_space()), "Plan");
  sql("CREATE TEMP TRIGGER deny BEFORE UPDATE OF created_by ON page WHEN NEW.id = '" + plan +
      "' BEGIN SELECT RAISE(ABORT, 'denied'); END;");
  EXPECT_FALSE(repo->rebind_personal_space(repo->personal_space(), "11111111-2222-4333-8444-555555555555"));
  sql("DROP TRIGGER deny");
  const std::optional<PageMeta> page = stored_page(plan);
  ASSERT_TRUE(page && page->created);
  EXPECT_TRUE(replayed_page(plan) == page);
  EXPECT_EQ(text("SELECT created_by FROM page WHERE id = '" + plan + "'"), page->created->by);
  EXPECT_EQ(repo->page_index().row(plan)->parent, page->parent);
  EXPECT_EQ(rows_of(plan), 1);
}

// Pages made before the account went on a server name the local user id as
// their maker; after the move they name the account's user, whichever space
// they end in, and a page made by someone else keeps its maker.
TEST_F(RebindTest, PagesMadeBeforeNameTheAccountsUser) {
  const std::string old_user = repo->user_id();
  const std::string new_user = "11111111-2222-4333-8444-555555555555";
  const auto made_by = [&](const std::string& id, const std::string& by) {
    make_page(id, id);
    ASSERT_TRUE(repo->edit(id, {}, [&](Editor& e) {
      e.begin_edit([&] { e.push_op(Path{"m", "created"}, json::Value(json::Object().set("at", 5).set("by", by))); });
    }));
  };
  const auto maker = [&](const std::string& id) -> std::string {
    auto loaded = repo->load_doc(id);
    if (!loaded || !*loaded) return "?";
    const auto v = (*loaded)->value_at(Path{"m", "created"});
    return v ? std::string((*v)["by"].as_string().value_or("?")) : "?";
  };
  for (const char* name : {"new-space", ""}) {
    const std::string space = name;
    SCOPED_TRACE(space.empty() ? "same space" : "new space");
    reopen();
    const std::string mine = "mine" + space, theirs = "theirs" + space;
    made_by(mine, repo->user_id());
    made_by(theirs, "u-other");
    const std::string user = space.empty() ? new_user : "22222222-2222-4333-8444-555555555555";
    ASSERT_TRUE(repo->rebind_personal_space(space.empty() ? repo->personal_space() : space, user));
    EXPECT_EQ(maker(mine), user);
    EXPECT_EQ(maker(theirs), "u-other");
  }
  EXPECT_NE(repo->user_id(), old_user);
}

TEST_F(RebindTest, SameIdsOnlyMakeSure) {
  const std::string space = repo->personal_space(), user = repo->user_id();
  repo->take_changes();
  ASSERT_TRUE(repo->rebind_personal_space(space, user));
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc WHERE id = '" + user_doc_id(user) + "' AND kind = 'user'"), 1);
  EXPECT_EQ(repo->pending_changes(), std::vector<RepoChange>{RepoChange::tree()});
}

TEST_F(RebindTest, MovesUserValuesAndSpaceDocuments) {
  const std::string old_space = repo->personal_space(), old_user = repo->user_id();
  make_page("top", "Top");
  ASSERT_TRUE(repo->edit("child", EditOptions::creating(CreateDoc{old_space, "page"}), [&](Editor& e) {
    e.begin_edit([&] { e.push_op(Path{"m", "parent"}, json::Value(json::Object().set("t", "page").set("id", "top"))); });
  }));
  favorite("top", "a0");
  favorite("child", "a1");
  // The new per-user document already holds a value for "top".
  const std::string new_user = "11111111-2222-4333-8444-555555555555";
  sql("INSERT INTO doc(id, space_id, kind, key_ver) VALUES ('" + user_doc_id(new_user) + "', 'elsewhere', 'user', 0)");
  favorite("top", "z9", new_user);
  sql("UPDATE doc SET key_ver = 3 WHERE id = 'top'");

  ASSERT_TRUE(repo->rebind_personal_space("new-space", new_user));
  EXPECT_EQ(repo->user_id(), new_user);
  EXPECT_EQ(repo->kv_get("user_id"), new_user);
  EXPECT_EQ(repo->personal_space(), "new-space");
  EXPECT_EQ(repo->kv_get("personal_space"), "new-space");
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc WHERE id = '" + user_doc_id(old_user) + "'"), 0);
  EXPECT_EQ(repo->user_doc().favorites, (std::vector<std::string>{"child", "top"}));  // "top" kept its z9
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc WHERE space_id = '" + old_space + "'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM space WHERE id = '" + old_space + "'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM space WHERE id = 'new-space' AND kind = 'personal' AND role = 'owner'"), 1);
  EXPECT_EQ(count("SELECT key_ver FROM doc WHERE id = 'top'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox WHERE space_id = '" + old_space + "'"), 0);
  EXPECT_EQ(repo->page_index().row("top")->parent, store::ParentRef::space("new-space"));
  EXPECT_EQ(repo->page_index().row("child")->parent, store::ParentRef::page("top"));
  EXPECT_EQ(repo->page_index().row("child")->space_id, "new-space");
  EXPECT_EQ(text("SELECT name FROM space WHERE id = 'new-space'"), "Personal");  // carried by the space document
}

TEST_F(RebindTest, OldSpaceWithoutIndexedPagesIsPurged) {
  const std::string old_space = repo->personal_space();
  sql("INSERT INTO doc(id, space_id, kind, key_ver) VALUES ('loose', '" + old_space + "', 'page', 0)");
  ASSERT_TRUE(repo->rebind_personal_space("n2", repo->user_id()));
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc WHERE id = 'loose'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc WHERE id = '" + old_space + "'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM space WHERE id = '" + old_space + "'"), 0);
}

}  // namespace rebind_test
}  // namespace plumwick::repo::testing
