#include "crdt/page/doc_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "crdt/doc/snapshot.h"
#include "crdt/tests/doc_test_util.h"

namespace plumwick {
namespace doc_state_test {

using namespace test;

const Path kTitle{"title"};
const Path kText{"b", "x", "t"};

std::string snap_text(DocState& s) { return json::to_text(s.snapshot().encode()); }

TEST(DocState, FreshStateIsEmpty) {
  DocState s("d1");
  EXPECT_EQ(s.doc(), "d1");
  EXPECT_TRUE(s.vv().empty());
  EXPECT_EQ(s.lamport(), 0);
  EXPECT_FALSE(s.page());
  EXPECT_TRUE(s.cache().meta_dirty() && s.cache().blocks_dirty() && s.cache().title_dirty());
  EXPECT_EQ(s.get({"m", "icon"}), nullptr);
  EXPECT_EQ(s.sequence(kTitle), nullptr);
  EXPECT_FALSE(s.has_elements(kTitle));
}

TEST(DocState, RepeatedChangeBringsNothing) {
  DocState s("d");
  Change c = change_of(kA, 1, 3, {ins_op(kTitle, std::nullopt, Side::right, "hi"), set_op({"m", "a"}, 1)});
  EXPECT_FALSE(s.apply_change(c));
  const std::string before = snap_text(s);
  EXPECT_TRUE(s.apply_change(c));
  EXPECT_EQ(snap_text(s), before);
  EXPECT_EQ(s.vv().get(kA), 3);
  EXPECT_EQ(s.lamport(), 3);
  EXPECT_EQ(text_of(s, kTitle), "hi");
}

TEST(DocState, RegisterWritesOrderByStamp) {
  struct Write {
    ActorId actor;
    std::int64_t ctr;
    std::int64_t lamport;
    int value;
  };
  struct Case {
    Write a, b;
    int winner;
  };
  const Case cases[] = {
      {{kA, 1, 5, 1}, {kB, 1, 4, 2}, 1},   // higher lamport
      {{kA, 1, 4, 1}, {kB, 1, 4, 2}, 2},   // equal lamport: higher actor
      {{kC, 1, 4, 1}, {kB, 1, 4, 2}, 1},   // actors compare unsigned
      {{kA, 1, 4, 1}, {kA, 2, 4, 2}, 2},   // same actor: higher counter
      {{kA, 1, -1, 1}, {kB, 1, -2, 2}, 1}, // lamport compares signed
  };
  for (const Case& c : cases) {
    for (bool swap : {false, true}) {
      DocState s("d");
      const Write& first = swap ? c.b : c.a;
      const Write& second = swap ? c.a : c.b;
      s.apply_change(change_of(first.actor, first.ctr, first.lamport, {set_op({"m", "k"}, first.value)}));
      s.apply_change(change_of(second.actor, second.ctr, second.lamport, {set_op({"m", "k"}, second.value)}));
      ASSERT_TRUE(s.get({"m", "k"}));
      EXPECT_EQ(*s.get({"m", "k"}), json::Value(c.winner));
    }
  }
  // An equal stamp changes nothing: a write of the register's own stamp,
  // left pending in a snapshot, is retried on load past the version vector.
  DocState s("d");
  s.apply_change(change_of(kA, 1, 1, {set_op({"m", "k"}, 1)}));
  Snapshot snap = s.snapshot();
  snap.pend.push_back(PendingOp{set_op({"m", "k"}, 2), kA, 1, 1});
  const DocState loaded = DocState::from_snapshot(snap);
  EXPECT_EQ(*loaded.get({"m", "k"}), json::Value(1));
  EXPECT_TRUE(loaded.pend().empty());
}

TEST(DocState, NullRegisterStaysButReadsAbsent) {
  DocState s("d");
  s.apply_change(change_of(kA, 1, 1, {set_op({"m", "k"}, 1)}));
  s.apply_change(change_of(kA, 2, 2, {set_op({"m", "k"}, nullptr)}));
  EXPECT_EQ(s.get({"m", "k"}), nullptr);
  ASSERT_TRUE(s.register_at({"m", "k"}));
  EXPECT_EQ(s.register_at({"m", "k"})->ctr, 2);
  EXPECT_TRUE(s.values().empty());
}

TEST(DocState, RegisterFoundByItsTwoSegments) {
  // The look-up by two segments finds what the look-up by path finds:
  // null values included, longer segments than a short text holds, and
  // never a register of more or fewer segments.
  const std::string long_key(40, 'k');
  DocState s("d");
  s.apply_change(change_of(kA, 1, 1,
                           {set_op({"m", "k"}, 1), set_op({"m", "gone"}, nullptr), set_op({"m", long_key}, "x"),
                            set_op({"b", "k", "type"}, "p"), set_op({"m"}, 2)}));
  const struct {
    std::string first, second;
    bool found;
  } cases[] = {{"m", "k", true},  {"m", "gone", true}, {"m", long_key, true}, {"m", "missing", false},
               {"b", "k", false}, {"m", "", false},    {"", "m", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first + "/" + c.second);
    const Register* r = s.register_at(c.first, c.second);
    EXPECT_EQ(r, s.register_at(Path{c.first, c.second}));
    EXPECT_EQ(r != nullptr, c.found);
  }
  ASSERT_TRUE(s.register_at("m", long_key));
  EXPECT_EQ(s.register_at("m", long_key)->value, json::Value("x"));
  EXPECT_EQ(s.meta_value("k"), json::Value(1));
  EXPECT_EQ(s.meta_value("gone"), json::Value());
  EXPECT_EQ(s.meta_value("missing"), std::nullopt);
}

TEST(DocState, NonFiniteNumbersAreStoredAsNull) {
  DocState s("d");
  json::Object o;
  o.insert("y", std::nan(""));
  o.insert("z", json::Array{json::Value(std::numeric_limits<double>::infinity()), json::Value(1.5)});
  s.apply_change(change_of(kA, 1, 1, {set_op({"m", "cover"}, std::nan("")), set_op({"m", "o"}, o)}));
  ASSERT_TRUE(s.register_at({"m", "cover"}));
  EXPECT_TRUE(s.register_at({"m", "cover"})->value.is_null());
  EXPECT_EQ(json::to_text(*s.get({"m", "o"})), R"({"y":null,"z":[null,1.5]})");
  // What this replica holds is what a peer loads from its snapshot.
  auto loaded = DocState::from_snapshot(*Snapshot::from_text(snap_text(s)));
  EXPECT_EQ(loaded.reg(), s.reg());
}

TEST(DocState, OpsOnPathsOfTheWrongKindAreIgnored) {
  DocState s("d");
  s.apply_change(change_of(kA, 1, 1,
                           {set_op(kTitle, "x"), set_op(kText, 1), ins_op({"m", "icon"}, std::nullopt, Side::right, "a"),
                            del_op({"m", "icon"}, {{kA, 1, 1}}),
                            mark_op({"m", "icon"}, {{kA, 1}, false}, {kEndSentinel, false}, "b", true),
                            set_op({"x", "y"}, 1), ins_op({"x", "y"}, std::nullopt, Side::right, "z")}));
  EXPECT_FALSE(s.register_at(kTitle));
  EXPECT_FALSE(s.register_at(kText));
  EXPECT_FALSE(s.sequence({"m", "icon"}));
  EXPECT_TRUE(s.pend().empty());
  EXPECT_EQ(*s.get({"x", "y"}), json::Value(1));
  EXPECT_EQ(text_of(s, {"x", "y"}), "z");
  EXPECT_EQ(s.vv().get(kA), 7);
}

TEST(DocState, InsertWaitsForItsOrigin) {
  // A types "ab"; B inserts "X" after "a". B's change arrives first.
  Change a = change_of(kA, 1, 1, {ins_op(kText, std::nullopt, Side::right, "ab")});
  Change b = change_of(kB, 1, 2, {ins_op(kText, OpId{kA, 1}, Side::right, "X")});
  DocState in_order("d"), reversed("d");
  in_order.apply_change(a);
  in_order.apply_change(b);
  reversed.apply_change(b);
  EXPECT_EQ(reversed.pend().size(), 1u);
  EXPECT_EQ(reversed.vv().get(kB), 1);
  reversed.apply_change(a);
  EXPECT_TRUE(reversed.pend().empty());
  EXPECT_EQ(text_of(reversed, kText), text_of(in_order, kText));
  EXPECT_EQ(snap_text(reversed), snap_text(in_order));
}

TEST(DocState, RetryRunsToAFixpoint) {
  // Three inserts, each after the previous one's element, arrive newest first.
  Change c1 = change_of(kA, 1, 1, {ins_op(kTitle, std::nullopt, Side::right, "a")});
  Change c2 = change_of(kB, 1, 2, {ins_op(kTitle, OpId{kA, 1}, Side::right, "b")});
  Change c3 = change_of(kC, 1, 3, {ins_op(kTitle, OpId{kB, 1}, Side::right, "c")});
  DocState s("d");
  s.apply_change(c3);
  s.apply_change(c2);
  EXPECT_EQ(s.pend().size(), 2u);
  s.apply_change(c1);
  EXPECT_TRUE(s.pend().empty());
  EXPECT_EQ(text_of(s, kTitle), "abc");
}

TEST(DocState, SequenceIsCreatedOnlyByAnInsertWithoutOrigin) {
  DocState s("d");
  s.apply_change(change_of(kB, 1, 1, {ins_op(kTitle, OpId{kA, 1}, Side::right, "x")}));
  EXPECT_FALSE(s.sequence(kTitle));
  EXPECT_EQ(s.pend().size(), 1u);
  // An empty insert does nothing but still uses its counter.
  s.apply_change(change_of(kA, 1, 1, {ins_op(kTitle, std::nullopt, Side::right, "")}));
  EXPECT_FALSE(s.sequence(kTitle));
  EXPECT_EQ(s.vv().get(kA), 1);
  s.apply_change(change_of(kA, 2, 2, {ins_op(kTitle, std::nullopt, Side::right, "y")}));
  EXPECT_EQ(text_of(s, kTitle), "y");
  EXPECT_EQ(s.pend().size(), 1u);  // its origin (A, 1) was the empty insert: it names nothing
}

TEST(DocState, DeletePartlyAppliesAndWaitsForTheRest) {
  DocState s("d");
  s.apply_change(change_of(kA, 1, 1, {ins_op(kText, std::nullopt, Side::right, "abc")}));
  Change del = change_of(kB, 1, 2, {del_op(kText, {{kA, 2, 2}, {kC, 1, 2}, {kA, 10, 11}})});
  s.apply_change(del);
  EXPECT_EQ(text_of(s, kText), "ac");
  ASSERT_EQ(s.pend().size(), 1u);
  const DelOp* rest = s.pend()[0].op.as<DelOp>();
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->ranges, (std::vector<IdRange>{{kC, 1, 2}, {kA, 10, 11}}));
  EXPECT_EQ(s.pend()[0].ctr, 1);
  EXPECT_EQ(s.pend()[0].actor, kB);
  // C's text arrives: its two characters go at once.
  s.apply_change(change_of(kC, 1, 3, {ins_op(kText, OpId{kA, 3}, Side::right, "XY")}));
  EXPECT_EQ(text_of(s, kText), "ac");
  ASSERT_EQ(s.pend().size(), 1u);
  EXPECT_EQ(s.pend()[0].op.as<DelOp>()->ranges, (std::vector<IdRange>{{kA, 10, 11}}));
  // A delete on a path without a sequence waits whole.
  s.apply_change(change_of(kB, 2, 4, {del_op({"b", "y", "t"}, {{kA, 1, 1}})}));
  EXPECT_EQ(s.pend().size(), 2u);
}

TEST(DocState, MarkWaitsForItsAnchors) {
  DocState s("d");
  s.apply_change(change_of(kA, 1, 1, {ins_op(kText, std::nullopt, Side::right, "ab")}));
  Change m = change_of(kB, 1, 3, {mark_op(kText, {{kA, 1}, false}, {{kC, 1}, true}, "bold", true)});
  s.apply_change(m);
  EXPECT_EQ(s.pend().size(), 1u);
  // The end sentinel needs no element.
  s.apply_change(change_of(kB, 2, 4, {mark_op(kText, {{kA, 2}, false}, {kEndSentinel, false}, "i", true)}));
  EXPECT_EQ(s.sequence(kText)->marks.size(), 1u);
  s.apply_change(change_of(kC, 1, 2, {ins_op(kText, OpId{kA, 2}, Side::right, "c")}));
  EXPECT_TRUE(s.pend().empty());
  EXPECT_EQ(s.sequence(kText)->marks.size(), 2u);
  // The same mark (same stamp) again, left pending in a snapshot and retried
  // on load, is stored once.
  {
    Snapshot snap = s.snapshot();
    snap.pend.push_back(PendingOp{m.ops[0], kB, 1, 3});
    s = DocState::from_snapshot(snap);
  }
  EXPECT_TRUE(s.pend().empty());
  EXPECT_EQ(s.sequence(kText)->marks.size(), 2u);
  const RichText& runs = fugue::runs(*s.sequence(kText));
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].text, "a");
  EXPECT_EQ(runs[1].text, "bc");
  EXPECT_EQ(runs[1].marks.size(), 2u);
}

