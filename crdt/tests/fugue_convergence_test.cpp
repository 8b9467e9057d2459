// Replicas making random concurrent edits and marks, with the edits delivered to the
// others in random order (causal order not kept, duplicates included), end
// with the same sequence: the same element order (the tree order of the
// definition), the same text, the same runs and the same snapshot records.
#include <random>

#include <gtest/gtest.h>

#include "crdt/sequence/fugue.h"
#include "crdt/tests/fugue_test_util.h"

namespace plumwick {
namespace fugue_convergence_test {

using testutil::all_ids;
using testutil::consistent;
using testutil::text_of;

// One edit as sent to the other replicas. A set mark makes it a mark, is_delete a deletion of
// ranges, and anything else an insert whose elements take consecutive counters from id.
struct SeqOp {
  bool is_delete = false;
  std::optional<Mark> mark;
  OpId id;
  std::optional<OpId> origin;
  Side side = Side::right;
  std::vector<char32_t> chars;  // empty: one embed
  std::vector<IdRange> ranges;
};

struct Replica {
  ActorId actor;
  std::int64_t next_ctr = 1;
  FugueSeq seq;
  // Operations, or the unapplied rest of a deletion, that name elements this replica does not have
  // yet.
  std::vector<SeqOp> pending;

  // true when the op took effect (wholly or partly).
  bool apply(SeqOp& op) {
    if (op.mark) {
      if (fugue::add_mark(seq, *op.mark)) return true;
      pending.push_back(op);
      return false;
    }
    if (op.is_delete) {
      // What comes back is the part whose elements are unknown here. If 1..5 is to be deleted and
      // only 1..3 have arrived, 4..5 goes to pending and the call still counts as progress.
      auto missing = fugue::delete_ranges(seq, op.ranges);
      bool progress = missing != op.ranges;
      if (!missing.empty()) {
        SeqOp rest = op;
        rest.ranges = std::move(missing);
        pending.push_back(std::move(rest));
      }
      return progress;
    }
    Integrated r = op.chars.empty()
                       ? fugue::integrate(seq, op.id, op.origin, op.side, json::Value(json::Object{{"n", op.id.ctr}}))
                       : fugue::integrate(seq, op.id, op.origin, op.side, op.chars);
    // An insert waits as a whole, since its place is defined by its origin. A repeated delivery
    // must end in neither this case nor a rejection.
    if (r == Integrated::missing_origin) {
      pending.push_back(op);
      return false;
    }
    EXPECT_NE(r, Integrated::rejected);
    return true;
  }

