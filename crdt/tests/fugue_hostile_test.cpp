// Operations and snapshot records from other devices may be anything: random
// ones must be applied, refused or kept waiting, never break the sequence.
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "crdt/sequence/fugue.h"
#include "crdt/tests/fugue_test_util.h"

namespace plumwick {
namespace fugue_hostile_test {

// Counters next to this limit would overflow if a length were added to them unchecked.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Draws from a deliberately small set of ids, four actors and mostly counters 1 to 40, so that
// operations often collide, overlap or name each other's elements.
struct Gen {
  std::mt19937_64 rng;
  std::int64_t pick(std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng); }
  ActorId actor() {
    static const std::uint64_t actors[] = {1, 2, 0x8000000000000000ULL, ~0ULL};
    return ActorId(actors[pick(0, 3)]);
  }
  // One counter in ten is zero or negative and one in ten lies within three of the maximum.
  std::int64_t ctr() {
    switch (pick(0, 9)) {
      case 0: return pick(-3, 0);
      case 1: return kMax - pick(0, 3);
      default: return pick(1, 40);
    }
  }
  OpId id() { return {actor(), ctr()}; }
  // Besides no origin and an ordinary id, it sometimes gives the end sentinel, which marks use as
  // an anchor.
  std::optional<OpId> origin() {
    if (pick(0, 4) == 0) return std::nullopt;
    if (pick(0, 9) == 0) return kEndSentinel;
    return id();
  }
  // May be empty, so inserts without any characters are tried too.
  std::vector<char32_t> text() {
    std::vector<char32_t> t;
    for (auto n = pick(0, 4); n > 0; --n) t.push_back(pick(0, 3) == 0 ? U'\U0001F600' : U'a' + static_cast<char32_t>(pick(0, 25)));
    return t;
  }
};

TEST(FugueHostileTest, RandomRemoteOperationsNeverBreakTheSequence) {
  for (std::uint64_t seed = 1; seed <= 30; ++seed) {
    Gen g{std::mt19937_64(seed)};
    FugueSeq seq;
    for (int i = 0; i < 400; ++i) {
      if (g.pick(0, 3) == 0) {
        std::vector<IdRange> ranges;
        for (auto n = g.pick(1, 3); n > 0; --n) {
          const std::int64_t from = g.ctr();
          // Adding at most 6 is done only up to kMax - 6, so the test itself does not overflow.
          // The offset can be negative, which gives ranges that end before they start.
          const std::int64_t to = g.pick(0, 5) == 0 || from > kMax - 6 ? kMax : from + g.pick(-2, 6);
          ranges.push_back({g.actor(), from, to});
        }
        auto missing = fugue::delete_ranges(seq, ranges);
        // Even for reversed or partly negative input, what is reported as missing must be well
        // formed: of -2..3 nothing below 1 may be waited for.
        for (const auto& m : missing) {
          EXPECT_LE(m.from, m.to);
          EXPECT_GE(m.from, 1);
        }
      } else if (g.pick(0, 9) == 0) {
        fugue::integrate(seq, g.id(), g.origin(), g.pick(0, 1) ? Side::left : Side::right,
                         json::Value(json::Object{{"i", i}}));
      } else {
        auto t = g.text();
        fugue::integrate(seq, g.id(), g.origin(), g.pick(0, 1) ? Side::left : Side::right, t);
      }
    }
    ASSERT_TRUE(testutil::consistent(seq)) << "seed " << seed;
    // Whatever got in round-trips through snapshot records.
    auto records = fugue::snapshot_spans(seq);
    FugueSeq loaded;
    ASSERT_TRUE(fugue::load_spans(loaded, records)) << "seed " << seed;
    EXPECT_EQ(testutil::all_ids(loaded), testutil::all_ids(seq));
    (void)fugue::runs(seq);
  }
}

TEST(FugueHostileTest, RandomSnapshotRecordsLoadOrAreRefused) {
  int loaded = 0;
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    Gen g{std::mt19937_64(seed)};
    std::vector<SnapshotSpan> records;
    for (auto n = g.pick(1, 8); n > 0; --n) {
      SnapshotSpan r;
      r.actor = g.actor();
      // Starts are usually laid out ten apart with a shift of up to 12. The first record begins at
      // 1 to 13 and the second at 11 to 23, so records of one actor may overlap or be out of
      // order.
      r.start = g.pick(0, 4) == 0 ? g.ctr() : 1 + 10 * static_cast<std::int64_t>(records.size()) + g.pick(0, 12);
      r.origin = g.pick(0, 3) == 0 ? g.origin() : std::nullopt;
      if (!records.empty() && g.pick(0, 2) != 0) {
        // Mostly an element of an earlier record, sometimes past its end.
        const auto& o = records[static_cast<std::size_t>(g.pick(0, static_cast<std::int64_t>(records.size()) - 1))];
        // Adding o.len itself names the element just past the record. The limit of 8 leaves room
        // for the longest length, 4 + 1 characters plus the false extra one below.
        if (o.start > 0 && o.start < kMax - 8) r.origin = OpId{o.actor, o.start + g.pick(0, o.len)};
      }
      r.side = g.pick(0, 1) ? Side::left : Side::right;
      if (g.pick(0, 5) == 0) {
        r.embed = json::Value(json::Object{});
        r.len = 1;
      } else {
        auto t = g.text();
        if (g.pick(0, 9) != 0) t.push_back(U'x');
        r.text = utf::encode(t);
        // One length in sixteen disagrees with the text.
        r.len = static_cast<std::int64_t>(t.size()) + (g.pick(0, 15) == 0 ? 1 : 0);
      }
      for (auto b = g.pick(0, 2); b > 0; --b) r.deleted.push_back(static_cast<std::uint8_t>(g.pick(0, 255)));
      records.push_back(std::move(r));
    }
    FugueSeq seq;
    if (!fugue::load_spans(seq, records)) {
      // A refused load must not leave part of the records behind.
      EXPECT_EQ(seq.len, 0);
      continue;
    }
    ++loaded;
    ASSERT_TRUE(testutil::consistent(seq)) << "seed " << seed;
    // A loaded sequence takes further inserts and queries.
    for (int i = 0; i < 20; ++i) {
      auto at = fugue::origin_at(seq, g.pick(0, seq.visible));
      auto t = g.text();
      // Actor 3 is not among the generated ones, so these ids are new. Steps of ten leave room for
      // the at most four characters of each insert.
      fugue::integrate(seq, {ActorId(3), 100 + i * 10}, at.origin, at.side, t);
    }
    ASSERT_TRUE(testutil::consistent(seq)) << "seed " << seed;
    (void)fugue::runs(seq);
  }
  EXPECT_GT(loaded, 30);  // the generator must reach the loading path too
}

}  // namespace fugue_hostile_test
}  // namespace plumwick
