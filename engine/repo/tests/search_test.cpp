/*
 * Exercises page search end to end on a repo from the test fixture, along with two of its helper
 * functions on their own. Pages and tag definitions are written as ordinary edits, queries run
 * through `search`, and the hits are compared by id, order, path of ancestor titles and snippet.
 * The order in which a test makes its pages matters, because a shared clock moves on with each one
 * and hits of equal rank come newest first. Some tests then change the page index directly, to
 * show that results do not depend on what it knows of a row's number.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "crdt/sequence/rich_text_edit.h"
#include "engine/repo/search.h"
#include "engine/repo/tests/fixture.h"
#include "engine/repo/trash.h"

namespace plumwick::repo::testing {
namespace search_test {

class SearchTest : public RepoTest {
 protected:
  void SetUp() override {
    RepoTest::SetUp();
    repo->set_time_zone("Europe/Madrid");
  }
  // A page under `parent` (a page id, or the space), with body paragraphs.
  void page(const std::string& id, const std::string& title, const std::string& parent = {},
            const std::vector<std::string>& body = {}, const std::function<void(Editor&)>& more = {}) {
    // Moved before the edit, so each page is a second newer than the last; the newest-first
    // expectations below rest on this.
    wall += 1000;
    const std::string sp = repo->personal_space();
    auto r = repo->edit(id, EditOptions::creating(CreateDoc{sp, "page"}), [&](Editor& e) {
      e.begin_edit([&] {
        e.insert_text(EditTarget::title(), Utf16Offset(0), title);
        e.push_op(Path{"m", "parent"}, json::Value(json::Object()
                                                       .set("t", parent.empty() ? "space" : "page")
                                                       .set("id", parent.empty() ? sp : parent)));
        e.push_op(Path{"m", "created"}, json::Value(json::Object().set("at", wall)));
        std::vector<BlockRecord> blocks;
        for (const std::string& b : body) blocks.emplace_back("p", rich_text::from_text(b));
        // A page without body text gets no block insertion at all.
        if (!blocks.empty()) (void)e.insert_blocks(std::nullopt, std::nullopt, blocks);
        // Runs inside the same edit, after title, parent and body, so a page is never seen without
        // its extra marks. The default is an empty std::function, and calling that would throw.
        if (more) more(e);
      });
    });
    // A fatal failure here returns from this helper only; the calling test goes on.
    ASSERT_TRUE(r) << r.error().message;
  }
  // Tags live in the space's own document, keyed by id, and `parent` is the id of another tag, not
  // its name. Pages refer to tags by id while queries use names: t2 "Work" under t1 "Clients" is
  // found as tag:clients/work.
  void tag_def(const std::string& id, const std::string& name, const std::optional<std::string>& parent = {}) {
    const std::string sp = repo->personal_space();
    json::Object def = json::Object().set("name", name);
    if (parent) def.set("parent", *parent);
    ASSERT_TRUE(repo->edit(sp, EditOptions::creating(CreateDoc{sp, "space"}),
                               [&](Editor& e) { e.push_op(Path{"tagdef", id}, json::Value(def)); }));
  }
  std::vector<std::string> ids(std::string_view query, std::size_t limit = 50) {
    auto r = search(*repo, query, limit);
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value. A failed search is recorded and gives an empty list.
    EXPECT_TRUE(r) << r.error().message;
    std::vector<std::string> out;
    if (r)
      for (const PageHit& h : *r) out.push_back(h.page.id);
    return out;
  }
};

using Ids = std::vector<std::string>;

TEST(SearchParts, MatchExpressionsAndTagPaths) {
  EXPECT_EQ(fts_match_text("plan"), "plan*");
  // The apostrophe splits "year's" in two, so this is a phrase of three words, and the star
  // applies to the last one only.
  EXPECT_EQ(fts_match_text("new year's"), "\"new year s*\"");
  EXPECT_EQ(fts_match_text("-"), "");
  const std::vector<std::string> paths = {"clients/work/2024"};
  // A filter matches a run of whole, neighbouring path segments starting anywhere: "work/2024"
  // fits, while "clients/2024" skips a segment and "wor" is only part of one.
  for (const char* v : {"clients", "work", "2024", "clients/work", "work/2024", "clients/work/2024"})
    EXPECT_TRUE(tag_filter_matches(paths, v)) << v;
  for (const char* v : {"wor", "ork", "clients/2024", "workshop"}) EXPECT_FALSE(tag_filter_matches(paths, v)) << v;
}

TEST_F(SearchTest, WordsRankingAndLimit) {
  page("proj", "Projects");
  page("a", "Alpha plan", "proj", {"notes about planning"});
  page("b", "Beta", "", {"the alpha release"});
  page("c", "Gamma", "", {"alpha again"});
  // This page and the next two have "alpha" in their titles but must never show up: a template, a
  // page in the trash, and one that carries no mark itself but lies below the trashed page.
  page("tpl", "Alpha template", "", {}, [](Editor& e) { e.push_op(Path{"m", "template"}, json::Value(true)); });
  page("gone", "Alpha gone", "", {}, [](Editor& e) { e.push_op(Path{"m", "trashed"}, json::Value(std::int64_t{5})); });
  page("below", "Alpha below", "gone");

  EXPECT_TRUE(ids("").empty());
  EXPECT_TRUE(ids("  \t").empty());
  // Title hits first, then newest first.
  EXPECT_EQ(ids("alpha"), (Ids{"a", "c", "b"}));
  EXPECT_EQ(ids("alpha", 2), (Ids{"a", "c"}));
  // A limit of zero means no hits, not no limit.
  EXPECT_EQ(ids("alpha", 0), Ids{});
  EXPECT_EQ(ids("ALPHA plan"), Ids{"a"});  // "plan" also finds "planning"
  EXPECT_EQ(ids("alpha nothere"), Ids{});
  EXPECT_EQ(ids("alpha -again"), (Ids{"a", "b"}));
  EXPECT_EQ(ids("\"alpha release\""), Ids{"b"});
  // No letter or digit: no narrowing, and no page has "-" in its title.
  EXPECT_EQ(ids("- intitle:alpha"), Ids{"a"});
  // Looks at the titles above a page, not its own, so "proj" itself is not a hit.
  EXPECT_EQ(ids("in:projects"), Ids{"a"});
  EXPECT_EQ(ids("alpha -in:projects"), (Ids{"c", "b"}));
  EXPECT_EQ(ids("alpha -in:proj"), (Ids{"a", "c", "b"}));  // exclusion needs the whole name

  auto hits = search(*repo, "alpha", 1);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].path, Ids{"Projects"});
  EXPECT_EQ((*hits)[0].snippet, "Alpha plan notes about planning");
  // Nine characters cover just the opening of the page object, which fixes it as the first member
  // without pinning its contents.
  EXPECT_EQ(json::to_text(to_json((*hits)[0])).substr(0, 9), "{\"page\":{");
}

TEST_F(SearchTest, SnippetWindow) {
  // The title "T", a line feed, 97 characters taken in turn from the case's,
  // " target ", and 150 more: "target" starts 100 characters into the folded
  // text, so the window is characters 60 to 219, however many bytes each
  // character takes.
  const struct Case {
    const char* id;
    std::vector<std::string> letters;
  } cases[] = {{"ascii", {"x"}},
               {"accented", {"\u00e9"}},
               {"mixed", {"a", "\u00e9", "b", "c"}},
               {"wide", {"\u0436", "x", "\u20ac", "\U0001F600", "y", "z", "w", "v", "u", "t"}}};
  for (const Case& c : cases) {
    // One element per character of the expected text, so that indexes count characters and not
    // bytes.
    std::vector<std::string> chars = {"T", " "};
    const auto letters = [&](std::size_t n) {
      // The letter is picked by the position in the whole text, which starts at 2: the "mixed"
      // case begins with "b", not "a".
      for (std::size_t i = 0; i < n; ++i) chars.push_back(c.letters[chars.size() % c.letters.size()]);
    };
    letters(97);
    for (char ch : std::string(" target ")) chars.emplace_back(1, ch);
    letters(150);
    std::string body;
    // Skips the title and the separator, which are not part of the body.
    for (std::size_t i = 2; i < chars.size(); ++i) body += chars[i];
    page(c.id, "T", "", {body});
    auto hits = search(*repo, "target", 5);
    ASSERT_TRUE(hits);
    // Pages of earlier cases stay in the repo and match too, so the hit is looked up by id. The
    // limit of 5 has room for all four.
    const auto hit = std::find_if(hits->begin(), hits->end(), [&](const PageHit& h) { return h.page.id == c.id; });
    ASSERT_NE(hit, hits->end()) << c.id;
    std::string want;
    for (std::size_t i = 60; i < 220; ++i) want += chars[i];
    EXPECT_EQ(hit->snippet, want) << c.id;
  }
}

TEST_F(SearchTest, OneLetterPrefixAfterPurgeAndRecreation) {
  page("s1", "Sunrise", "", {"quiet morning"});
  page("s2", "Notes", "", {"a short list of small things"});
  page("s3", "Other", "", {"nothing here"});
  page("s4", "Sea", "s3", {"sand and salt"});
  ASSERT_TRUE(delete_page_forever(*repo, "s2"));
  // A page made after a purge gets a fresh row; its full-text row follows it.
  page("s5", "Stones", "", {"smooth"});
  EXPECT_EQ(ids("s"), (Ids{"s5", "s4", "s1"}));  // all three have an "s" title word
  EXPECT_EQ(ids("sm"), Ids{"s5"});
  EXPECT_EQ(ids("q"), Ids{"s1"});
  EXPECT_EQ(ids("short"), Ids{});
  EXPECT_EQ(ids("s -sand"), (Ids{"s5", "s1"}));
  // Both "sand" and "salt" start with "sa", yet the page must come back once.
  auto hits = search(*repo, "sa", 5);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].page.id, "s4");
  EXPECT_EQ((*hits)[0].snippet, "Sea sand and salt");
  EXPECT_EQ((*hits)[0].path, Ids{"Other"});
}

TEST_F(SearchTest, MatchesFindTheirPagesWhateverTheIndexKnowsOfTheirRows) {
  page("k1", "Kestrel", "", {"first bird"});
  page("k2", "Kestrel two", "", {"second bird"});
  // The newest row is purged: the next page's row takes its rowid.
  ASSERT_TRUE(delete_page_forever(*repo, "k2"));
  page("k3", "Kestrel three", "", {"third bird"});
  EXPECT_EQ(ids("kestrel"), (Ids{"k3", "k1"}));
  EXPECT_EQ(ids("bird -third"), Ids{"k1"});
  // If the purged page's text had stayed under the reused rowid, k3 would wrongly turn up here.
  EXPECT_EQ(ids("kestrel second"), Ids{});

  // A row the index holds without its rowid is still found.
  store::PageRow k1 = *repo->page_index().row("k1");
  // Were the rowid already 0, clearing it below would change nothing and the check would prove
  // nothing.
  ASSERT_NE(k1.rowid, 0);
  EXPECT_EQ(repo->page_index().row_at(k1.rowid), repo->page_index().row("k1"));
  repo->page_index().remove_page("k1");
  k1.rowid = 0;
  repo->page_index().put_page(k1);
  EXPECT_EQ(ids("kestrel"), (Ids{"k3", "k1"}));
  auto hits = search(*repo, "first", 5);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].snippet, "Kestrel first bird");
}

TEST_F(SearchTest, Filters) {
  tag_def("t1", "Clients");
  tag_def("t2", "Work", "t1");
  tag_def("t3", "仕事");
  const json::Value att = json::Value(json::Object()
                                          .set("name", "a.ogg")
                                          .set("mime", "audio/ogg")
                                          .set("size", 3)
                                          .set("sha256", std::string(64, 'a')));
  page("p1", "One", "", {}, [&](Editor& e) {
    e.push_op(Path{"tag", "t2"}, json::Value(true));
    e.push_op(Path{"att", "x"}, att);
  });
  page("p2", "Two", "", {}, [&](Editor& e) {
    e.push_op(Path{"tag", "t3"}, json::Value(true));
    e.push_op(Path{"m", "reminder"}, json::Value(json::Object().set("at", std::int64_t{9}).set("done", false)));
  });
  page("p3", "Three", "", {}, [&](Editor& e) {
    // An empty object is enough to make the page count as a database for type:db.
    e.push_op(Path{"m", "db"}, json::Value(json::Object()));
  });
  EXPECT_EQ(ids("tag:work"), Ids{"p1"});
  EXPECT_EQ(ids("tag:clients/work"), Ids{"p1"});
  EXPECT_EQ(ids("tag:wor"), Ids{});
  EXPECT_EQ(ids("tag:仕事"), Ids{"p2"});
  EXPECT_EQ(ids("-tag:clients intitle:t"), (Ids{"p3", "p2"}));
  EXPECT_EQ(ids("has:audio"), Ids{"p1"});
  EXPECT_EQ(ids("has:file"), Ids{"p1"});
  EXPECT_EQ(ids("has:video intitle:one"), Ids{"p1"});
  EXPECT_EQ(ids("reminder:true"), Ids{"p2"});
  EXPECT_EQ(ids("reminder:false intitle:t"), (Ids{"p3"}));
  EXPECT_EQ(ids("type:db"), Ids{"p3"});
  EXPECT_EQ(ids("created:today intitle:one"), Ids{"p1"});
  EXPECT_EQ(ids("created:2020 intitle:one"), Ids{});

  // Tagged pages below others: those under a page in the trash are left
  // out, the others keep their ancestors' titles.
  const auto work = [](Editor& e) { e.push_op(Path{"tag", "t2"}, json::Value(true)); };
  page("bin", "Bin", "", {}, [](Editor& e) { e.push_op(Path{"m", "trashed"}, json::Value(std::int64_t{5})); });
  page("p4", "Four", "bin", {}, work);
  page("p5", "Five", "p2", {}, work);
  page("p6", "Six", "p5", {}, work);
  EXPECT_EQ(ids("tag:work"), (Ids{"p6", "p5", "p1"}));
  EXPECT_EQ(ids("tag:work in:five"), Ids{"p6"});
  auto hits = search(*repo, "tag:work", 1);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  // Ancestor titles run from the outermost page inwards.
  EXPECT_EQ((*hits)[0].path, (Ids{"Two", "Five"}));
}

TEST_F(SearchTest, NegatedWordsAndNestedTagFilters) {
  tag_def("c", "Clients");
  tag_def("w", "Work", "c");
  tag_def("h", "Home");
  const auto tagged = [](std::vector<std::string> tags) {
    // Captures the tags by copy, because the parameter is gone by the time `page` calls the
    // returned function.
    return [tags](Editor& e) {
      for (const std::string& t : tags) e.push_op(Path{"tag", t}, json::Value(true));
    };
  };
  page("n1", "Meeting notes", "", {"project kickoff"});            // the negated word in the title
  page("n2", "Project plan", "", {"the weekly meeting"}, tagged({"w", "h"}));  // ... in the body
  page("n3", "Project budget", "", {"numbers only"}, tagged({"h"}));
  page("n4", "Garden", "", {"meeting the neighbours"});
  page("n5", "Ideas", "", {"project ideas"}, tagged({"w"}));
  struct Case {
    const char* query;
    Ids expect;
  };
  // With a positive word, title hits lead, so n3 comes before the newer n5; with negated words
  // alone, only age counts and n5 comes first. Negated words match as prefixes too: "-meet" drops
  // "meeting".
  const std::vector<Case> cases = {
      {"project -meeting", {"n3", "n5"}},
      {"project -meet", {"n3", "n5"}},
      {"-meeting", {"n5", "n3"}},
      {"-meeting -budget", {"n5"}},
      {"project tag:clients", {"n2", "n5"}},
      {"project tag:clients/work", {"n2", "n5"}},
      {"project tag:work -tag:home", {"n5"}},
      {"project -tag:work", {"n3", "n1"}},
      {"tag:home", {"n3", "n2"}},
      {"tag:work -meeting", {"n5"}},
  };
  const auto check = [&](const char* when) {
    for (const Case& c : cases) EXPECT_EQ(ids(c.query), c.expect) << c.query << " " << when;
  };
  check("as loaded");
  // Rows the index holds without their rowid are left out all the same.
  for (const char* id : {"n1", "n2", "n4"}) {
    store::PageRow row = *repo->page_index().row(id);
    repo->page_index().remove_page(id);
    row.rowid = 0;
    repo->page_index().put_page(row);
  }
  check("without rowids");
}

// A filter on the titles above the hits, over a chain of pages: the pages
// above are looked at once for all the hits, in about the time the same
// pages side by side take.
TEST_F(SearchTest, TitleFiltersOverADeepChainCostAboutAsMuchAsOverPagesSideBySide) {
  constexpr int kPages = 5000;
  ASSERT_TRUE(repo->ensure_page_index());
  store::RepoIndex& index = repo->page_index();
  const std::string space = repo->personal_space();
  double ms[2];
  // The flag also indexes `ms`: 0 holds the flat time, 1 the chain's.
  for (const bool chain : {false, true}) {
    const auto id = [&](int i) { return std::string(chain ? "chain-" : "flat-") + std::to_string(i); };
    for (int i = 0; i < kPages; ++i) {
      store::PageRow r;
      r.id = id(i);
      r.space_id = space;
      r.parent = chain && i ? store::ParentRef::page(id(i - 1)) : store::ParentRef::space(space);
      r.parent_stamp = "1";
      r.sort_key = "a0";
      r.title = "Level " + std::to_string(i);
      r.updated_at = i;
      // Rows go straight into the index, without a document behind them.
      index.put_page(std::move(r));
    }
    double best = 1e18;
    for (int run = 0; run < 3; ++run) {
      const auto start = std::chrono::steady_clock::now();
      // No title matches, so no hit can fill the limit and end the work early.
      EXPECT_EQ(ids("in:nowhere"), Ids{});
      best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    ms[chain] = best;
    if (chain) {
      EXPECT_EQ(ids("in:level", 3), (Ids{id(kPages - 1), id(kPages - 2), id(kPages - 3)}));
      // Only the last page lies below "Level 4998"; that page is not within itself.
      EXPECT_EQ(ids("in:\"level 4998\"", 3), Ids{id(kPages - 1)});
    }
    // Leaves the next round with its own pages only.
    for (int i = 0; i < kPages; ++i) index.remove_page(id(i));
  }
  // If the flat run takes 10 ms, the chain must stay under 150. Walking up separately from each
  // page would take 5000 * 4999 / 2, about 12.5 million steps.
  EXPECT_LT(ms[1], 10 * ms[0] + 50) << ms[1] << " ms over the chain, " << ms[0] << " ms side by side";
}

}  // namespace search_test
}  // namespace plumwick::repo::testing