  // Retries waiting operations only after something took effect, as nothing else can unblock them.
  // Passes repeat until one changes nothing: with C waiting on B and B on A, the arrival of A lets
  // B in on the first pass and C, if listed before B, on the second.
  void receive(SeqOp op) {
    if (!apply(op)) return;
    for (bool progress = true; progress && !pending.empty();) {
      progress = false;
      // The list is moved out first because apply appends to pending whatever must go on waiting,
      // which would invalidate a loop over pending itself.
      auto sweep = std::move(pending);
      pending.clear();
      for (auto& p : sweep) progress |= apply(p);
    }
  }
};

// Joins neighbours in the list when the actor is the same and the counter is one higher: counters
// 1, 2, 4 become 1..2 and 4..4. The order of the ids is kept.
std::vector<IdRange> ranges_of(const std::vector<OpId>& ids) {
  std::vector<IdRange> out;
  for (const OpId& id : ids) {
    if (!out.empty() && out.back().actor == id.actor && out.back().to + 1 == id.ctr)
      out.back().to = id.ctr;
    else
      out.push_back({id.actor, id.ctr, id.ctr});
  }
  return out;
}

// Makes one random edit, applies it to r at once and returns it for delivery elsewhere. Only
// inserts go into ref, because deletions leave tombstones and marks add no elements, so neither
// changes the element order.
SeqOp local_edit(Replica& r, std::mt19937_64& rng, testutil::ReferenceTree& ref) {
  auto pick = [&](std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng); };
  SeqOp op;
  // The check for visible elements also guards the picks below, whose upper limit would otherwise
  // be -1.
  if (r.seq.visible > 0 && pick(0, 5) == 0) {
    // A mark over a random visible stretch (or to the end of the sequence).
    static const char* names[] = {"bold", "link", "code"};
    static const json::Value values[] = {true, "x", "y", nullptr};
    const std::int64_t from = pick(0, r.seq.visible - 1);
    const std::int64_t to = pick(from, r.seq.visible - 1);
    // The flag puts the anchor after its element when true, before it when false. Most marks
    // therefore enclose their stretch, while some start after or end before their element and may
    // cover nothing.
    Anchor start{fugue::id_at(r.seq, from), pick(0, 3) == 0};
    Anchor end = pick(0, 4) == 0 ? Anchor{kEndSentinel, false} : Anchor{fugue::id_at(r.seq, to), pick(0, 3) != 0};
    op.id = {r.actor, r.next_ctr++};
    // The random first number makes stamps tie and run against the order of creation, so the
    // winning mark cannot depend on arrival. Actor and counter tell equal ones apart.
    op.mark = Mark{names[pick(0, 2)], values[pick(0, 3)], start, end, Stamp{pick(1, 50), r.actor, op.id.ctr}};
    EXPECT_TRUE(fugue::add_mark(r.seq, *op.mark));
    return op;
  }
  if (r.seq.visible > 0 && pick(0, 3) == 0) {
    const std::int64_t from = pick(0, r.seq.visible - 1);
    op.is_delete = true;
    // The stretch is half-open and cut at the end of the text, so it always holds at least one id.
    op.ranges = ranges_of(fugue::ids_between(r.seq, from, from + pick(1, 6)));
    op.id = {r.actor, r.next_ctr++};
    fugue::delete_ranges(r.seq, op.ranges);
    return op;
  }
  fugue::InsertPoint at;
  std::optional<OpId> before;        // the element the insert must precede
  std::optional<std::int64_t> index;  // or the visible index it must take
  if (r.seq.len > 0 && pick(0, 5) == 0) {
    // Before a random element, tombstones included.
    auto all = all_ids(r.seq);
    before = all[static_cast<std::size_t>(pick(0, static_cast<std::int64_t>(all.size()) - 1))];
    at = *fugue::origin_before(r.seq, *before);
  } else {
    // Typing runs often continue at the same place.
    index = pick(0, 4) == 0 ? pick(0, r.seq.visible) : std::max<std::int64_t>(0, r.seq.visible - pick(0, 1));
    at = fugue::origin_at(r.seq, *index);
  }
  static const char32_t alphabet[] = {U'a', U'b', U'c', U'x', U'\u00e9', U'\U0001F600', U'\U00010348', U' '};
  // The counter is not advanced yet, because an insert uses one per element. Three characters from
  // 7 take 7, 8 and 9, and the next operation gets 10.
  op.id = {r.actor, r.next_ctr};
  op.origin = at.origin;
  op.side = at.side;
  if (pick(0, 9) != 0)
    for (std::int64_t n = pick(1, 5); n > 0; --n) op.chars.push_back(alphabet[pick(0, 7)]);
  const std::int64_t width = op.chars.empty() ? 1 : static_cast<std::int64_t>(op.chars.size());
  r.next_ctr += width;
  EXPECT_EQ(op.chars.empty() ? fugue::integrate(r.seq, op.id, op.origin, op.side, json::Value(json::Object{{"n", op.id.ctr}}))
                             : fugue::integrate(r.seq, op.id, op.origin, op.side, op.chars),
            Integrated::applied);
  ref.add(op.id, op.origin, op.side, width);
  // The insert landed where it was aimed.
  if (index) {
    EXPECT_EQ(fugue::visible_index_of(r.seq, op.id), *index);
  }
  if (before) {
    // The last new element, not the first, must sit directly ahead of the target in the order that
    // includes tombstones.
    EXPECT_EQ(*fugue::full_index_of(r.seq, OpId{op.id.actor, op.id.ctr + width - 1}) + 1,
              *fugue::full_index_of(r.seq, *before));
  }
  return op;
}

// Every position query agrees with a plain walk of the elements.
void check_queries(const FugueSeq& seq, std::mt19937_64& rng) {
  const auto all = all_ids(seq);
  std::vector<OpId> visible;
  std::vector<std::size_t> utf16_before;  // UTF-16 offset of each visible element
  std::size_t u = 0;
  std::int64_t vis_before = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    ASSERT_EQ(fugue::full_index_of(seq, all[i]), static_cast<std::int64_t>(i));
    // For a tombstone this is the number of visible elements ahead of it, so the count is compared
    // before the element itself is added.
    ASSERT_EQ(fugue::visible_index_of(seq, all[i]), vis_before);
    if (*fugue::is_visible(seq, all[i])) {
      visible.push_back(all[i]);
      utf16_before.push_back(u);
      auto s = *fugue::find_span(seq, all[i]);
      const Span& sp = seq.spans[s];
      // An embed takes one UTF-16 unit, a character outside the basic plane two, any other
      // character one.
      u += sp.is_embed() ? 1 : (utf::is_astral(seq.char_at(sp, all[i].ctr - sp.start)) ? 2 : 1);
      ++vis_before;
    }
  }
  for (std::size_t i = 0; i < visible.size(); ++i) ASSERT_EQ(fugue::id_at(seq, static_cast<std::int64_t>(i)), visible[i]);
  for (int k = 0; k < 50 && !visible.empty(); ++k) {
    const auto from = static_cast<std::int64_t>(rng() % visible.size());
    const auto to = from + static_cast<std::int64_t>(rng() % 20);
    std::vector<OpId> want(visible.begin() + from, visible.begin() + std::min<std::int64_t>(to, static_cast<std::int64_t>(visible.size())));
    ASSERT_EQ(fugue::ids_between(seq, from, to), want);
  }
  // UTF-16 conversions: element n starts at utf16_before[n]; an offset inside
  // a surrogate pair counts that character.
  for (std::size_t n = 0; n <= visible.size(); ++n) {
    const std::size_t off = n < visible.size() ? utf16_before[n] : u;
    ASSERT_EQ(fugue::index_to_utf16(&seq, ElemIndex(n)).value, off);
    ASSERT_EQ(fugue::utf16_to_index(&seq, Utf16Offset(off)).value, n);
    // A gap of two units to the next element marks a surrogate pair. In "a😀b" the elements start
    // at 0, 1 and 3, so offset 2 falls inside the pair and converts to index 2.
    const bool pair = n < visible.size() && (n + 1 < visible.size() ? utf16_before[n + 1] : u) == off + 2;
    if (pair) {
      ASSERT_EQ(fugue::utf16_to_index(&seq, Utf16Offset(off + 1)).value, n + 1);
    }
  }
  ASSERT_EQ(fugue::utf16_to_index(&seq, Utf16Offset(u + 10)).value, visible.size());
  ASSERT_EQ(fugue::index_to_utf16(&seq, ElemIndex(visible.size() + 10)).value, u);
}

