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

}  // namespace search_text_test
}  // namespace plumwick::repo::testing
