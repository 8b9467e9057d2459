#include "engine/store/page_index.h"
#include "engine/store/live_pages.h"
#include "engine/store/page_rows.h"
#include "engine/store/text.h"
#include "engine/store/trash_check.h"

#include <chrono>
#include <random>

#include "crdt/json/json.h"
#include "engine/store/tests/fixture.h"

namespace plumwick::store {
namespace page_index_test {

using Ids = std::vector<std::string>;

PageRow page(std::string id, ParentRef parent, std::string sort = "a0", std::string space = "s1") {
  PageRow r;
  r.id = std::move(id);
  r.space_id = std::move(space);
  r.parent = std::move(parent);
  r.parent_stamp = "1";
  r.sort_key = std::move(sort);
  r.title = r.id;
  return r;
}
PageRow root(std::string id, std::string sort = "a0", std::string space = "s1") {
  std::string sp = space;
  return page(std::move(id), ParentRef::space(std::move(sp)), std::move(sort), std::move(space));
}
PageRow child(std::string id, std::string parent, std::string sort = "a0") {
  return page(std::move(id), ParentRef::page(std::move(parent)), std::move(sort));
}

class PageIndexTest : public ::testing::Test {
 protected:
  RepoIndex index;
  void put(PageRow r) { index.put_page(std::move(r)); }
  Ids roots(const std::string& space = "s1") { return index.children(ParentRef::space(space)); }
  Ids kids(const std::string& id) { return index.children(ParentRef::page(id)); }
};

TEST_F(PageIndexTest, MissingForeignAndSelfParentsShowAtTheRoot) {
  put(root("r"));
  put(child("orphan", "ghost", "a1"));
  put(child("self", "self", "a2"));
  put(root("other", "a0", "s2"));
  put(child("foreign", "other", "a3"));
  EXPECT_EQ(roots(), (Ids{"r", "orphan", "self", "foreign"}));
  EXPECT_TRUE(index.dangling().contains("ghost"));
  EXPECT_EQ(index.parent_of("foreign"), ParentRef::space("s1"));

  // The missing parent arrives: the waiting page moves under it.
  put(root("ghost", "a9"));
  EXPECT_FALSE(index.has_derived_maps());
  EXPECT_EQ(kids("ghost"), (Ids{"orphan"}));
  EXPECT_EQ(roots(), (Ids{"r", "self", "foreign", "ghost"}));
}

TEST_F(PageIndexTest, LoopsBreakAtTheGreatestStampThenId) {
  struct Case {
    std::string stamp_a, stamp_b, expect_root;
  };
  for (const Case& c : {Case{"5", "3", "a"}, Case{"3", "5", "b"}, Case{"4", "4", "b"}}) {
    RepoIndex ix;
    PageRow a = child("a", "b"), b = child("b", "a");
    a.parent_stamp = c.stamp_a;
    b.parent_stamp = c.stamp_b;
    ix.put_page(a);
    ix.put_page(b);
    std::string other = c.expect_root == "a" ? "b" : "a";
    EXPECT_EQ(ix.children(ParentRef::space("s1")), Ids{c.expect_root}) << c.stamp_a << " " << c.stamp_b;
    EXPECT_EQ(ix.children(ParentRef::page(c.expect_root)), Ids{other});
  }
}

TEST_F(PageIndexTest, SiblingsSortByKeyThenIdInUtf16Order) {
  put(root("b", "a0"));
  put(root("a", "a0"));
  put(root("lower", "a0b"));
  put(root("upper", "a0B"));
  // U+E000 sorts after U+1F600 in UTF-16 (a surrogate pair starts lower),
  // though its UTF-8 bytes are smaller.
  put(root("\xEE\x80\x80", "a5"));
  put(root("\xF0\x9F\x98\x80", "a5"));
  EXPECT_EQ(roots(), (Ids{"a", "b", "upper", "lower", "\xF0\x9F\x98\x80", "\xEE\x80\x80"}));
}

TEST_F(PageIndexTest, TrashAndTemplatesLeaveOnlyTheLiveLists) {
  put(root("p"));
  put(child("c1", "p", "a1"));
  put(child("c2", "p", "a2"));
  put(child("c3", "p", "a3"));
  EXPECT_EQ(kids("p").size(), 3u);
  PageRow t = *index.row("c2");
  t.trashed_at = 100;
  put(t);
  PageRow tpl = *index.row("c3");
  tpl.is_template = true;
  put(tpl);
  EXPECT_TRUE(index.has_children_maps());  // patched, not rebuilt
  EXPECT_EQ(kids("p"), Ids{"c1"});
  EXPECT_EQ(index.all_children(ParentRef::page("p")), (Ids{"c1", "c2", "c3"}));
  EXPECT_EQ(index.child_count(ParentRef::page("p")), 1u);

  // A title or snippet change moves nothing; a new sort key re-places.
  PageRow r = *index.row("c1");
  r.title = "nuevo";
  r.snippet = "texto";
  put(r);
  EXPECT_EQ(index.all_children(ParentRef::page("p")), (Ids{"c1", "c2", "c3"}));
  r.sort_key = "a9";
  put(r);
  EXPECT_EQ(index.all_children(ParentRef::page("p")), (Ids{"c2", "c3", "c1"}));
  EXPECT_TRUE(index.has_children_maps());
}

TEST_F(PageIndexTest, StructuralChangesDropTheDerivedMaps) {
  put(root("p"));
  put(child("c", "p"));
  put(child("g", "c"));
  EXPECT_EQ(kids("c"), Ids{"g"});

  // Making p a child of its own grandchild would close a loop.
  PageRow p = *index.row("p");
  p.parent = ParentRef::page("g");
  p.parent_stamp = "9";
  put(p);
  EXPECT_FALSE(index.has_derived_maps());
  EXPECT_EQ(roots(), Ids{"p"});  // greatest stamp goes to the root
  EXPECT_EQ(kids("g"), Ids{});

  // Moving to another space.
  PageRow g = *index.row("g");
  g.space_id = "s2";
  put(g);
  EXPECT_FALSE(index.has_derived_maps());
  EXPECT_EQ(roots("s2"), Ids{"g"});

  // Removing a leaf is patched; removing a parent is not.
  index.all_children(ParentRef::page("p"));
  index.remove_page("g");
  EXPECT_TRUE(index.has_derived_maps());
  put(child("c2", "c"));
  index.remove_page("c");
  EXPECT_FALSE(index.has_derived_maps());
  EXPECT_EQ(roots(), (Ids{"c2", "p"}));
  EXPECT_TRUE(index.dangling().contains("c"));
}

TEST_F(PageIndexTest, LongSnippetsAreCutWhenPut) {
  std::string two_byte = "\xC3\xA9";  // é
  PageRow r = root("p");
  r.snippet.clear();
  for (int i = 0; i < 300; ++i) r.snippet += two_byte;  // 600 bytes
  put(r);
  EXPECT_EQ(index.row("p")->snippet.size(), 600u);
  r.snippet += "x";  // 601 bytes
  put(r);
  EXPECT_EQ(index.row("p")->snippet.size(), 600u);
  EXPECT_EQ(index.row("p")->snippet.back(), '\xA9');
  r.snippet = std::string(601, 'x');
  put(r);
  EXPECT_EQ(index.row("p")->snippet, std::string(300, 'x'));
}

TEST_F(PageIndexTest, RowsAreFoundByRowidAsTheyComeAndGo) {
  const auto at = [&](std::int64_t rowid) -> std::string {
    const PageRow* r = index.row_at(rowid);
    return r ? r->id : "-";
  };
  const auto put_at = [&](std::string id, std::int64_t rowid, std::string title = {}) {
    PageRow r = root(std::move(id));
    r.rowid = rowid;
    if (!title.empty()) r.title = std::move(title);
    put(std::move(r));
  };
  put_at("a", 1);
  put_at("b", 2);
  put_at("far", std::int64_t{1} << 40);
  put_at("far2", 70'000);  // past the table while few rows are held
  EXPECT_EQ((Ids{at(1), at(2), at(std::int64_t{1} << 40), at(70'000), at(3), at(0), at(-1)}),
            (Ids{"a", "b", "far", "far2", "-", "-", "-"}));

  put_at("a", 0, "A again");  // a row put without its rowid keeps it
  EXPECT_EQ(index.row_at(1)->title, "A again");
  put_at("b", 5);  // the row moved: its old rowid is forgotten
  EXPECT_EQ(at(2) + at(5), "-b");
  put_at("c", 5);  // another row took b's rowid: b leaving does not drop it
  index.remove_page("b");
  EXPECT_EQ(at(5), "c");

  // The table grows past far2's rowid: it is still found, and forgotten
  // when it leaves.
  for (std::int64_t i = 10; i < 3'000; ++i) put_at("n" + std::to_string(i), i);
  put_at("top", 71'000);
  EXPECT_EQ(at(70'000) + at(71'000) + at(2'999), "far2topn2999");
  index.remove_page("far2");
  index.remove_page("far");
  EXPECT_EQ(at(70'000) + at(std::int64_t{1} << 40), "--");
  index.clear();
  EXPECT_EQ(at(1) + at(71'000), "--");
}

TEST(IconColumn, ReadsEmojiThenAttachment) {
  struct Case {
    std::optional<std::string> column;
    std::optional<Icon> icon;
  };
  for (const Case& c : {
           Case{R"({"emoji":"🌱"})", Icon::emoji("🌱")},
           Case{R"({"att":"a1"})", Icon::attachment("a1")},
           Case{R"({"emoji":"x","att":"a1"})", Icon::emoji("x")},
           Case{R"({"emoji":5})", std::nullopt},
           Case{R"({"emoji":5,"att":"a2"})", Icon::attachment("a2")},
           Case{R"(["emoji"])", std::nullopt},
           Case{"not json", std::nullopt},
           Case{std::nullopt, std::nullopt},
       }) {
    EXPECT_EQ(parse_icon(c.column), c.icon) << c.column.value_or("NULL");
  }
  EXPECT_EQ(icon_to_json_text(Icon::attachment("a\"1")), R"({"att":"a\"1"})");
  EXPECT_EQ(parse_icon(icon_to_json_text(Icon::emoji("🌱"))), Icon::emoji("🌱"));
}

// Patching in place must give the same lists as building from scratch, over
// any sequence of puts and removes.
TEST(PageIndexPatching, MatchesAFullRebuild) {
  std::mt19937 rng(12345);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  RepoIndex patched;
  for (int step = 0; step < 3000; ++step) {
    std::string id = "p" + std::to_string(pick(40));
    if (pick(10) == 0) {
      patched.remove_page(id);
    } else {
      std::string space = pick(8) == 0 ? "s2" : "s1";
      ParentRef parent = ParentRef::space(space);
      int k = pick(4);
      if (k == 1) parent = ParentRef::page("p" + std::to_string(pick(45)));
      if (k == 2) parent = ParentRef::db("p" + std::to_string(pick(45)));
      PageRow r = page(id, parent, "a" + std::to_string(pick(5)), space);
      r.parent_stamp = std::to_string(pick(100));
      if (pick(6) == 0) r.trashed_at = step;
      r.is_template = pick(9) == 0;
      r.updated_at = pick(12);  // many equal times
      patched.put_page(r);
    }
    if (step % 7 == 0) {  // rebuild the maps often, so that most steps patch them
      patched.children(ParentRef::space("s1"));
      patched.all_children(ParentRef::space("s1"));
    }
    if (step == 0) patched.update_order();  // kept from here on
    if (step % 50 != 0) continue;
    RepoIndex fresh;
    for (const auto& [pid, row] : patched.pages()) fresh.put_page(row);
    for (const auto& [pid, row] : patched.pages()) {
      for (ParentRef key : {ParentRef::page(pid), ParentRef::db(pid), ParentRef::space(row.space_id)}) {
        ASSERT_EQ(patched.all_children(key), fresh.all_children(key)) << "step " << step << " " << key.id;
        ASSERT_EQ(patched.children(key), fresh.children(key)) << "step " << step << " " << key.id;
      }
      ASSERT_EQ(patched.parent_of(pid), fresh.parent_of(pid)) << "step " << step << " " << pid;
    }
    // The update order kept since the first step, against one built now and
    // against a plain sort of the rows.
    std::vector<std::pair<std::int64_t, std::string>> sorted;
    for (const auto& [pid, row] : patched.pages()) sorted.emplace_back(-row.updated_at, pid);
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::pair<std::int64_t, std::string>> kept, built;
    for (const UpdateKey& k : patched.update_order()) kept.emplace_back(-k.updated_at, std::string(k.id));
    for (const UpdateKey& k : fresh.update_order()) built.emplace_back(-k.updated_at, std::string(k.id));
    ASSERT_EQ(kept, sorted) << "step " << step;
    ASSERT_EQ(built, sorted) << "step " << step;
    const auto summary_ids = [](const std::vector<PageSummary>& list) {
      Ids out;
      for (const PageSummary& s : list) out.push_back(s.id);
      return out;
    };
    ASSERT_EQ(summary_ids(recently_updated(patched, 10)), summary_ids(recently_updated(fresh, 10))) << "step " << step;
  }
}

// ---- loading ----

class PageIndexLoadTest : public testing::StoreTest {};

TEST_F(PageIndexLoadTest, LoadsReadableRowsAndSkipsTheRest) {
  std::string long_snippet(400, 'z');
  sql("INSERT INTO page(id, space_id, parent_kind, parent_id, parent_stamp, sort_key, title, icon, trashed_at, "
      "created_at, created_by, updated_at, is_db, is_template, reminder_at, reminder_done, snippet, has_open_task, "
      "thumb_att) VALUES "
      "('p1', 's', 'space', 's', '', 'a0', 'Uno', '{\"emoji\":\"x\"}', NULL, 1, 'u', 2, 1, 0, 30, 0, '" +
      long_snippet + "', 1, 't1'),"
      "('p2', 's', 'page', 'p1', '', 'a0', 'Dos', NULL, 5, 1, NULL, 3, 0, 1, NULL, 7, '', 0, NULL),"
      "('p3', 's', 'weird', 'p1', '', 'a1', 'Tres', 'bad', NULL, 1, NULL, 3, 0, 0, NULL, 0, '', 0, NULL),"
      "('bad', 's', 'space', 's', '', 'a2', 'Mal', NULL, NULL, 'not a number', NULL, 3, 0, 0, NULL, 0, '', 0, "
      "NULL)");
  RepoIndex ix;
  ASSERT_TRUE(ix.load(db()));
  EXPECT_EQ(ix.pages().size(), 3u);
  const PageRow* p1 = ix.row("p1");
  ASSERT_TRUE(p1);
  EXPECT_EQ(p1->icon, Icon::emoji("x"));
  EXPECT_EQ(p1->snippet.size(), 300u);
  EXPECT_TRUE(p1->is_db && p1->has_open_task);
  EXPECT_EQ(p1->reminder_at, 30);
  EXPECT_EQ(p1->thumb_att, "t1");
  EXPECT_EQ(ix.row_at(p1->rowid), p1);
  const PageRow* p2 = ix.row("p2");
  EXPECT_EQ(p2->trashed_at, 5);
  EXPECT_TRUE(p2->is_template && p2->reminder_done);
  EXPECT_EQ(ix.row("p3")->parent, ParentRef::space("p1"));
  EXPECT_EQ(ix.row("p3")->icon, std::nullopt);
  EXPECT_EQ(ix.children(ParentRef::space("s")), (Ids{"p1", "p3"}));
}

// A page row keeps its snippet's head plain and the rest deflated: the
// snippet reads back whole (split on a character boundary), the index loads
// the head, and a row written whole before the split still reads whole.
TEST_F(PageIndexLoadTest, SnippetReadsBackWholeWhileTheIndexLoadsItsHead) {
  std::string snippet;
  for (int i = 0; snippet.size() < 2500; ++i) snippet += "señal " + std::to_string(i % 37) + " ";
  PageRow row = write_page("p1", snippet);
  ASSERT_NE(row.rowid, 0);
  EXPECT_EQ(page_snippet(db(), row), snippet);
  EXPECT_EQ(text("SELECT snippet FROM page WHERE id = 'p1'"), std::string(prefix_chars(snippet, kSnippetHeadChars)));
  EXPECT_EQ(text("SELECT typeof(snippet_rest) FROM page WHERE id = 'p1'"), "blob");
  RepoIndex ix;
  ASSERT_TRUE(ix.load(db()));
  EXPECT_EQ(ix.row("p1")->snippet, prefix_chars(snippet, 300));

  row.snippet = "corto";
  ASSERT_TRUE(write_page_row(db(), row, std::nullopt));
  EXPECT_EQ(page_snippet(db(), row), "corto");
  EXPECT_EQ(text("SELECT typeof(snippet_rest) FROM page WHERE id = 'p1'"), "null");

  ASSERT_TRUE(db().run("UPDATE page SET snippet = ?1, snippet_rest = NULL WHERE id = 'p1'", snippet));
  EXPECT_EQ(page_snippet(db(), row), snippet);
  row.rowid = 0;
  EXPECT_EQ(page_snippet(db(), row), snippet);
}

TEST_F(PageIndexLoadTest, TheLoadedUpdateOrderIsKeptAsRowsChange) {
  sql("INSERT INTO page(id, space_id, parent_kind, parent_id, parent_stamp, sort_key, title, created_at, updated_at) "
      "VALUES ('b', 's', 'space', 's', '', 'a0', 'B', 1, 5), ('a', 's', 'space', 's', '', 'a1', 'A', 1, 5), "
      "('c', 's', 'space', 's', '', 'a2', 'C', 1, 9), ('d', 's', 'space', 's', '', 'a3', 'D', 1, 1)");
  RepoIndex ix;
  ASSERT_TRUE(ix.load(db()));
  const auto order = [&] {
    std::vector<std::pair<std::int64_t, std::string>> out;
    for (const UpdateKey& k : ix.update_order()) out.emplace_back(k.updated_at, std::string(k.id));
    return out;
  };
  using Order = std::vector<std::pair<std::int64_t, std::string>>;
  EXPECT_EQ(order(), (Order{{9, "c"}, {5, "a"}, {5, "b"}, {1, "d"}}));
  PageRow d = *ix.row("d");
  d.updated_at = 9;
  ix.put_page(d);
  ix.remove_page("a");
  EXPECT_EQ(order(), (Order{{9, "c"}, {9, "d"}, {5, "b"}}));
  Ids recent;
  for (const PageSummary& s : recently_updated(ix, 2)) recent.push_back(s.id);
  EXPECT_EQ(recent, (Ids{"c", "d"}));
}

// A workspace whose tree needs every repair, loaded from its rows: the first
// listing after the load, every later one, one after the rows changed and one
// of an index filled in another order all show the same tree.
TEST_F(PageIndexLoadTest, ListingsOfARepairedTreeMatchFromTheFirstOn) {
  // (id, space, parent kind, parent id, stamp, sort key, trashed, template)
  sql("INSERT INTO page(id, space_id, parent_kind, parent_id, parent_stamp, sort_key, title, trashed_at, is_template, "
      "is_db, created_at, updated_at) VALUES "
      "('a', 's1', 'space', 's1', '', 'a0', 'A', NULL, 0, 0, 1, 1),"
      "('a1', 's1', 'page', 'a', '', 'a1', 'A1', NULL, 0, 0, 1, 1),"
      "('a2', 's1', 'page', 'a', '', 'a0', 'A2', NULL, 0, 0, 1, 1),"
      "('at', 's1', 'page', 'a', '', 'a0', 'AT', 7, 0, 0, 1, 1),"
      "('ap', 's1', 'page', 'a', '', 'a0', 'AP', NULL, 1, 0, 1, 1),"
      "('d', 's1', 'space', 's1', '', 'a0', 'D', NULL, 0, 1, 1, 1),"
      "('drow', 's1', 'db', 'd', '', 'a0', 'Row', NULL, 0, 0, 1, 1),"
      "('orphan', 's1', 'page', 'ghost', '', 'a0', 'O', NULL, 0, 0, 1, 1),"
      "('self', 's1', 'page', 'self', '', 'a0', 'S', NULL, 0, 0, 1, 1),"
      "('foreign', 's1', 'page', 'x', '', 'a0', 'F', NULL, 0, 0, 1, 1),"
      "('weird', 's1', 'weird', 'a', '', 'Zz', 'W', NULL, 0, 0, 1, 1),"
      "('l1', 's1', 'page', 'l2', '5', 'a0', 'L1', NULL, 0, 0, 1, 1),"
      "('l2', 's1', 'page', 'l1', '3', 'a0', 'L2', NULL, 0, 0, 1, 1),"
      "('m1', 's1', 'page', 'm2', '4', 'a0', 'M1', NULL, 0, 0, 1, 1),"
      "('m2', 's1', 'page', 'm3', '4', 'a0', 'M2', NULL, 0, 0, 1, 1),"
      "('m3', 's1', 'page', 'm1', '4', 'a0', 'M3', NULL, 0, 0, 1, 1),"
      "('m0', 's1', 'page', 'm1', '9', 'a0', 'M0', NULL, 0, 0, 1, 1),"
      "('tr', 's1', 'space', 's1', '', 'a0', 'TR', 3, 0, 0, 1, 1),"
      "('tr1', 's1', 'page', 'tr', '', 'a0', 'TR1', NULL, 0, 0, 1, 1),"
      "('x', 's2', 'space', 's2', '', 'a0', 'X', NULL, 0, 0, 1, 1),"
      "('y', 's2', 'page', 'x', '', 'a0', 'Y', NULL, 0, 0, 1, 1),"
      "('z', 's2', 'page', 'a', '', 'a0', 'Z', NULL, 0, 0, 1, 1)");
  // Every parent's live children with their live counts (pages and rows, as
  // the sidebar shows them), then all children, walked down from both roots.
  const auto listing = [](RepoIndex& ix) {
    std::vector<std::string> out;
    std::vector<ParentRef> todo{ParentRef::space("s1"), ParentRef::space("s2")};
    while (!todo.empty()) {
      const ParentRef at = todo.back();
      todo.pop_back();
      std::string line = at.id + ":";
      for (const std::string& id : ix.children(at))
        line += " " + id + "(" +
                std::to_string(ix.child_count(ParentRef::page(id)) + ix.child_count(ParentRef::db(id))) + ")";
      line += " |";
      for (const std::string& id : ix.all_children(at)) {
        line += " " + id;
        todo.push_back(ParentRef::page(id));
        todo.push_back(ParentRef::db(id));
      }
      if (!line.ends_with(": |")) out.push_back(line);
    }
    return out;
  };
  const std::vector<std::string> expected{
      "s2: x(1) z(0) | x z",
      "x: y(0) | y",
      "s1: weird(0) a(2) d(1) foreign(0) l1(1) m3(1) orphan(0) self(0) | weird a d foreign l1 m3 orphan self tr",
      "tr: tr1(0) | tr1",
      "m3: m2(1) | m2",
      "m2: m1(1) | m1",
      "m1: m0(0) | m0",
      "l1: l2(0) | l2",
      "d: drow(0) | drow",
      "a: a2(0) a1(0) | a2 ap at a1",
  };
  RepoIndex ix;
  ASSERT_TRUE(ix.load(db()));
  EXPECT_EQ(listing(ix), expected);
  EXPECT_TRUE(ix.dangling().contains("ghost"));
  EXPECT_EQ(ix.parent_of("m3"), ParentRef::space("s1"));
  EXPECT_EQ(ix.parent_of("weird"), ParentRef::space("s1"));
  EXPECT_EQ(listing(ix), expected);

  // Put again as they are, in reverse order into a new index, and loaded
  // after the children were asked for: the same tree.
  RepoIndex filled;
  std::vector<const PageRow*> rows;
  for (const auto& [id, row] : ix.pages()) rows.push_back(&row);
  std::sort(rows.begin(), rows.end(), [](const PageRow* a, const PageRow* b) { return a->id > b->id; });
  for (const PageRow* row : rows) filled.put_page(*row);
  EXPECT_EQ(listing(filled), expected);
  for (const PageRow* row : rows) ix.put_page(*row);
  EXPECT_EQ(listing(ix), expected);

  // A changed row patched in, against the rows loaded again.
  PageRow moved = *ix.row("a2");
  moved.parent = ParentRef::page("m0");
  moved.parent_stamp = "8";
  ix.put_page(moved);
  ix.remove_page("self");
  sql("UPDATE page SET parent_id = 'm0', parent_stamp = '8' WHERE id = 'a2'");
  sql("DELETE FROM page WHERE id = 'self'");
  RepoIndex reloaded;
  ASSERT_TRUE(reloaded.load(db()));
  const std::vector<std::string> now = listing(reloaded);
  EXPECT_EQ(listing(ix), now);
  EXPECT_EQ(now.back(), "a: a1(0) | ap at a1");
}

// The load reads the tree; the other columns come when a row is asked for:
// one row's, or every row's once all or many are. Either way a row reads as a
// load of every column would give it, a row put since the load keeps what
// was put, and a row whose other columns do not read leaves the index.
TEST_F(PageIndexLoadTest, OtherColumnsAreReadWhenARowIsAskedFor) {
  sql("INSERT INTO page(id, space_id, parent_kind, parent_id, parent_stamp, sort_key, title, icon, created_at, "
      "created_by, updated_at, updated_by, is_db, reminder_at, snippet, has_open_task, has_image, thumb_att) VALUES "
      "('p1', 's', 'space', 's', '', 'a0', 'Uno', '{\"emoji\":\"x\"}', 1, 'u1', 40, 'u2', 1, 30, 'texto', 1, 1, 't1'),"
      "('p2', 's', 'page', 'p1', '', 'a0', 'Dos', NULL, 2, NULL, 20, NULL, 0, NULL, '', 0, 0, NULL),"
      "('p3', 's', 'space', 's', '', 'a1', 'Tres', NULL, 3, NULL, 30, NULL, 0, NULL, '', 0, 0, NULL),"
      "('bad', 's', 'space', 's', '', 'a2', 'Mal', NULL, 'no', NULL, 10, NULL, 0, NULL, '', 0, 0, NULL),"
      "('bad2', 's', 'page', 'p3', '', 'a0', 'Mal', NULL, 4, NULL, 50, NULL, 'no', NULL, '', 0, 0, NULL)");
  const auto expect_p1 = [](const PageRow* p1) {
    ASSERT_TRUE(p1);
    EXPECT_TRUE(p1->complete);
    EXPECT_EQ(p1->title, "Uno");
    EXPECT_EQ(p1->icon, Icon::emoji("x"));
    EXPECT_EQ(p1->created_by, "u1");
    EXPECT_EQ(p1->updated_by, "u2");
    EXPECT_EQ(p1->snippet, "texto");
    EXPECT_EQ(p1->reminder_at, 30);
    EXPECT_EQ(p1->thumb_att, "t1");
    EXPECT_TRUE(p1->is_db && p1->has_open_task && p1->has_image && !p1->has_done_task);
    EXPECT_EQ(std::pair(p1->created_at, p1->updated_at), std::pair(std::int64_t{1}, std::int64_t{40}));
  };

  // One row at a time: the listing's summaries, then a row by its rowid.
  RepoIndex ix;
  ASSERT_TRUE(ix.load(db()));
  EXPECT_FALSE(ix.rows_complete());
  EXPECT_FALSE(ix.tree_row("p3")->complete);
  ASSERT_TRUE(ix.summary("p1"));
  EXPECT_EQ(ix.summary("p1")->title, "Uno");
  EXPECT_EQ(ix.summary("p1")->icon, "x");
  expect_p1(ix.tree_row("p1"));
  EXPECT_FALSE(ix.tree_row("p2")->complete);
  EXPECT_EQ(ix.row_at(ix.tree_row("p2")->rowid)->title, "Dos");
  // A row put since the load is not read over.
  PageRow p3 = *ix.tree_row("p3");
  p3.title = "Tres nuevo";
  p3.updated_at = 99;
  p3.complete = true;
  ix.put_page(p3);
  // Unreadable: left out when asked for, alone or with every row.
  EXPECT_EQ(ix.row("bad"), nullptr);
  EXPECT_EQ(ix.children(ParentRef::space("s")), (Ids{"p1", "p3"}));
  EXPECT_EQ(ix.pages().size(), 3u);
  EXPECT_TRUE(ix.rows_complete());
  EXPECT_EQ(ix.children(ParentRef::page("p3")), Ids{});
  EXPECT_EQ(ix.row("p3")->title, "Tres nuevo");

  // The most recently updated pages come from the tree columns: only the
  // rows listed are read, and one that does not read is passed over.
  RepoIndex all;
  ASSERT_TRUE(all.load(db()));
  Ids recent;
  for (const PageSummary& s : recently_updated(all, 2)) recent.push_back(s.id);
  EXPECT_EQ(recent, (Ids{"p1", "p3"}));
  EXPECT_FALSE(all.rows_complete());
  EXPECT_EQ(all.tree_row("bad2"), nullptr);
  expect_p1(all.tree_row("p1"));
  std::vector<std::pair<std::int64_t, std::string>> order;
  for (const UpdateKey& k : all.update_order()) order.emplace_back(k.updated_at, std::string(k.id));
  EXPECT_EQ(order, (std::vector<std::pair<std::int64_t, std::string>>{{40, "p1"}, {30, "p3"}, {20, "p2"}, {10, "bad"}}));
  // Every row at once gives the same rows, and leaves out the one that does
  // not read.
  EXPECT_EQ(all.pages().size(), 3u);
  order.clear();
  for (const UpdateKey& k : all.update_order()) order.emplace_back(k.updated_at, std::string(k.id));
  EXPECT_EQ(order, (std::vector<std::pair<std::int64_t, std::string>>{{40, "p1"}, {30, "p3"}, {20, "p2"}}));
  expect_p1(all.tree_row("p1"));

  // So do the pages with an open reminder: only their rows are read.
  // However many they are.
  RepoIndex reminded;
  sql("UPDATE page SET reminder_at = 5, reminder_done = 1 WHERE id = 'p3'");
  std::string reminders;
  for (int i = 0; i < 300; ++i)
    reminders += std::string(reminders.empty() ? "" : ",") + "('r" + std::to_string(1000 + i) +
                 "', 's', 'space', 's', '', 'a0', 'R', 1, 1, " + std::to_string(1000 + i) + ")";
  sql("INSERT INTO page(id, space_id, parent_kind, parent_id, parent_stamp, sort_key, title, created_at, updated_at, "
      "reminder_at) VALUES " + reminders);
  ASSERT_TRUE(reminded.load(db()));
  Ids due;
  for (const PageSummary& s : reminder_pages(reminded)) due.push_back(s.id);
  ASSERT_EQ(due.size(), 301u);
  EXPECT_EQ(due.front(), "p1");
  EXPECT_EQ(due.back(), "r1299");
  EXPECT_FALSE(reminded.rows_complete());
  EXPECT_FALSE(reminded.tree_row("p2")->complete);
  EXPECT_FALSE(reminded.tree_row("p3")->complete);
  EXPECT_EQ(reminded.tree_row("p3")->reminder_at, 5);
  EXPECT_TRUE(reminded.tree_row("p3")->reminder_done);

  // Past a few rows asked for one by one, the rest come in one pass.
  sql("DELETE FROM page WHERE id LIKE 'bad%' OR id LIKE 'r1%'");
  std::string values;
  for (int i = 0; i < 600; ++i)
    values += std::string(values.empty() ? "" : ",") + "('n" + std::to_string(i) + "', 's', 'space', 's', '', 'a0', 'N" +
              std::to_string(i) + "', 1, 1)";
  sql("INSERT INTO page(id, space_id, parent_kind, parent_id, parent_stamp, sort_key, title, created_at, updated_at) "
      "VALUES " + values);
  RepoIndex many;
  ASSERT_TRUE(many.load(db()));
  for (int i = 0; i < 600 && !many.rows_complete(); ++i)
    ASSERT_EQ(many.row("n" + std::to_string(i))->title, "N" + std::to_string(i));
  EXPECT_TRUE(many.rows_complete());
  EXPECT_EQ(many.tree_row("n599")->title, "N599");
  expect_p1(many.tree_row("p1"));
}

// ---- queries ----

class PageQueryTest : public PageIndexTest {
 protected:
  void SetUp() override {
    // s1: top > mid > leaf; top also a database with rows r1, r2 and a
    // sub-page; trashed > under; tpl is a template.
    put(root("top", "a0"));
    put(child("mid", "top", "a1"));
    put(child("leaf", "mid"));
    put(page("r2", ParentRef::db("top"), "a2"));
    put(page("r1", ParentRef::db("top"), "a1"));
    PageRow t = root("trashed", "a1");
    t.trashed_at = 9;
    put(t);
    put(child("under", "trashed"));
    put(child("deep", "under"));
    PageRow tpl = root("tpl", "a2");
    tpl.is_template = true;
    put(tpl);
  }
};

TEST_F(PageQueryTest, AncestorsTrashAndContainment) {
  EXPECT_EQ(index.ancestors("leaf"), (Ids{"top", "mid"}));
  EXPECT_EQ(index.ancestors("top"), Ids{});
  EXPECT_EQ(index.ancestors("nope"), Ids{});
  EXPECT_TRUE(index.in_trash("deep"));
  EXPECT_TRUE(index.in_trash("trashed"));
  EXPECT_FALSE(index.in_trash("leaf"));
  EXPECT_FALSE(index.in_trash("nope"));
  EXPECT_TRUE(index.is_within("leaf", "leaf"));
  EXPECT_TRUE(index.is_within("leaf", "top"));
  EXPECT_FALSE(index.is_within("top", "leaf"));
  EXPECT_EQ(parent_page(index, "r1"), "top");
  EXPECT_EQ(parent_page(index, "top"), std::nullopt);
}

TEST_F(PageQueryTest, PagesInTrashAreThoseInTrashAnswersFor) {
  // Besides the fixture's tree: a database in the trash with a row and the
  // row's sub-page, a page in the trash under one in the trash, a page whose
  // parent is missing, and two pages that name each other as parent.
  PageRow db = root("db", "a3");
  db.trashed_at = 4;
  put(db);
  put(page("row", ParentRef::db("db")));
  put(child("row-sub", "row"));
  PageRow again = child("again", "deep");
  again.trashed_at = 11;
  put(again);
  put(child("below-again", "again"));
  put(child("orphan", "missing"));
  put(child("loop-a", "loop-b"));
  put(child("loop-b", "loop-a"));
  // Kept across the changes below: what it learnt must not outlive them.
  TrashCheck trash_check(index);
  const auto check = [&](std::size_t expected) {
    const std::unordered_set<std::string_view> trash = index.pages_in_trash();
    std::size_t in = 0;
    for (const auto& [id, row] : index.pages()) {
      EXPECT_EQ(trash.contains(id), index.in_trash(id)) << id;
      EXPECT_EQ(trash_check(id), index.in_trash(id)) << id;
      in += index.in_trash(id) ? 1 : 0;
      // The live summary is the summary of exactly the pages neither in the
      // trash nor templates.
      const std::optional<PageSummary> live = live_summary(index, id);
      EXPECT_EQ(live.has_value(), !row.is_template && !index.in_trash(id)) << id;
      if (live) {
        EXPECT_EQ(json::to_text(to_json(*live)), json::to_text(to_json(*index.summary(id)))) << id;
      }
    }
    EXPECT_FALSE(live_summary(index, "nope").has_value());
    EXPECT_FALSE(trash_check("nope"));
    EXPECT_EQ(in, expected);
    EXPECT_EQ(trash.size(), in);
  };
  check(8);
  // Taken out of the trash, and purged from it: neither is walked from again.
  db.trashed_at.reset();
  put(db);
  index.remove_page("again");
  check(3);
  // And put back into the trash.
  db.trashed_at = 12;
  put(db);
  check(6);
}

TEST_F(PageQueryTest, AppendSortKeyFollowsTheLastLiveChild) {
  EXPECT_EQ(append_sort_key(index, ParentRef::page("leaf")), "a0");  // no children
  EXPECT_EQ(append_sort_key(index, ParentRef::page("top")), "a2");   // after mid's "a1"
  PageRow bad = *index.row("mid");
  bad.sort_key = "";
  put(bad);
  EXPECT_EQ(append_sort_key(index, ParentRef::page("top")), "a0");
  bad.sort_key = "not a key!";
  put(bad);
  EXPECT_EQ(append_sort_key(index, ParentRef::page("top")), "a0");
  EXPECT_EQ(valid_sort_key(index, "mid"), std::nullopt);
  EXPECT_EQ(valid_sort_key(index, "r1"), "a1");
}

TEST_F(PageQueryTest, SubtreeListsRowsBeforeSubPages) {
  EXPECT_EQ(index.subtree("top"), (Ids{"top", "r1", "r2", "mid", "leaf"}));
  EXPECT_EQ(index.subtree("trashed"), (Ids{"trashed", "under", "deep"}));
  EXPECT_EQ(index.subtree("nope"), Ids{});
}

TEST_F(PageQueryTest, SummaryUsesTheEffectiveParent) {
  PageRow r = child("lost", "ghost");
  r.snippet = std::string(300, 'y');
  r.icon = Icon::attachment("img");
  put(r);
  auto s = index.summary("lost");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->parent_kind, "space");
  EXPECT_EQ(s->parent_id, "s1");
  EXPECT_EQ(s->snippet.size(), 160u);
  EXPECT_EQ(s->icon, std::nullopt);
  EXPECT_EQ(s->icon_att, "img");
  EXPECT_EQ(index.summary("nope"), std::nullopt);
  EXPECT_EQ(json::to_text(to_json(*index.summary("r1"))),
            R"({"id":"r1","spaceId":"s1","parentKind":"db","parentId":"top","title":"r1","icon":null,)"
            R"("iconAtt":null,"sortKey":"a1","createdAt":0,"updatedAt":0,"updatedBy":null,"trashedAt":null,)"
            R"("isDb":false,"snippet":"","reminderAt":null,"reminderDone":false,"hasOpenTask":false,"thumbAtt":null})");
}

TEST_F(PageQueryTest, RecentRemindersAndFavouritesLeaveOutTrashAndTemplates) {
  auto set = [&](const std::string& id, std::int64_t updated, std::optional<std::int64_t> reminder, bool done) {
    PageRow r = *index.row(id);
    r.updated_at = updated;
    r.reminder_at = reminder;
    r.reminder_done = done;
    put(r);
  };
  set("leaf", 50, 300, false);
  set("mid", 50, 100, false);
  set("top", 70, 200, true);
  set("deep", 99, 50, false);  // in the trash
  set("tpl", 99, 10, false);   // a template
  auto ids = [](const std::vector<PageSummary>& list) {
    Ids out;
    for (const auto& s : list) out.push_back(s.id);
    return out;
  };
  EXPECT_EQ(ids(recently_updated(index, 3)), (Ids{"top", "leaf", "mid"}));
  EXPECT_EQ(ids(recently_updated(index, 0)), Ids{});
  EXPECT_EQ(ids(reminder_pages(index)), (Ids{"mid", "leaf"}));
  EXPECT_EQ(ids(favorite_pages(index, {"leaf", "deep", "unknown", "top"})), (Ids{"leaf", "top"}));
}

// A chain of pages far deeper than any editor makes (from sync, or built by
// moves), database rows among them, each with a reminder: every query walks
// it to its end, in time that grows with the chain, and a
// page put below the last one is placed without walking up the chain (the
// chain is put either before the tree is first read or after).
TEST(PageIndexDeep, QueriesReachTheEndOfADeepChain) {
  constexpr std::size_t kDepth = 20'000;
  const auto id = [](std::size_t i) { return "p" + std::to_string(i); };
  for (const bool tree_first : {false, true}) {
    RepoIndex index;
    PageRow top = root(id(0));
    top.trashed_at = 7;
    index.put_page(top);
    if (tree_first) {
      ASSERT_EQ(index.all_children(ParentRef::space("s1")), Ids{id(0)});
    }
    top.reminder_at = 1;
    index.put_page(top);
    for (std::size_t i = 1; i < kDepth; ++i) {
      PageRow r = page(id(i), i % 3 ? ParentRef::page(id(i - 1)) : ParentRef::db(id(i - 1)));
      r.reminder_at = static_cast<std::int64_t>(i);
      index.put_page(std::move(r));
    }
    EXPECT_EQ(index.has_children_maps(), tree_first);
    const std::string last = id(kDepth - 1);

    const Ids up = index.ancestors(last);
    ASSERT_EQ(up.size(), kDepth - 1) << tree_first;
    EXPECT_EQ(up.front(), id(0));
    EXPECT_EQ(up.back(), id(kDepth - 2));
    EXPECT_TRUE(index.is_within(last, id(0)));
    EXPECT_FALSE(index.is_within(id(0), last));
    EXPECT_TRUE(index.in_trash(last));
    EXPECT_FALSE(live_summary(index, last));
    EXPECT_EQ(index.pages_in_trash().size(), kDepth);
    const Ids all = index.subtree(id(0));
    ASSERT_EQ(all.size(), kDepth);
    EXPECT_EQ(all.back(), last);
    EXPECT_TRUE(reminder_pages(index).empty());

    // The top page put under the last one would close a loop: the tree is
    // repaired when next read, the loop broken at the newest parent.
    PageRow looped = child(id(0), last);
    looped.parent_stamp = "2";
    index.put_page(looped);
    EXPECT_EQ(index.subtree(id(0)).size(), kDepth);
    EXPECT_EQ(index.parent_of(id(0)), ParentRef::space("s1"));
    top.trashed_at.reset();
    index.put_page(top);
    EXPECT_FALSE(index.in_trash(last));
    EXPECT_TRUE(live_summary(index, last));
    EXPECT_EQ(index.ancestors(last).size(), kDepth - 1);
    EXPECT_EQ(reminder_pages(index).size(), kDepth);
  }
}

// Listings that leave out the pages in the trash ask it of each page they
// meet: over a chain, newest at its foot and trashed half way down, they
// take about as long as over the same pages side by side.
TEST(PageIndexDeep, ListingsOverADeepChainCostAboutAsMuchAsOverAFlatTree) {
  constexpr std::size_t kPages = 20'000;
  const auto id = [](std::size_t i) { return "p" + std::to_string(i); };
  const auto fastest_ms = [](auto&& listing) {
    double best = 1e18;
    for (int run = 0; run < 3; ++run) {
      const auto start = std::chrono::steady_clock::now();
      listing();
      best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
  };
  Ids favourites;
  for (std::size_t i = 0; i < kPages; i += 2) favourites.push_back(id(i));
  double ms[2];
  for (const bool chain : {false, true}) {
    RepoIndex index;
    for (std::size_t i = 0; i < kPages; ++i) {
      PageRow r = chain && i ? child(id(i), id(i - 1)) : root(id(i));
      r.updated_at = static_cast<std::int64_t>(i);
      // Side by side, the pages below the middle are each in the trash.
      if (chain ? i == kPages / 2 : i >= kPages / 2) r.trashed_at = 1;
      index.put_page(std::move(r));
    }
    ms[chain] = fastest_ms([&] {
      const std::vector<PageSummary> recent = recently_updated(index, 8);
      ASSERT_EQ(recent.size(), 8u);
      EXPECT_EQ(recent.front().id, id(kPages / 2 - 1));
      EXPECT_EQ(favorite_pages(index, favourites).size(), kPages / 4);
    });
  }
  EXPECT_LT(ms[1], 10 * ms[0] + 50) << ms[1] << " ms over the chain, " << ms[0] << " ms side by side";
}

}  // namespace page_index_test
}  // namespace plumwick::store
