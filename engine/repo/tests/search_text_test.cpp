// Full-text entries of open pages: left behind by the flush, brought up to
// date by a search, by quiet, by closing, and after a restart.
#include <gtest/gtest.h>

#include "engine/repo/search.h"
#include "engine/repo/search_text.h"
#include "engine/repo/tests/fixture.h"

namespace plumwick::repo::testing {
namespace search_text_test {

class SearchTextTest : public RepoTest {
 protected:
  std::optional<std::string> indexed() { return text("SELECT content FROM page_fts WHERE page_id = 'p'"); }
  bool marked() { return count("SELECT COUNT(*) FROM kv WHERE key = 'ftsdue:p'") == 1; }
  void open_and_type(const std::string& s) {
    if (!repo->open_doc("p")) {
      ASSERT_TRUE(repo->open_page("p"));
    }
    ASSERT_TRUE(repo->edit("p", EditOptions::on_page(), [&](Editor& e) { type(e, s); }));
  }
  std::size_t hits(const std::string& q) {
    auto found = search(*repo, q, 10);
    EXPECT_TRUE(found) << found.error().message;
    return found ? found->size() : 0;
  }
};

TEST_F(SearchTextTest, AnOpenPagesEntryFollowsBeforeASearch) {
  make_page("p", "alpha");
  EXPECT_EQ(indexed(), "alpha");  // a closed page's save indexes at once
  open_and_type(" bravo");
  EXPECT_EQ(text("SELECT title FROM page WHERE id = 'p'"), "alpha bravo");  // the row follows the flush
  EXPECT_EQ(indexed(), "alpha");
  EXPECT_TRUE(marked());
  EXPECT_EQ(hits("bravo"), 1u);
  EXPECT_EQ(indexed(), "alpha bravo");
  EXPECT_FALSE(marked());
}

TEST_F(SearchTextTest, QuietOrClosedPagesAreIndexed) {
  make_page("p", "alpha");
  open_and_type(" bravo");
  ASSERT_TRUE(repo->flush_open_docs_due());
  EXPECT_EQ(indexed(), "alpha");  // typed a moment ago
  mono += 3000;
  ASSERT_TRUE(repo->flush_open_docs_due());
  EXPECT_EQ(indexed(), "alpha bravo");
  EXPECT_FALSE(marked());

  open_and_type(" charlie");
  EXPECT_TRUE(marked());
  ASSERT_TRUE(repo->close_page("p"));
  EXPECT_EQ(indexed(), "alpha bravo charlie");
  EXPECT_FALSE(marked());
}

// The mark is stored with the flush: a process that ends without closing
// the page still has its text indexed by the next search.
TEST_F(SearchTextTest, TheMarkOutlivesTheProcess) {
  make_page("p", "alpha");
  open_and_type(" delta");
  reopen();
  EXPECT_TRUE(marked());
  EXPECT_EQ(hits("delta"), 1u);
  EXPECT_EQ(indexed(), "alpha delta");

  open_and_type(" echo");
  ASSERT_TRUE(repo->purge_doc("p", false));
  EXPECT_FALSE(marked());
  EXPECT_EQ(hits("echo"), 0u);
}

// Entries carried over transactions are written later only where nothing
// came between; the others stay due and a search brings them up to date.
TEST_F(SearchTextTest, CarriedEntriesGiveWayToWhatCameBetween) {
  repo->hold_search_rows();
  make_page("p", "alpha");
  make_page("q", "bravo");
  make_page("r", "charlie");
  make_page("s", "delta");
  auto carried = repo->carry_held_search_rows();
  ASSERT_TRUE(carried) << carried.error().message;
  repo->drop_held_search_rows();
  ASSERT_EQ(carried->size(), 4u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM kv WHERE key >= 'ftsdue:' AND key < 'ftsdue;'"), 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM page_fts"), 0);
  EXPECT_EQ(hits("bravo"), 1u);  // a search in between finds them through their marks
  EXPECT_EQ(count("SELECT COUNT(*) FROM page_fts"), 4);

  // Carried again: then q is opened and typed in, r edited closed, s gone.
  ASSERT_TRUE(db().exec("DELETE FROM page_fts"));
  for (const char* id : {"p", "q", "r", "s"}) ASSERT_TRUE(mark_search_text_due(*repo, id));
  ASSERT_TRUE(repo->open_page("q"));
  ASSERT_TRUE(repo->edit("q", EditOptions::on_page(), [&](Editor& e) { type(e, " echo"); }));
  ASSERT_TRUE(repo->edit("r", EditOptions::on_page(), [&](Editor& e) { type(e, " foxtrot"); }));
  ASSERT_TRUE(repo->purge_doc("s", false));
  ASSERT_TRUE(repo->write_carried_search_rows(*carried));
  auto entry = [&](const std::string& id) {
    return text("SELECT content FROM page_fts WHERE page_id = '" + id + "'");
  };
  auto due = [&](const std::string& id) { return count("SELECT COUNT(*) FROM kv WHERE key = 'ftsdue:" + id + "'"); };
  EXPECT_EQ(entry("p"), "alpha");
  EXPECT_EQ(due("p"), 0);
  EXPECT_EQ(entry("q"), std::nullopt);
  EXPECT_EQ(due("q"), 1);
  EXPECT_EQ(entry("r"), "charlie foxtrot");
  EXPECT_EQ(entry("s"), std::nullopt);
  EXPECT_EQ(hits("echo"), 1u);
  EXPECT_EQ(hits("charlie"), 1u);
  EXPECT_EQ(hits("delta"), 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM kv WHERE key >= 'ftsdue:' AND key < 'ftsdue;'"), 0);
}

}  // namespace search_text_test
}  // namespace plumwick::repo::testing