TEST(DocState, OverlappingChangeAppliesOnlyNewCounters) {
  DocState s("d");
  s.apply_change(change_of(kA, 12, 1, {set_op({"m", "k12"}, 1)}));
  std::vector<Op> six;
  for (int i = 10; i <= 15; ++i) six.push_back(set_op({"m", "k" + std::to_string(i)}, i));
  EXPECT_FALSE(s.apply_change(change_of(kA, 10, 2, six)));
  for (int i = 10; i <= 11; ++i) EXPECT_FALSE(s.register_at({"m", "k" + std::to_string(i)})) << i;
  EXPECT_EQ(*s.get({"m", "k12"}), json::Value(1));
  for (int i = 13; i <= 15; ++i) EXPECT_EQ(*s.get({"m", "k" + std::to_string(i)}), json::Value(i));
  EXPECT_EQ(s.vv().get(kA), 15);

  // An op is skipped or applied whole, by its first counter.
  DocState t("d");
  t.apply_change(change_of(kA, 12, 1, {set_op({"m", "x"}, 1)}));
  t.apply_change(change_of(kA, 10, 2, {ins_op(kTitle, std::nullopt, Side::right, "abcde"), set_op({"m", "y"}, 1)}));
  EXPECT_FALSE(t.sequence(kTitle));
  EXPECT_TRUE(t.get({"m", "y"}));
  EXPECT_EQ(t.vv().get(kA), 15);
}

