#include "crdt/sequence/fugue.h"

#include <gtest/gtest.h>

#include "crdt/tests/fugue_test_util.h"

namespace plumwick {
namespace fugue_test {

using testutil::all_ids;
using testutil::consistent;
using testutil::cps;
using testutil::text_of;

const ActorId A(0x0a), B(0x0b), C(0x0c);

Integrated ins(FugueSeq& seq, OpId id, std::optional<OpId> origin, Side side, std::string_view text) {
  auto c = cps(text);
  return fugue::integrate(seq, id, origin, side, c);
}

// Types `text` at visible index `at` the way a local editor does.
OpId type_at(FugueSeq& seq, ActorId actor, std::int64_t& next_ctr, std::int64_t at, std::string_view text) {
  auto point = fugue::origin_at(seq, at);
  OpId id{actor, next_ctr};
  auto c = cps(text);
  EXPECT_EQ(fugue::integrate(seq, id, point.origin, point.side, c), Integrated::applied);
  next_ctr += static_cast<std::int64_t>(c.size());
  return id;
}

TEST(FugueTest, ConcurrentInsertsAtOnePlaceOrderBySmallerIdFirst) {
  FugueSeq base;
  ins(base, {A, 1}, std::nullopt, Side::right, "ab");
  FugueSeq r1 = base, r2 = base;
  // Both insert right of "a"; its successor (A,2) sorts before both, so they
  // follow "b", the smaller id first.
  ins(r1, {B, 10}, OpId{A, 1}, Side::right, "x");
  ins(r1, {C, 5}, OpId{A, 1}, Side::right, "y");
  ins(r2, {C, 5}, OpId{A, 1}, Side::right, "y");
  ins(r2, {B, 10}, OpId{A, 1}, Side::right, "x");
  EXPECT_EQ(text_of(r1), "abxy");
  EXPECT_EQ(text_of(r2), "abxy");
  EXPECT_EQ(all_ids(r1), all_ids(r2));
  EXPECT_TRUE(consistent(r1));
}

TEST(FugueTest, TypingExtendsOneSpanAndAnInsertInsideSplitsIt) {
  FugueSeq seq;
  std::int64_t ctr = 1;
  type_at(seq, A, ctr, 0, "a");
  type_at(seq, A, ctr, 1, "b");
  type_at(seq, A, ctr, 2, "c");
  ASSERT_EQ(seq.spans.size(), 1u);
  EXPECT_EQ(seq.spans[0].len, 3);
  EXPECT_EQ(text_of(seq), "abc");

  auto point = fugue::origin_at(seq, 1);
  EXPECT_EQ(point, (fugue::InsertPoint{OpId{A, 2}, Side::left}));
  type_at(seq, A, ctr, 1, "X");
  EXPECT_EQ(text_of(seq), "aXbc");
  ASSERT_EQ(seq.spans.size(), 3u);
  const auto& g = seq.groups[seq.order[0]];
  ASSERT_EQ(g.spans.size(), 3u);
  EXPECT_EQ(seq.spans[g.spans[0]].len, 1);
  EXPECT_EQ(seq.spans[g.spans[1]].start, 4);
  EXPECT_EQ(seq.spans[g.spans[2]].len, 2);
  EXPECT_EQ(seq.spans[g.spans[2]].origin, (OpId{A, 1}));
  EXPECT_TRUE(consistent(seq));
}

// Two writers typing in turns at two places each grow their own span, whose
// characters share one buffer with the other's: each turn must keep both.
TEST(FugueTest, WritersTypingInTurnsKeepTheirSpansWhole) {
  FugueSeq seq;
  std::int64_t a = 1, b = 1;
  type_at(seq, A, a, 0, "[");
  type_at(seq, B, b, 1, "]");
  std::string left = "[", right = "]";
  for (int turn = 0; turn < 40; ++turn) {
    const std::string burst(static_cast<std::size_t>(1 + turn % 7), static_cast<char>('a' + turn % 26));
    type_at(seq, A, a, static_cast<std::int64_t>(left.size()), burst);
    left += burst;
    const std::string other(static_cast<std::size_t>(1 + turn % 5), static_cast<char>('A' + turn % 26));
    type_at(seq, B, b, static_cast<std::int64_t>(left.size() + right.size()), other);
    right += other;
  }
  EXPECT_EQ(text_of(seq), left + right);
  // Each writer's turns went on growing one span (the first "[" keeps its own).
  EXPECT_EQ(seq.spans.size(), 3u);
  EXPECT_TRUE(consistent(seq));
  // A split of a span whose slot moved, then a copy and a reload of it.
  type_at(seq, B, b, 5, "|");
  const std::string split = (left + right).insert(5, "|");
  EXPECT_EQ(text_of(seq), split);
  EXPECT_TRUE(consistent(seq));
  FugueSeq copy = seq;
  type_at(seq, A, a, 1, "x");
  EXPECT_EQ(text_of(copy), split);
  FugueSeq loaded;
  ASSERT_TRUE(fugue::load_spans(loaded, fugue::snapshot_spans(copy)).has_value());
  EXPECT_EQ(text_of(loaded), split);
  EXPECT_TRUE(consistent(loaded));
}

TEST(FugueTest, TypingAndRemoteInsertsFollowTheTreeOrder) {
  // Typing extends spans through the fast path; the order must still be the
  // in-order walk of the element tree.
  FugueSeq seq;
  testutil::ReferenceTree ref;
  std::int64_t a = 1, b = 1;
  auto local = [&](ActorId actor, std::int64_t& ctr, std::int64_t at, std::string_view text) {
    auto p = fugue::origin_at(seq, at);
    OpId id = type_at(seq, actor, ctr, at, text);
    ref.add(id, p.origin, p.side, static_cast<std::int64_t>(cps(text).size()));
  };
  local(A, a, 0, "hello");
  local(A, a, 5, "!");
  local(B, b, 3, "Z");
  local(A, a, 4, "Y");
  local(A, a, 5, "W");
  local(B, b, 0, "<");
  local(B, b, 1, "<");
  local(A, a, 10, ">");
  // A remote right child of an element inside a span, and one of the end.
  ins(seq, {C, 1}, OpId{A, 2}, Side::right, "c");
  ref.add({C, 1}, OpId{A, 2}, Side::right, 1);
  ins(seq, {C, 2}, OpId{A, 6}, Side::right, "d");
  ref.add({C, 2}, OpId{A, 6}, Side::right, 1);
  EXPECT_EQ(all_ids(seq), ref.order());
  EXPECT_TRUE(consistent(seq));
}

TEST(FugueTest, InsertInsideASpanByAnotherActor) {
  // Origin (B,2) inside span (B,1..3) "abc"; its successor there is (B,3).
  FugueSeq small, large;
  for (auto* s : {&small, &large}) ins(*s, {B, 1}, std::nullopt, Side::right, "abc");
  ins(small, {A, 9}, OpId{B, 2}, Side::right, "x");  // A < B: right after the origin
  EXPECT_EQ(text_of(small), "abxc");
  ins(large, {C, 1}, OpId{B, 1}, Side::right, "y");  // C > B: after all of "a"'s subtree
  ins(large, {C, 9}, OpId{B, 2}, Side::right, "x");  // after "c", inside "a"'s subtree
  EXPECT_EQ(text_of(large), "abcxy");
  // (B,2) keeps the child it had inside the span when a later insert splits
  // the span right after it: a third child still goes after the greatest.
  FugueSeq split;
  ins(split, {B, 1}, std::nullopt, Side::right, "abc");
  ins(split, {C, 1}, OpId{B, 2}, Side::right, "z");  // C > B: after "c"
  ins(split, {A, 1}, OpId{B, 2}, Side::right, "w");  // A < B: before "c", the span split after "b"
  ins(split, {C, 5}, OpId{B, 2}, Side::right, "y");  // after "z"
  EXPECT_EQ(text_of(split), "abwczy");
  EXPECT_EQ(fugue::last_right_child(split, OpId{B, 2}), (OpId{C, 5}));
  for (auto* s : {&small, &large, &split}) EXPECT_TRUE(consistent(*s));
}

// A copy owns its index and child lists: what is inserted inside a span of
// one (a child the span does not hold itself) is not seen by the other, and
// a copy assigned over a sequence replaces what that one held.
TEST(FugueTest, CopiesKeepTheirOwnIndexAndChildren) {
  FugueSeq original;
  ins(original, {B, 1}, std::nullopt, Side::right, "abc");
  FugueSeq copy = original;
  ins(copy, {C, 1}, OpId{B, 2}, Side::right, "z");
  ins(copy, {A, 1}, OpId{B, 2}, Side::right, "w");
  EXPECT_EQ(text_of(copy), "abwcz");
  EXPECT_EQ(text_of(original), "abc");
  EXPECT_FALSE(fugue::find_span(original, OpId{C, 1}));
  ins(original, {C, 5}, OpId{B, 2}, Side::right, "y");
  EXPECT_EQ(text_of(original), "abcy");
  EXPECT_EQ(fugue::last_right_child(copy, OpId{B, 2}), (OpId{C, 1}));

  FugueSeq empty;
  original = copy;
  copy = empty;
  EXPECT_EQ(text_of(original), "abwcz");
  EXPECT_EQ(fugue::last_right_child(original, OpId{B, 2}), (OpId{C, 1}));
  EXPECT_FALSE(fugue::find_span(copy, OpId{C, 1}));
  EXPECT_EQ(ins(copy, {B, 1}, std::nullopt, Side::right, "q"), Integrated::applied);
  for (auto* s : {&original, &copy}) EXPECT_TRUE(consistent(*s));
}

TEST(FugueTest, InsertBeforeItsOriginWaitsThenLandsLikeInOrderDelivery) {
  FugueSeq in_order, late;
  for (auto* s : {&in_order, &late}) ins(*s, {A, 1}, std::nullopt, Side::right, "ac");
  ins(in_order, {B, 1}, OpId{A, 1}, Side::right, "b");
  ins(in_order, {C, 1}, OpId{B, 1}, Side::left, "_");

  EXPECT_EQ(ins(late, {C, 1}, OpId{B, 1}, Side::left, "_"), Integrated::missing_origin);
  EXPECT_EQ(text_of(late), "ac");
  EXPECT_EQ(ins(late, {B, 1}, OpId{A, 1}, Side::right, "b"), Integrated::applied);
  EXPECT_EQ(ins(late, {C, 1}, OpId{B, 1}, Side::left, "_"), Integrated::applied);
  EXPECT_EQ(text_of(late), text_of(in_order));
  EXPECT_EQ(all_ids(late), all_ids(in_order));

  // Integrating the same insert again changes nothing.
  auto before = all_ids(late);
  EXPECT_EQ(ins(late, {B, 1}, OpId{A, 1}, Side::right, "b"), Integrated::known);
  EXPECT_EQ(all_ids(late), before);
  EXPECT_EQ(late.len, 4);
}

TEST(FugueTest, RejectsInsertsThatWouldBreakTheIndex) {
  FugueSeq seq;
  ins(seq, {A, 5}, std::nullopt, Side::right, "abc");  // A:5..7
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* what;
    OpId id;
    std::string text;
    Integrated want;
  };
  const Case cases[] = {
      {"counter 0", {B, 0}, "x", Integrated::rejected},
      {"negative counter", {B, -3}, "x", Integrated::rejected},
      {"overlaps a later span", {A, 3}, "xyz", Integrated::rejected},
      {"first id known", {A, 6}, "xyz", Integrated::known},
      {"runs past the 64-bit range", {B, max - 1}, "xyz", Integrated::rejected},
      {"would name the end sentinel", {kEndSentinel.actor, max}, "x", Integrated::rejected},
      {"last counter fits", {B, max - 2}, "xyz", Integrated::applied},
  };
  for (const auto& c : cases) EXPECT_EQ(ins(seq, c.id, OpId{A, 7}, Side::right, c.text), c.want) << c.what;
  EXPECT_EQ(text_of(seq), "abcxyz");
  EXPECT_TRUE(consistent(seq));
  // A remote origin that is unknown (or could never exist) waits.
  EXPECT_EQ(ins(seq, {C, 1}, OpId{C, 0}, Side::right, "q"), Integrated::missing_origin);
}

TEST(FugueTest, GroupSplitsAtSixtyFiveSpans) {
  FugueSeq seq;
  // Prepend 65 single-character spans of different actors at the start.
  for (int i = 0; i < 65; ++i) ins(seq, {ActorId(100 + static_cast<std::uint64_t>(i)), 1}, std::nullopt, Side::left, "x");
  ASSERT_EQ(seq.order.size(), 2u);
  EXPECT_EQ(seq.groups[seq.order[0]].spans.size(), 32u);
  EXPECT_EQ(seq.groups[seq.order[1]].spans.size(), 33u);
  EXPECT_TRUE(consistent(seq));
  EXPECT_EQ(seq.len, 65);
  // Root-left siblings are ordered by id.
  auto ids = all_ids(seq);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
}

TEST(FugueTest, DeleteReportsUnknownGapsAndCountsOnce) {
  FugueSeq seq;
  ins(seq, {A, 3}, std::nullopt, Side::right, "abc");   // A:3..5
  ins(seq, {A, 10}, OpId{A, 5}, Side::right, "de");     // A:10..11
  std::vector<IdRange> del = {{A, 1, 12}, {B, 1, 2}, {A, 4, 4}};
  auto missing = fugue::delete_ranges(seq, del);
  EXPECT_EQ(missing, (std::vector<IdRange>{{A, 1, 2}, {A, 6, 9}, {A, 12, 12}, {B, 1, 2}}));
  EXPECT_EQ(seq.visible, 0);
  EXPECT_EQ(seq.len, 5);
  EXPECT_TRUE(consistent(seq));
  std::vector<IdRange> again = {{A, 4, 5}};
  EXPECT_TRUE(fugue::delete_ranges(seq, again).empty());
  EXPECT_EQ(seq.visible, 0);

  // A range ending at the largest counter does not overflow.
  FugueSeq edge;
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  ins(edge, {B, max - 1}, std::nullopt, Side::right, "xy");
  std::vector<IdRange> tail = {{B, max - 3, max}};
  EXPECT_EQ(fugue::delete_ranges(edge, tail), (std::vector<IdRange>{{B, max - 3, max - 2}}));
  EXPECT_EQ(edge.visible, 0);
}

TEST(FugueTest, SplitKeepsDeletedBitsWithTheirElements) {
  FugueSeq seq;
  std::string long_text(130, 'a');
  for (int i = 0; i < 130; ++i) long_text[static_cast<std::size_t>(i)] = static_cast<char>('a' + i % 26);
  ins(seq, {A, 1}, std::nullopt, Side::right, long_text);
  std::vector<IdRange> del = {{A, 2, 2}, {A, 70, 71}, {A, 129, 129}};
  fugue::delete_ranges(seq, del);
  ins(seq, {B, 1}, OpId{A, 99}, Side::left, "Z");  // splits at offset 98
  ins(seq, {B, 2}, OpId{A, 64}, Side::left, "Y");  // splits at offset 63
  EXPECT_TRUE(consistent(seq));
  EXPECT_EQ(seq.visible, 130 - 4 + 2);
  for (std::int64_t c : {2, 70, 71, 129}) EXPECT_EQ(fugue::is_visible(seq, {A, c}), false) << c;
  for (std::int64_t c : {1, 3, 63, 64, 69, 72, 98, 99, 130}) EXPECT_EQ(fugue::is_visible(seq, {A, c}), true) << c;
}

// ---- Loading ----

SnapshotSpan text_record(ActorId actor, std::int64_t start, std::string text, std::optional<OpId> origin = {},
                         Side side = Side::right, std::vector<std::uint8_t> deleted = {}) {
  SnapshotSpan r;
  r.actor = actor;
  r.start = start;
  r.len = static_cast<std::int64_t>(utf::code_point_count(text));
  r.origin = origin;
  r.side = side;
  r.text = std::move(text);
  r.deleted = std::move(deleted);
  return r;
}

TEST(FugueLoadTest, HundredRecordsMakeGroupsOfThirtyTwo) {
  std::vector<SnapshotSpan> recs;
  std::optional<OpId> prev;
  for (int i = 0; i < 100; ++i) {
    ActorId actor(1 + static_cast<std::uint64_t>(i % 2));
    recs.push_back(text_record(actor, 1 + i, "x", prev));
    prev = OpId{actor, 1 + i};
  }
  FugueSeq seq;
  ASSERT_TRUE(fugue::load_spans(seq, recs));
  std::vector<std::size_t> sizes;
  for (auto g : seq.order) sizes.push_back(seq.groups[g].spans.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{32, 32, 32, 4}));
  EXPECT_TRUE(consistent(seq));
  EXPECT_EQ(fugue::snapshot_spans(seq), recs);
}