// Plays one whole history from the seed: rounds of local edits with partial, shuffled delivery,
// then delivery of the rest, then comparison of all replicas with each other and with the
// reference tree.
void run_scenario(std::uint64_t seed, int rounds) {
  std::mt19937_64 rng(seed);
  // Actors with the top bit set check that ids compare as unsigned.
  std::vector<Replica> reps(3);
  reps[0].actor = ActorId(0x1111);
  reps[1].actor = ActorId(0x8000000000000001ULL);
  reps[2].actor = ActorId(0xfffffffffffffff0ULL);
  testutil::ReferenceTree ref;
  std::vector<std::vector<SeqOp>> inbox(3);

  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < reps.size(); ++i) {
      const int edits = static_cast<int>(rng() % 4);
      for (int e = 0; e < edits; ++e) {
        SeqOp op = local_edit(reps[i], rng, ref);
        for (std::size_t j = 0; j < reps.size(); ++j)
          if (j != i) inbox[j].push_back(op);
      }
    }
    // Deliver a random part of each inbox in random order, sometimes twice.
    for (std::size_t j = 0; j < reps.size(); ++j) {
      std::shuffle(inbox[j].begin(), inbox[j].end(), rng);
      // Anything from nothing to the full inbox is taken. What stays is shuffled again next round,
      // so an operation can arrive long after others that build on it.
      const std::size_t take = inbox[j].empty() ? 0 : rng() % (inbox[j].size() + 1);
      for (std::size_t k = 0; k < take; ++k) {
        reps[j].receive(inbox[j].back());
        if (rng() % 8 == 0) reps[j].receive(inbox[j].back());
        inbox[j].pop_back();
      }
    }
  }
  for (std::size_t j = 0; j < reps.size(); ++j) {
    std::shuffle(inbox[j].begin(), inbox[j].end(), rng);
    for (auto& op : inbox[j]) reps[j].receive(op);
    // Once everything has been delivered, nothing may still be waiting for an element.
    EXPECT_TRUE(reps[j].pending.empty()) << "seed " << seed;
  }

  const auto order = ref.order();
  const auto records = fugue::snapshot_spans(reps[0].seq);
  for (auto& r : reps) {
    ASSERT_TRUE(consistent(r.seq)) << "seed " << seed;
    EXPECT_EQ(all_ids(r.seq), order) << "seed " << seed;
    EXPECT_EQ(text_of(r.seq), text_of(reps[0].seq)) << "seed " << seed;
    EXPECT_EQ(fugue::snapshot_spans(r.seq), records) << "seed " << seed;
    EXPECT_EQ(fugue::runs(r.seq), fugue::runs(reps[0].seq)) << "seed " << seed;
    // Runs do not show marks that are overridden or cover nothing, so the number stored is
    // compared as well.
    EXPECT_EQ(r.seq.marks.size(), reps[0].seq.marks.size()) << "seed " << seed;
  }
  check_queries(reps[0].seq, rng);
  FugueSeq loaded;
  ASSERT_TRUE(fugue::load_spans(loaded, records));
  EXPECT_EQ(all_ids(loaded), order);
  EXPECT_EQ(fugue::snapshot_spans(loaded), records);
  EXPECT_TRUE(consistent(loaded));
  // The records carry elements and deletions but no marks. These are added after loading, since
  // add_mark needs its anchors to exist.
  for (const Mark& m : reps[0].seq.marks) EXPECT_TRUE(fugue::add_mark(loaded, m));
  EXPECT_EQ(fugue::runs(loaded), fugue::runs(reps[0].seq));
}

TEST(FugueConvergenceTest, RandomConcurrentEditsConverge) {
  for (std::uint64_t seed = 1; seed <= 40; ++seed) run_scenario(seed, 40);
}

TEST(FugueConvergenceTest, LongerHistoriesSplitGroups) {
  // About 4.5 edits are made per round, so 400 rounds give some 1800 operations against 180 in the
  // shorter test.
  for (std::uint64_t seed = 100; seed <= 102; ++seed) run_scenario(seed, 400);
}

}  // namespace fugue_convergence_test
}  // namespace plumwick