TEST(DocState, DeliveryOutOfOrderPerActorLeavesAGapForGood) {
  DocState s("d");
  Change c1 = change_of(kA, 1, 1, {set_op({"m", "one"}, 1)});
  Change c2 = change_of(kA, 2, 2, {set_op({"m", "two"}, 2)});
  Change c5 = change_of(kA, 5, 3, {set_op({"m", "five"}, 5)});
  EXPECT_FALSE(s.leaves_gap(c1));
  EXPECT_EQ(s.next_counter(kA), 1);
  EXPECT_TRUE(s.leaves_gap(c2));
  // The version vector keeps the highest counter seen: applying c2 first
  // makes c1 look known, and it is dropped.
  s.apply_change(c2);
  EXPECT_EQ(s.vv().get(kA), 2);
  EXPECT_TRUE(s.apply_change(c1));
  EXPECT_FALSE(s.get({"m", "one"}));
  EXPECT_FALSE(s.leaves_gap(c1));  // nothing new in it: no gap either
  // A change with a gap is still applied at once.
  EXPECT_TRUE(s.leaves_gap(c5));
  EXPECT_FALSE(s.apply_change(c5));
  EXPECT_EQ(s.vv().get(kA), 5);
  EXPECT_EQ(s.next_counter(kA), 6);
}