TEST(FugueLoadTest, OriginsAreFoundWhereverAnActorsCountersLie) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t far = std::int64_t{1} << 40;
  // One long span, then short ones hanging inside it: an origin may lie many
  // counters past its span's first one, with other spans' counters between.
  std::vector<SnapshotSpan> dense = {text_record(A, 5, std::string(100, 'a'))};
  for (std::int64_t k = 0; k < 40; ++k)
    dense.push_back(text_record(A, 300 + 3 * k, "bc", OpId{A, 6 + 2 * k}, k % 2 ? Side::left : Side::right));
  // The same with counters far past them and near the top of the range.
  std::vector<SnapshotSpan> spread = dense;
  spread.push_back(text_record(A, far, "defgh", OpId{A, 301}));
  spread.push_back(text_record(A, max - 10, "ij", OpId{A, far + 3}));
  spread.push_back(text_record(B, 1, "k", OpId{A, max - 9}));
  const struct {
    const char* what;
    OpId origin;
  } unknown[] = {
      {"below the actor's first counter", {A, 4}},
      {"between two spans", {A, 302}},
      {"just past a span", {A, 105}},
      {"past the actor's last counter", {A, max - 8}},
  };
  for (const auto* records : {&dense, &spread}) {
    FugueSeq seq;
    ASSERT_TRUE(fugue::load_spans(seq, *records)) << records->size();
    EXPECT_TRUE(consistent(seq));
    EXPECT_EQ(fugue::snapshot_spans(seq), *records);
    for (const auto& c : unknown) {
      std::vector<SnapshotSpan> more = *records;
      more.push_back(text_record(C, 1, "z", c.origin));
      FugueSeq refused;
      auto r = fugue::load_spans(refused, more);
      ASSERT_FALSE(r) << c.what;
      EXPECT_NE(r.error().message.find("su origen no existe"), std::string::npos) << c.what;
    }
  }
}

