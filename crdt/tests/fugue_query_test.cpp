#include <gtest/gtest.h>

#include "common/panic.h"
#include "crdt/sequence/element_ids.h"
#include "crdt/sequence/fugue.h"
#include "crdt/tests/fugue_test_util.h"

namespace plumwick {
namespace fugue_query_test {

using testutil::cps;
using testutil::text_of;

const ActorId A(0x0a), B(0x0b);

// A sequence holding `text` typed by A in one span, counters from 1.
FugueSeq typed(std::string_view text) {
  FugueSeq seq;
  auto c = cps(text);
  fugue::integrate(seq, {A, 1}, std::nullopt, Side::right, c);
  return seq;
}

Mark mark(std::string name, json::Value value, Anchor start, Anchor end, std::int64_t lamport) {
  return Mark{std::move(name), std::move(value), start, end, Stamp{lamport, A, lamport}};
}

Anchor before(std::int64_t ctr) { return {{A, ctr}, false}; }
Anchor after(std::int64_t ctr) { return {{A, ctr}, true}; }

TEST(FugueQueryTest, Utf16ConversionsCountSurrogatePairs) {
  FugueSeq seq = typed("a\xF0\x9F\x98\x80" "b");
  EXPECT_EQ(fugue::utf16_to_index(&seq, Utf16Offset(2)), ElemIndex(2));
  EXPECT_EQ(fugue::utf16_to_index(&seq, Utf16Offset(3)), ElemIndex(2));
  EXPECT_EQ(fugue::utf16_to_index(&seq, Utf16Offset(1)), ElemIndex(1));
  EXPECT_EQ(fugue::index_to_utf16(&seq, ElemIndex(2)), Utf16Offset(3));
  EXPECT_EQ(fugue::index_to_utf16(&seq, ElemIndex(9)), Utf16Offset(4));
  // Without astral characters both are clamped identities; no sequence is empty.
  FugueSeq plain = typed("abc");
  EXPECT_EQ(fugue::utf16_to_index(&plain, Utf16Offset(7)), ElemIndex(3));
  EXPECT_EQ(fugue::index_to_utf16(&plain, ElemIndex(2)), Utf16Offset(2));
  EXPECT_EQ(fugue::utf16_to_index(nullptr, Utf16Offset(5)), ElemIndex(0));
}

TEST(FugueQueryTest, OriginAtFollowsTheLocalInsertRule) {
  FugueSeq empty;
  EXPECT_EQ(fugue::origin_at(empty, 0), (fugue::InsertPoint{std::nullopt, Side::right}));
  FugueSeq seq = typed("ab");
  EXPECT_EQ(fugue::origin_at(seq, 2), (fugue::InsertPoint{OpId{A, 2}, Side::right}));
  EXPECT_EQ(fugue::origin_at(seq, 99), fugue::origin_at(seq, 2));
  EXPECT_EQ(fugue::origin_at(seq, 1), (fugue::InsertPoint{OpId{A, 2}, Side::left}));
  EXPECT_EQ(fugue::origin_at(seq, 0), (fugue::InsertPoint{OpId{A, 1}, Side::left}));
  // The visible element before the point has right children: the insert
  // becomes a left child of the element that follows, tombstones included.
  auto x = cps("x");
  fugue::integrate(seq, {B, 1}, OpId{A, 2}, Side::right, x);
  std::vector<IdRange> del = {{B, 1, 1}};
  fugue::delete_ranges(seq, del);
  EXPECT_EQ(fugue::origin_at(seq, 2), (fugue::InsertPoint{OpId{B, 1}, Side::left}));
  EXPECT_EQ(fugue::origin_before(seq, OpId{A, 2}), (fugue::InsertPoint{OpId{A, 2}, Side::left}));
  EXPECT_EQ(fugue::origin_before(seq, OpId{B, 1}), (fugue::InsertPoint{OpId{B, 1}, Side::left}));
  EXPECT_EQ(fugue::origin_before(seq, OpId{A, 1}), (fugue::InsertPoint{OpId{A, 1}, Side::left}));
  EXPECT_EQ(fugue::origin_before(seq, OpId{B, 1}), (fugue::InsertPoint{OpId{B, 1}, Side::left}));
  FugueSeq tail = typed("ab");
  EXPECT_EQ(fugue::origin_before(tail, OpId{A, 2}), (fugue::InsertPoint{OpId{A, 2}, Side::left}));
  auto y = cps("y");
  fugue::integrate(tail, {B, 1}, std::nullopt, Side::right, y);  // a second root element after "ab"
  EXPECT_EQ(fugue::origin_before(tail, OpId{B, 1}), (fugue::InsertPoint{OpId{A, 2}, Side::right}));
  EXPECT_FALSE(fugue::origin_before(seq, OpId{B, 7}));
}

TEST(FugueQueryTest, InsertAtTheStartPrecedesRootLeftContent) {
  // Only a foreign peer makes root-left elements; an insert at 0 must still
  // land before them.
  FugueSeq seq = typed("ab");
  auto l = cps("L");
  fugue::integrate(seq, {B, 1}, std::nullopt, Side::left, l);
  ASSERT_EQ(text_of(seq), "Lab");
  auto p = fugue::origin_at(seq, 0);
  EXPECT_EQ(p, (fugue::InsertPoint{OpId{B, 1}, Side::left}));
  auto x = cps("x");
  fugue::integrate(seq, {B, 2}, p.origin, p.side, x);
  EXPECT_EQ(text_of(seq), "xLab");
}

TEST(FugueQueryTest, IdAtOutOfRangeIsAProgrammingError) {
  FugueSeq seq = typed("ab");
  EXPECT_EQ(fugue::id_at(seq, 1), (OpId{A, 2}));
  try {
    fugue::id_at(seq, 2);
    FAIL();
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "posición 2 fuera de 0..2");
  }
  EXPECT_TRUE(fugue::ids_between(seq, 1, 1).empty());
  EXPECT_EQ(fugue::ids_between(seq, 1, 10), (std::vector<OpId>{{A, 2}}));
  EXPECT_FALSE(fugue::visible_index_of(seq, {B, 1}));
  EXPECT_FALSE(fugue::is_visible(seq, {B, 1}));
}

// The runs of a stretch hold its ids in document order, whatever the spans,
// tombstones and authors it crosses: every stretch of a text typed by two
// actors in turns, with a typed-over word and single deletions, against the
// plain list of its ids.
TEST(FugueQueryTest, IdRunsBetweenHoldTheStretchsIds) {
  FugueSeq seq = typed("hello world");
  fugue::integrate(seq, {B, 1}, OpId{A, 5}, Side::right, cps("XYZ"));
  fugue::integrate(seq, {A, 20}, OpId{B, 3}, Side::right, cps("ab"));
  fugue::delete_ranges(seq, std::vector<IdRange>{{A, 2, 3}, {B, 2, 2}, {A, 9, 9}});
  ASSERT_EQ(text_of(seq), "hlo woldXZab");
  for (std::int64_t from = -1; from <= seq.visible + 1; ++from)
    for (std::int64_t to = from; to <= seq.visible + 2; ++to) {
      const std::vector<OpId> want = fugue::ids_between(seq, from, to);
      const ElementIds got = fugue::id_runs_between(seq, from, to);
      EXPECT_EQ(got.to_vector(), want) << from << ".." << to;
      EXPECT_EQ(got.size(), want.size());
      // Runs are as long as they can be: the list of ids gives the same ones.
      EXPECT_EQ(got, ElementIds(want));
      for (std::size_t k = 1; k < got.runs().size(); ++k) {
        const IdRange& a = got.runs()[k - 1];
        const IdRange& b = got.runs()[k];
        EXPECT_FALSE(a.actor == b.actor && a.to + 1 == b.from) << from << ".." << to;
      }
    }
  // A whole word of one author is one run, held in place.
  EXPECT_EQ(fugue::id_runs_between(seq, 3, 5).runs().size(), 1u);
  EXPECT_EQ(fugue::id_runs_between(seq, 0, seq.visible).runs().size(), 6u);
}

TEST(FugueRunsTest, LatestMarkOfANameWinsAndNullRemoves) {
  FugueSeq seq = typed("ab");
  ASSERT_TRUE(fugue::add_mark(seq, mark("bold", true, before(1), after(2), 1)));
  ASSERT_TRUE(fugue::add_mark(seq, mark("bold", nullptr, before(2), after(2), 2)));
  const RichText want = {Run::text_run("a", {{"bold", true}}), Run::text_run("b")};
  EXPECT_EQ(fugue::runs(seq), want);
  // Arrival order does not matter: the stamp decides.
  FugueSeq other = typed("ab");
  fugue::add_mark(other, mark("bold", nullptr, before(2), after(2), 2));
  fugue::add_mark(other, mark("bold", true, before(1), after(2), 1));
  EXPECT_EQ(fugue::runs(other), want);
}

TEST(FugueRunsTest, EndSentinelCoversLaterText) {
  FugueSeq seq = typed("ab");
  ASSERT_TRUE(fugue::add_mark(seq, mark("i", true, before(2), Anchor{kEndSentinel, false}, 1)));
  auto more = cps("cd");
  fugue::integrate(seq, {A, 3}, OpId{A, 2}, Side::right, more);
  EXPECT_EQ(fugue::runs(seq), (RichText{Run::text_run("a"), Run::text_run("bcd", {{"i", true}})}));
}

TEST(FugueRunsTest, EmptyMarksDeletedStretchesAndEmbeds) {
  FugueSeq seq = typed("abcd");
  fugue::add_mark(seq, mark("u", true, after(2), before(3), 1));  // start == end: no effect
  fugue::add_mark(seq, mark("s", true, before(2), after(2), 2));  // covers only "b"
  std::vector<IdRange> del = {{A, 2, 2}};
  fugue::delete_ranges(seq, del);
  EXPECT_EQ(fugue::runs(seq), (RichText{Run::text_run("acd")}));

  json::Value page(json::Object{{"m", "page"}});
  fugue::integrate(seq, {ActorId(1), 1}, OpId{A, 3}, Side::right, page);  // before A's (A,4)
  EXPECT_EQ(text_of(seq), "ac\xEF\xBF\xBC" "d");
  EXPECT_EQ(fugue::runs(seq), (RichText{Run::text_run("ac"), Run::embed_run(page), Run::text_run("d")}));
  EXPECT_EQ(rich_text::utf16_len(fugue::runs(seq)), Utf16Offset(4));
}

TEST(FugueRunsTest, MarkValuesAndOverlaps) {
  FugueSeq seq = typed("abcdef");
  fugue::add_mark(seq, mark("link", "x", before(1), after(4), 1));
  fugue::add_mark(seq, mark("bold", true, before(3), after(6), 2));
  fugue::add_mark(seq, mark("link", "y", before(2), after(2), 3));
  EXPECT_EQ(fugue::runs(seq), (RichText{
                                  Run::text_run("a", {{"link", "x"}}),
                                  Run::text_run("b", {{"link", "y"}}),
                                  Run::text_run("cd", {{"bold", true}, {"link", "x"}}),
                                  Run::text_run("ef", {{"bold", true}}),
                              }));
}

TEST(FugueRunsTest, AddMarkNeedsKnownAnchorsAndIgnoresRepeats) {
  FugueSeq seq = typed("ab");
  EXPECT_FALSE(fugue::add_mark(seq, mark("b", true, Anchor{{B, 1}, false}, after(2), 1)));
  EXPECT_FALSE(fugue::add_mark(seq, mark("b", true, before(1), Anchor{{B, 1}, true}, 1)));
  EXPECT_TRUE(fugue::add_mark(seq, mark("b", true, before(1), after(1), 1)));
  EXPECT_TRUE(fugue::add_mark(seq, mark("b", true, before(1), after(1), 1)));
  EXPECT_EQ(seq.marks.size(), 1u);
  EXPECT_TRUE(seq.marks.size() == 1 && seq.marks[0].name == "b");
}

// A reader that keeps the runs itself gets what the cache would hold, and
// never an earlier text: before the cache is made, from it, and after a
// change dropped it.
TEST(FugueRunsTest, UncachedRunsAreTheCachedOnesAndNeverStale) {
  FugueSeq seq = typed("ab\xF0\x9F\x8C\xB2" "cd");
  fugue::add_mark(seq, mark("bold", true, before(2), after(4), 1));
  std::vector<IdRange> del = {{A, 5, 1}};
  fugue::delete_ranges(seq, del);
  fugue::integrate(seq, {B, 1}, OpId{A, 1}, Side::right, json::Value(json::Object{{"m", "page"}}));
  const FugueSeq untouched = seq;
  const RichText want = fugue::runs(untouched);
  ASSERT_EQ(want.size(), 4u);

  EXPECT_EQ(fugue::runs_uncached(seq), want);
  EXPECT_EQ(seq.runs_cache, nullptr);
  EXPECT_EQ(fugue::runs(seq), want);
  EXPECT_EQ(fugue::runs_uncached(seq), want);

  auto more = cps("e");
  fugue::integrate(seq, {A, 6}, OpId{A, 4}, Side::right, more);
  const RichText changed = fugue::runs_uncached(seq);
  EXPECT_NE(changed, want);
  EXPECT_EQ(changed, fugue::runs(seq));
}

}  // namespace fugue_query_test
}  // namespace plumwick