TEST(DocState, UnknownOpsDoNothing) {
  DocState s("d");
  json::Object raw;
  raw.insert("o", "copy");
  EXPECT_FALSE(s.apply_change(change_of(kA, 1, 1, {Op(UnknownOp{raw}), set_op({"m", "a"}, 1)})));
  EXPECT_TRUE(s.pend().empty());
  EXPECT_EQ(s.register_at({"m", "a"})->ctr, 2);
}

TEST(DocState, ChangesWhoseCountersCannotNameElementsBringNothing) {
  DocState s("d");
  EXPECT_TRUE(s.apply_change(change_of(kA, 0, 1, {set_op({"m", "a"}, 1)})));
  EXPECT_TRUE(s.apply_change(
      change_of(kA, std::numeric_limits<std::int64_t>::max(), 1, {ins_op(kTitle, std::nullopt, Side::right, "ab")})));
  // A change without ops at the first counter names nothing either.
  EXPECT_TRUE(s.apply_change(change_of(kB, 1, 1, {})));
  EXPECT_TRUE(s.reg().empty());
  EXPECT_TRUE(s.seq().empty());
  EXPECT_TRUE(s.vv().empty());
}

TEST(DocState, DirtyFlagsFollowWhatChanged) {
  DocState s("d");
  s.refresh();
  EXPECT_FALSE(s.cache().meta_dirty() || s.cache().blocks_dirty() || s.cache().title_dirty());
  s.apply_change(change_of(kA, 1, 1, {ins_op(kTitle, std::nullopt, Side::right, "Hi")}));
  EXPECT_TRUE(s.cache().title_dirty());
  EXPECT_FALSE(s.cache().meta_dirty() || s.cache().blocks_dirty());
  EXPECT_EQ(rich_text::plain_text(s.refresh().title), "Hi");
  EXPECT_FALSE(s.cache().title_dirty());

  s.apply_change(change_of(kA, 3, 2, {ins_op(kText, std::nullopt, Side::right, "x")}));
  EXPECT_EQ(s.cache().dirty_blocks(), (std::unordered_set<std::string>{"x"}));
  EXPECT_FALSE(s.cache().meta_dirty() || s.cache().blocks_dirty());
  s.apply_change(change_of(kA, 4, 3, {ins_op({"b", "x", "cell", "c"}, std::nullopt, Side::right, "x")}));
  EXPECT_TRUE(s.cache().blocks_dirty());
  s.refresh();
  EXPECT_TRUE(s.cache().dirty_blocks().empty());
  s.apply_change(change_of(kA, 5, 4, {set_op({"b", "x", "type"}, "p")}));
  EXPECT_TRUE(s.cache().blocks_dirty());
  EXPECT_FALSE(s.cache().meta_dirty());
  s.refresh();
  s.apply_change(change_of(kA, 6, 5, {set_op({"m", "icon"}, 1)}));
  EXPECT_TRUE(s.cache().meta_dirty());
  s.refresh();
  // A deletion that hides nothing new does not mark the text.
  s.apply_change(change_of(kA, 7, 6, {del_op(kTitle, {{kB, 1, 1}})}));
  EXPECT_FALSE(s.cache().title_dirty());
  const PageMeta first = s.refresh();
  EXPECT_EQ(s.refresh(), first);
  EXPECT_EQ(s.page_view(), first);
}

}  // namespace doc_state_test
}  // namespace plumwick