TEST(FugueLoadTest, RecordsSharingBytesGetCharactersOfTheirOwn) {
  // Records laid in the list's buffer by hand, the second reaching back
  // into the first one's bytes.
  SpanRecords records;
  records.text = "abcde";
  const auto record = [&](ActorId actor, std::uint32_t at, std::uint32_t len, std::optional<OpId> origin) {
    SpanRecord& r = records.records.emplace_back();
    r.actor = actor;
    r.start = 1;
    r.len = len;
    r.origin = origin;
    r.text_at = at;
    r.text_len = len;
  };
  record(A, 0, 3, std::nullopt);
  record(B, 1, 2, OpId{A, 3});
  record(C, 3, 2, OpId{B, 2});
  FugueSeq seq;
  ASSERT_TRUE(fugue::load_spans(seq, records));
  EXPECT_TRUE(consistent(seq));
  EXPECT_EQ(text_of(seq), "abcbcde");
  // Each writer typing on keeps the others' characters.
  for (const ActorId actor : {A, B, C}) ins(seq, {actor, 4}, OpId{actor, actor == A ? 3 : 2}, Side::right, "X");
  EXPECT_TRUE(consistent(seq));
  EXPECT_EQ(text_of(seq), "abcXbcXdeX");
}

TEST(FugueLoadTest, RecordsGetTheirCharactersWhereverTheirBytesLie) {
  // Records of a chain, each after the one before, whose texts lie in the
  // list's buffer in the order `layout` gives; ASCII and not mixed.
  const struct {
    const char* what;
    std::vector<std::string> pieces;  // in document order
    std::vector<std::size_t> layout;  // the pieces' order in the buffer
  } cases[] = {
      {"in order", {"ab", "\u00e9", "cd"}, {0, 1, 2}},
      {"past the first sixteen bytes", {"0123456789abcdef", "\u00e9", "ghij", "klmnopqrstuvwxyz012", "\u00f1o"}, {0, 1, 2, 3, 4}},
      {"a text before the bytes of one read earlier", {"\u00fc", "a\u00e9", "bc"}, {1, 0, 2}},
      {"ASCII in reverse", {"ab", "cd", "ef"}, {2, 1, 0}},
      {"mostly past ASCII", {"\u65e5\u672c", "\u8a9ex", "y", "\U0001F600z"}, {3, 0, 2, 1}},
  };
  for (const auto& c : cases) {
    // A long ASCII text last, as most of a document is: with few bytes
    // past ASCII among many the load finds them by their places.
    std::vector<std::string> pieces = c.pieces;
    std::vector<std::size_t> layout = c.layout;
    pieces.push_back(std::string(100, 'z'));
    layout.push_back(c.pieces.size());
    SpanRecords records;
    std::vector<std::uint32_t> at(pieces.size());
    for (const std::size_t k : layout) {
      at[k] = static_cast<std::uint32_t>(records.text.size());
      records.text += pieces[k];
    }
    std::string expected;
    const ActorId actors[] = {A, B, C};
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      SpanRecord& r = records.records.emplace_back();
      r.actor = actors[k % 3];
      r.start = 1 + 100 * static_cast<std::int64_t>(k);
      r.len = static_cast<std::int64_t>(utf::code_point_count(pieces[k]));
      if (k > 0) {
        const SpanRecord& before = records.records[k - 1];
        r.origin = OpId{before.actor, before.start + before.len - 1};
      }
      r.text_at = at[k];
      r.text_len = static_cast<std::uint32_t>(pieces[k].size());
      expected += pieces[k];
    }
    FugueSeq seq;
    auto loaded = fugue::load_spans(seq, records);
    ASSERT_TRUE(loaded) << c.what << ": " << loaded.error().message;
    EXPECT_TRUE(consistent(seq)) << c.what;
    EXPECT_EQ(text_of(seq), expected) << c.what;
    EXPECT_EQ(fugue::snapshot_spans(seq), records) << c.what;
  }
}

