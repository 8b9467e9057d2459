#include <gtest/gtest.h>

#include "crdt/sequence/rich_text.h"
#include "engine/repo/tests/fixture.h"
#include "engine/repo/tests/open_doc_access.h"

namespace plumwick::repo::testing {
namespace page_ops_test {

class PageOpsTest : public RepoTest {
 protected:
  void SetUp() override {
    RepoTest::SetUp();
    make_page("p", "start");
  }
  std::int64_t outbox() { return count("SELECT COUNT(*) FROM outbox WHERE doc_id = 'p'"); }
  std::string title(const std::string& id = "p") {
    return rich_text::plain_text(repo->load_doc_state(id)->page()->title);
  }
  const json::Value* meta(const std::string& key) {
    return const_cast<DocState*>(repo->load_doc_state("p"))->value_at(Path{"m", key});
  }
};

TEST_F(PageOpsTest, SetTitle) {
  // Same text in one run: nothing recorded, the update time stays.
  const std::int64_t before = outbox();
  wall += 1000;
  ASSERT_TRUE(repo->set_title("p", "start"));
  EXPECT_EQ(outbox(), before);
  EXPECT_EQ(count("SELECT updated_at FROM page WHERE id = 'p'"), wall - 1000);

  // An astral character counts two UTF-16 units, an embed one.
  ASSERT_TRUE(repo->edit("p", EditOptions::on_page(), [&](Editor& e) {
    e.delete_text(EditTarget::title(), Utf16Offset(0), Utf16Offset(5));
    e.insert_text(EditTarget::title(), Utf16Offset(0), "a\U0001F600b");
    e.insert_embed(EditTarget::title(), Utf16Offset(4), json::Object().set("mention", "u"));
  }));
  EXPECT_EQ(title(), "a\U0001F600b\uFFFC");
  for (const char* t : {"new", "", "x", "x"}) {
    SCOPED_TRACE(t);
    ASSERT_TRUE(repo->set_title("p", t));
    EXPECT_EQ(title(), t);
    EXPECT_EQ(text("SELECT title FROM page WHERE id = 'p'"), t);
  }
  // A title equal in text but split into runs is rewritten as one run.
  ASSERT_TRUE(repo->edit("p", EditOptions::on_page(), [&](Editor& e) {
    e.insert_text(EditTarget::title(), Utf16Offset(1), "y");
    e.apply_mark(EditTarget::title(), Utf16Offset(0), Utf16Offset(1), "bold", json::Value(true));
  }));
  ASSERT_EQ(repo->load_doc_state("p")->page()->title.size(), 2u);
  ASSERT_TRUE(repo->set_title("p", "xy"));
  EXPECT_EQ(repo->load_doc_state("p")->page()->title.size(), 1u);

  EXPECT_EQ(repo->set_title("nope", "a").error().message, "página nope");
}

TEST_F(PageOpsTest, SetPageMeta) {
  std::int64_t before = outbox();
  ASSERT_TRUE(repo->set_page_meta("p", "whatever", std::nullopt));  // a null still records a change
  EXPECT_EQ(outbox(), before + 1);
  ASSERT_TRUE(repo->set_page_meta("p", "dock", json::Value(true)));
  EXPECT_EQ(meta("dock")->as_bool(), true);
  ASSERT_TRUE(repo->set_page_meta("p", "trashed", json::Value(wall)));
  EXPECT_EQ(repo->page_index().row("p")->trashed_at, wall);

  before = outbox();
  const std::vector<std::pair<std::string, std::optional<json::Value>>> refused = {
      {"parent", json::Value(json::Object().set("t", "space").set("id", "x"))},
      {"sort", json::Value("a0")},
      {"template", json::Value(true)},
      {"sticky_root", json::Value(true)},
      {"db", json::Value(json::Object())},
      {"trashed", std::nullopt},
      {"trashed", json::Value("yesterday")},
      {"trashed", json::Value(1.5)},
  };
  for (const auto& [key, value] : refused) {
    SCOPED_TRACE(key);
    auto r = repo->set_page_meta("p", key, value);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "invalid_field");
  }
  EXPECT_EQ(outbox(), before);

  // A document row alone is not enough: the page index must hold the page.
  sql("INSERT INTO doc(id, space_id, kind, key_ver) VALUES ('loose', 'x', 'page', 0)");
  EXPECT_EQ(repo->set_page_meta("loose", "trashed", json::Value(wall)).error().message, "página loose");
}

// An open page is saved at once, with the typing it had not saved yet.
TEST_F(PageOpsTest, OpenPageSavesPendingTyping) {
  ASSERT_TRUE(repo->open_page("p"));
  ASSERT_TRUE(repo->edit_open_page("p", [&](Editor& e) { type(e, "!"); }));
  const std::int64_t before = outbox();
  ASSERT_TRUE(repo->set_page_meta("p", "dock", json::Value(true)));
  EXPECT_GT(outbox(), before);
  EXPECT_EQ(text("SELECT title FROM page WHERE id = 'p'"), "start!");
  EXPECT_FALSE(repo->cached("p"));

  OpenDocAccess::open_doc(*repo, "p")->read_only = true;
  EXPECT_EQ(repo->set_title("p", "other").error().message, "página de solo lectura");
  EXPECT_EQ(title(), "start!");
  EXPECT_EQ(OpenDocAccess::open_doc(*repo, "p")->editor.take_changes().size(), 0u);
}

TEST_F(PageOpsTest, FailuresLeaveTheStoredPage) {
  // A failed save drops the edited copy: the next edit reads the database.
  ASSERT_TRUE(repo->cached("p"));
  sql("CREATE TEMP TRIGGER no_outbox BEFORE INSERT ON outbox BEGIN SELECT RAISE(ABORT, 'full'); END");
  EXPECT_FALSE(repo->set_title("p", "lost"));
  EXPECT_FALSE(repo->cached("p"));
  sql("DROP TRIGGER no_outbox");
  EXPECT_EQ(title(), "start");

  // A step that fails saves nothing, even after applying operations.
  const std::int64_t before = outbox();
  auto r = repo->edit("p", EditOptions::on_page(), [&](Editor& e) -> Result<int> {
    e.push_op(Path{"m", "dock"}, json::Value(true));
    return err("no");
  });
  EXPECT_EQ(r.error().message, "no");
  EXPECT_EQ(outbox(), before);
  EXPECT_EQ(meta("dock"), nullptr);
  // A value flows out of the frame.
  auto v = repo->edit("p", EditOptions::on_page(), [&](Editor& e) -> Result<int> {
    e.push_op(Path{"m", "dock"}, json::Value(true));
    return 7;
  });
  EXPECT_EQ(v, 7);
  EXPECT_EQ(outbox(), before + 1);
}

}  // namespace page_ops_test
}  // namespace plumwick::repo::testing
