/*
 * Writes a page's links to the database and compares the whole page_link table with the rows
 * expected. Each test builds its expected set from the same list it passed in, so the order of the
 * rows plays no part.
 */
#include "engine/store/page_rows.h"

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/store/tests/fixture.h"

namespace plumwick::store {
namespace page_rows_test {

using LinkRow = std::tuple<std::string, std::string, std::string, std::string>;

// `n` links of a page, the `i`th to page "p<i>"; with `twice`, every third
// one given again.
std::vector<PageLink> links(int n, bool twice) {
  std::vector<PageLink> out;
  for (int i = 0; i < n; ++i) {
    // Block ids repeat after five links and kinds alternate, so links 0 and 5 share block b0 and
    // differ by target.
    out.push_back(PageLink{"b" + std::to_string(i % 5), "p" + std::to_string(i), i % 2 ? "mention" : "page_link"});
    if (twice && i % 3 == 0) out.push_back(out.back());
  }
  return out;
}

class PageLinksTest : public testing::StoreTest {
 protected:
  std::set<LinkRow> rows() {
    std::set<LinkRow> out;
    auto q = db().prepare("SELECT src, block_id, dst, kind FROM page_link");
    EXPECT_TRUE(q);
    // A failed step ends the loop just as the last row does.
    while (q && q->step().value_or(false)) {
      Row r = q->row();
      out.emplace(r.text(0), r.text(1), r.text(2), r.text(3));
    }
    return out;
  }
};

TEST_F(PageLinksTest, EveryLinkIsWrittenOnceWhateverTheirCount) {
  // Counts around the rows one statement takes, with links given twice.
  const struct {
    int n;
    bool twice;
  } cases[] = {{0, false}, {1, false}, {3, true}, {15, false}, {16, false}, {17, true}, {40, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("links " + std::to_string(c.n) + (c.twice ? " with repeats" : ""));
    sql("DELETE FROM page_link");
    // This row equals link 0 in block, target and kind, so only src keeps the two apart.
    sql("INSERT INTO page_link(src, block_id, dst, kind) VALUES ('other', 'b0', 'p0', 'page_link')");
    const std::vector<PageLink> given = links(c.n, c.twice);
    ASSERT_TRUE(insert_page_links(db(), "page", given));
    std::set<LinkRow> want{{"other", "b0", "p0", "page_link"}};
    // The set folds the repeats: 17 links with repeats are 23 entries given but 17 rows wanted.
    for (const PageLink& l : given) want.emplace("page", l.block_id, l.dst, l.kind);
    EXPECT_EQ(rows(), want);
    // Replaced by fewer: only those stay, and the other page's row.
    const std::vector<PageLink> fewer = links(c.n / 2, false);
    // With one link the half is zero, so replacing by an empty list is covered too.
    ASSERT_TRUE(replace_page_links(db(), "page", fewer));
    want = {{"other", "b0", "p0", "page_link"}};
    for (const PageLink& l : fewer) want.emplace("page", l.block_id, l.dst, l.kind);
    EXPECT_EQ(rows(), want);
  }
}

TEST_F(PageLinksTest, LinkTextsAreStoredAsGiven) {
  // Quotes and parameter names come back unchanged only if the texts are bound as values.
  const std::vector<PageLink> odd = {
      {"b1", "x'); DELETE FROM page_link; --", "url"},
      {"?2", "?1", "mention"},
      {"title", "", "child_page"},
  };
  ASSERT_TRUE(insert_page_links(db(), "it's", odd));
  std::set<LinkRow> want;
  for (const PageLink& l : odd) want.emplace("it's", l.block_id, l.dst, l.kind);
  EXPECT_EQ(rows(), want);
}

}  // namespace page_rows_test
}  // namespace plumwick::store