TEST(FugueLoadTest, SnapshotRoundTripMergesSplitTailsAndKeepsOrder) {
  FugueSeq seq;
  std::int64_t ctr = 1;
  type_at(seq, A, ctr, 0, "hello world");
  type_at(seq, A, ctr, 5, ",");
  ins(seq, {B, 1}, OpId{A, 3}, Side::right, "\xF0\x9F\x98\x80");  // an astral character
  fugue::integrate(seq, {B, 2}, OpId{A, 11}, Side::right, json::Value(json::Object{{"m", "page"}}));
  std::vector<IdRange> del = {{A, 2, 2}, {A, 7, 8}};
  fugue::delete_ranges(seq, del);

  auto records = fugue::snapshot_spans(seq);
  FugueSeq loaded;
  ASSERT_TRUE(fugue::load_spans(loaded, records));
  EXPECT_EQ(text_of(loaded), text_of(seq));
  EXPECT_EQ(all_ids(loaded), all_ids(seq));
  EXPECT_EQ(fugue::snapshot_spans(loaded), records);
  EXPECT_EQ(loaded.astral, 1);
  EXPECT_TRUE(consistent(loaded));

  // Both copies go on to order new concurrent inserts identically.
  for (auto* s : {&seq, &loaded}) {
    ins(*s, {C, 1}, OpId{A, 3}, Side::right, "q");
    ins(*s, {C, 2}, OpId{A, 9}, Side::left, "r");
  }
  EXPECT_EQ(all_ids(loaded), all_ids(seq));
}