namespace plumwick {
namespace doc_state_test {

using namespace test;

TEST(DocStateRefresh, TypingIntoOneTextMarksItsBlockAfterEachRefresh) {
  // Ops sharing one path, as a peer's typing reads: the block is marked
  // again once a refresh has emptied the set, and other blocks between.
  DocState s("d");
  const SharedPath x{"b", "x", "t"};
  const SharedPath y{"b", "y", "t"};
  const auto type = [&](const SharedPath& p, std::int64_t ctr, std::optional<OpId> origin) {
    s.apply_change(change_of(kA, ctr, ctr, {Op(InsOp{p, origin, Side::right, "a"})}));
  };
  type(x, 1, std::nullopt);
  type(y, 2, std::nullopt);
  s.refresh();
  type(x, 3, OpId{kA, 1});
  EXPECT_EQ(s.cache().dirty_blocks(), (std::unordered_set<std::string>{"x"}));
  type(x, 4, OpId{kA, 3});
  type(y, 5, OpId{kA, 2});
  type(x, 6, OpId{kA, 4});
  EXPECT_EQ(s.cache().dirty_blocks(), (std::unordered_set<std::string>{"x", "y"}));
  s.refresh();
  EXPECT_TRUE(s.cache().dirty_blocks().empty());
  s.apply_change(change_of(kA, 7, 7, {Op(DelOp{x, {{kA, 1, 1}}})}));
  EXPECT_EQ(s.cache().dirty_blocks(), (std::unordered_set<std::string>{"x"}));
  s.refresh();
  type(x, 8, OpId{kA, 6});
  EXPECT_EQ(s.cache().dirty_blocks(), (std::unordered_set<std::string>{"x"}));
  EXPECT_EQ(text_of(s, Path{"b", "x", "t"}), "aaaa");
  // Emptied by a refresh and filled with another block: typing into the
  // block marked last before still marks it.
  s.refresh();
  type(y, 9, OpId{kA, 5});
  type(x, 10, OpId{kA, 8});
  EXPECT_EQ(s.cache().dirty_blocks(), (std::unordered_set<std::string>{"x", "y"}));
}

// Merges before a page was ever derived, and after one was handed over,
// are all in the next page: nothing of them may be lost while no page is
// kept to patch.
TEST(DocStateRefresh, MergesWithoutAKeptPageShowInTheNextOne) {
  DocState s("d");
  const auto block = [](const std::string& id, const std::string& k, const std::string& text) {
    return std::vector<Op>{set_op({"b", id, "type"}, "p"), set_op({"b", id, "pos"}, json::Object().set("k", k)),
                           ins_op({"b", id, "t"}, std::nullopt, Side::right, text)};
  };
  s.apply_change(change_of(kA, 1, 1, block("x", "a", "uno")));
  s.apply_change(change_of(kA, 6, 2, {ins_op(kTitle, std::nullopt, Side::right, "T")}));
  const PageMeta first = s.take_page();
  EXPECT_EQ(first, s.page_meta());
  EXPECT_EQ(first.roots, (std::vector<std::string>{"x"}));
  // Handed over: a text, a new block and a setting merged before the next
  // refresh.
  s.apply_change(change_of(kA, 7, 3, {ins_op({"b", "x", "t"}, OpId{kA, 5}, Side::right, "!")}));
  s.apply_change(change_of(kA, 8, 4, block("y", "b", "dos")));
  s.apply_change(change_of(kA, 13, 5, {set_op({"m", "icon"}, 1)}));
  const PageMeta& next = s.refresh();
  EXPECT_EQ(next, s.page_meta());
  EXPECT_EQ(next.roots, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(next.blocks.at("x").text, (RichText{Run::text_run("uno!")}));
  EXPECT_EQ(rich_text::plain_text(next.title), "T");
  // A page kept again is patched as before.
  s.apply_change(change_of(kA, 14, 6, {ins_op({"b", "y", "t"}, OpId{kA, 12}, Side::right, "s")}));
  EXPECT_EQ(s.cache().dirty_blocks(), (std::unordered_set<std::string>{"y"}));
  EXPECT_EQ(s.refresh().blocks.at("y").text, (RichText{Run::text_run("doss")}));
}

TEST(DocStateRefresh, TypingPatchesOnlyThatBlock) {
  DocState s("d");
  // A page showing two blocks, x and y.
  s.apply_change(change_of(kA, 1, 1,
                           {set_op({"b", "x", "type"}, "p"), set_op({"b", "x", "pos"}, json::Object().set("k", "a")),
                            set_op({"b", "y", "type"}, "p"), set_op({"b", "y", "pos"}, json::Object().set("k", "b")),
                            ins_op({"b", "x", "t"}, std::nullopt, Side::right, "old"),
                            ins_op({"b", "y", "t"}, std::nullopt, Side::right, "kept")}));
  const PageMeta before = s.refresh();
  ASSERT_EQ(before.roots, (std::vector<std::string>{"x", "y"}));
  s.apply_change(change_of(kA, 12, 2, {ins_op({"b", "x", "t"}, OpId{kA, 7}, Side::right, "!")}));
  s.apply_change(change_of(kA, 13, 3, {ins_op({"b", "z", "t"}, std::nullopt, Side::right, "q")}));
  // Texts alone changed: the page is patched, not derived again.
  EXPECT_FALSE(s.cache().blocks_dirty() || s.cache().meta_dirty());
  EXPECT_EQ(s.cache().dirty_blocks(), (std::unordered_set<std::string>{"x", "z"}));
  const PageMeta& page = s.refresh();
  EXPECT_EQ(page.blocks.at("x").text, (RichText{Run::text_run("old!")}));
  EXPECT_EQ(page.blocks.at("y").text, before.blocks.at("y").text);
  EXPECT_FALSE(page.blocks.count("z"));  // not shown by the page: left alone
  EXPECT_EQ(page, s.page_meta());
  EXPECT_TRUE(s.cache().dirty_blocks().empty());
}

}  // namespace doc_state_test
}  // namespace plumwick

namespace plumwick {
namespace doc_state_test {

using namespace test;

TEST(DocStateLimits, CountersAtTheTopOfTheRange) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const Path t{"title"};
  DocState s("d");
  // The largest counter itself is never used.
  EXPECT_TRUE(s.apply_change(change_of(kA, max - 1, 1, {ins_op(t, std::nullopt, Side::right, "ab")})));
  EXPECT_TRUE(s.vv().empty());
  s.apply_change(change_of(kA, max - 2, 1, {ins_op(t, std::nullopt, Side::right, "ab")}));
  EXPECT_EQ(s.vv().get(kA), max - 1);
  EXPECT_EQ(s.next_counter(kA), max);
  s.apply_change(change_of(kB, 1, 2,
                           {ins_op(t, OpId{kA, max - 1}, Side::right, "c"), ins_op(t, OpId{kA, max - 2}, Side::right, "d"),
                            mark_op(t, {{kA, max - 1}, true}, {kEndSentinel, false}, "b", true),
                            del_op(t, {{kA, 1, max}, {kC, max, max}})}));
  EXPECT_EQ(text_of(s, t), "cd");
  ASSERT_EQ(s.pend().size(), 1u);
  auto snap = Snapshot::from_text(json::to_text(s.snapshot().encode()));
  ASSERT_TRUE(snap) << snap.error().message;
  DocState loaded = DocState::from_snapshot(*snap);
  EXPECT_EQ(json::to_text(loaded.snapshot().encode()), json::to_text(s.snapshot().encode()));
}

}  // namespace doc_state_test
}  // namespace plumwick