TEST(FugueLoadTest, RecordsHandedOneByOneMatchTheListAndCopiesKeepTheirOwn) {
  // Text records on both sides of embeds, deleted bits in some: the record
  // handed to the sink is reused, so nothing of one may stay in the next.
  FugueSeq seq;
  std::int64_t ctr = 1;
  type_at(seq, A, ctr, 0, "hello world, and more than sixteen");
  fugue::integrate(seq, {B, 1}, OpId{A, 3}, Side::right, json::Value(json::Object{{"m", "page"}}));
  ins(seq, {B, 2}, OpId{B, 1}, Side::right, "\xC3\xA9t\xC3\xA9");
  fugue::integrate(seq, {C, 1}, OpId{A, 20}, Side::left, json::Value(json::Object{{"m", "file"}}));
  std::vector<IdRange> del = {{A, 2, 2}, {C, 1, 1}, {A, 25, 30}};
  fugue::delete_ranges(seq, del);
  const auto streamed = [](const FugueSeq& s) {
    std::vector<SnapshotSpan> out;
    fugue::for_each_snapshot_span(s, [&](const SnapshotSpan& r) { out.push_back(r); });
    return out;
  };
  const std::vector<SnapshotSpan> records = fugue::snapshot_spans(seq).spans();
  ASSERT_GE(records.size(), 5u);
  EXPECT_EQ(streamed(seq), records);
  EXPECT_EQ(fugue::snapshot_spans_cached(seq), records);
  EXPECT_EQ(streamed(seq), records);

  // A copy made while the caches are held goes its own way when edited.
  const std::string runs_text = rich_text::plain_text(fugue::runs(seq));
  FugueSeq copy = seq;
  ins(copy, {C, 2}, OpId{A, 5}, Side::right, "XY");
  EXPECT_EQ(fugue::snapshot_spans_cached(seq), records);
  EXPECT_EQ(rich_text::plain_text(fugue::runs(seq)), runs_text);
  EXPECT_NE(fugue::snapshot_spans_cached(copy), records);
  EXPECT_NE(rich_text::plain_text(fugue::runs(copy)), runs_text);
  FugueSeq loaded;
  ASSERT_TRUE(fugue::load_spans(loaded, streamed(copy)));
  EXPECT_EQ(all_ids(loaded), all_ids(copy));
}

TEST(FugueLoadTest, RefusesRecordsThatWouldBreakTheSequence) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  auto embed_without_text = [] {
    SnapshotSpan r = text_record(A, 1, "x");
    r.embed = json::Value(json::Object{});
    return r;
  };
  auto bad_len = [] {
    SnapshotSpan r = text_record(A, 1, "abc");
    r.len = 2;
    return r;
  };
  auto no_content = [] {
    SnapshotSpan r = text_record(A, 1, "x");
    r.text.reset();
    return r;
  };
  auto bad_utf8 = [] {
    SnapshotSpan r = text_record(A, 1, "x");
    r.text = std::string("\xed\xa0\x80");  // a surrogate
    r.len = 1;
    return r;
  };
  struct Case {
    const char* what;
    std::vector<SnapshotSpan> records;
  };
  const std::vector<Case> cases = {
      {"counter below 1", {text_record(A, 0, "ab")}},
      {"length differs from text", {bad_len()}},
      {"text and embed", {embed_without_text()}},
      {"neither text nor embed", {no_content()}},
      {"invalid UTF-8", {bad_utf8()}},
      {"empty text", {text_record(A, 1, "")}},
      {"overlapping spans", {text_record(A, 1, "abc"), text_record(A, 3, "de", OpId{A, 3})}},
      {"overlap from below", {text_record(A, 5, "abc"), text_record(A, 3, "def", OpId{A, 5})}},
      {"unknown origin", {text_record(A, 1, "abc"), text_record(B, 1, "d", OpId{C, 1})}},
      {"origin inside itself", {text_record(A, 1, "abc", OpId{A, 2})}},
      {"origin cycle", {text_record(A, 1, "ab", OpId{B, 1}), text_record(B, 1, "cd", OpId{A, 2})}},
      {"counter overflow", {text_record(A, max - 1, "abc")}},
      {"end sentinel", {text_record(kEndSentinel.actor, max, "a")}},
  };
  for (const auto& c : cases) {
    FugueSeq seq;
    auto r = fugue::load_spans(seq, c.records);
    EXPECT_FALSE(r) << c.what;
    EXPECT_EQ(seq.len, 0) << c.what;
    EXPECT_TRUE(seq.spans.empty()) << c.what;
  }
}

TEST(FugueLoadTest, DeletedMaskBitsOutsideTheSpanAreIgnored) {
  FugueSeq seq;
  std::vector<SnapshotSpan> recs = {text_record(A, 1, "abcdefghij", {}, Side::right, {0x05, 0xff})};
  ASSERT_TRUE(fugue::load_spans(seq, recs));
  EXPECT_EQ(text_of(seq), "bdefgh");
  EXPECT_EQ(fugue::snapshot_spans(seq)[0].deleted, (std::vector<std::uint8_t>{0x05, 0x03}));
}

}  // namespace fugue_test
}  // namespace plumwick
