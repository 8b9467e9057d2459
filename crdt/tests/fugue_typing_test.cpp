// Editing as a person types (runs at a moving cursor, backspaces, deletes
// ahead, jumps, pastes), checked against a plain model after every edit: the
// sequence keeps a cursor, held-back sums and per-span state for typing, and
// all of it must agree with the text, the element order and the position
// queries. A replica receiving the same edits, and sequences reloaded from
// snapshots midway (then edited further), must agree too.
#include <random>

#include <gtest/gtest.h>

#include "crdt/sequence/fugue.h"
#include "crdt/tests/fugue_test_util.h"

namespace plumwick {
namespace fugue_typing_test {

using testutil::all_ids;
using testutil::consistent;

struct Edit {
  bool is_delete = false;
  OpId id;
  std::optional<OpId> origin;
  Side side = Side::right;
  std::vector<char32_t> chars;  // empty: one embed
  std::vector<IdRange> ranges;
};

void apply(FugueSeq& seq, const Edit& e) {
  if (e.is_delete) {
    EXPECT_TRUE(fugue::delete_ranges(seq, e.ranges).empty());
  } else if (e.chars.empty()) {
    EXPECT_EQ(fugue::integrate(seq, e.id, e.origin, e.side, json::Value(json::Object{{"n", e.id.ctr}})),
              Integrated::applied);
  } else {
    EXPECT_EQ(fugue::integrate(seq, e.id, e.origin, e.side, e.chars), Integrated::applied);
  }
}

// Text, order and every position query against the model.
::testing::AssertionResult matches(const FugueSeq& seq, const std::u32string& text, const std::vector<OpId>& order) {
  if (fugue::plain_text(seq) != text) return ::testing::AssertionFailure() << "text";
  if (all_ids(seq) != order) return ::testing::AssertionFailure() << "order";
  if (auto c = consistent(seq); !c) return c;
  std::int64_t vis = 0;
  std::size_t u16 = 0;
  for (const OpId& id : order) {
    if (fugue::visible_index_of(seq, id) != vis) return ::testing::AssertionFailure() << "visible index " << vis;
    if (!*fugue::is_visible(seq, id)) continue;
    if (fugue::id_at(seq, vis) != id) return ::testing::AssertionFailure() << "id at " << vis;
    if (fugue::index_to_utf16(&seq, ElemIndex(static_cast<std::size_t>(vis))).value != u16)
      return ::testing::AssertionFailure() << "utf16 of " << vis;
    if (fugue::utf16_to_index(&seq, Utf16Offset(u16)).value != static_cast<std::size_t>(vis))
      return ::testing::AssertionFailure() << "index of utf16 " << u16;
    u16 += utf::is_astral(text[static_cast<std::size_t>(vis)]) ? 2 : 1;
    ++vis;
  }
  return ::testing::AssertionSuccess();
}

TEST(FugueTypingTest, TypingAtAMovingCursorMatchesAPlainModel) {
  std::mt19937_64 rng(27);
  auto pick = [&](std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng); };
  static const char32_t alphabet[] = {U'a', U'b', U' ', U'\u00e9', U'\U0001F600'};
  const ActorId me(0x42), other(0x7);

  FugueSeq seq, remote;
  std::u32string text;
  testutil::ReferenceTree ref;
  std::vector<Edit> sent;
  std::int64_t ctr = 1, other_ctr = 1, cursor = 0;

  for (int step = 0; step < 4000; ++step) {
    const std::int64_t roll = pick(0, 99);
    Edit e;
    if (roll < 8) {
      cursor = pick(0, seq.visible);  // a click elsewhere
      continue;
    }
    if (roll < 22 && seq.visible > 0) {
      // Backspace (often a few in a row), or delete ahead, or a selection
      // (sometimes a long one, across words of a span's deleted bits).
      const std::int64_t n =
          std::min<std::int64_t>(roll < 18 ? 1 : roll == 21 && step % 3 == 0 ? pick(60, 200) : pick(1, 8), seq.visible);
      std::int64_t from = roll < 20 ? cursor - n : cursor;
      from = std::clamp<std::int64_t>(from, 0, seq.visible - n);
      e.is_delete = true;
      for (const OpId& id : fugue::ids_between(seq, from, from + n)) {
        if (!e.ranges.empty() && e.ranges.back().actor == id.actor && e.ranges.back().to + 1 == id.ctr)
          e.ranges.back().to = id.ctr;
        else
          e.ranges.push_back({id.actor, id.ctr, id.ctr});
      }
      text.erase(static_cast<std::size_t>(from), static_cast<std::size_t>(n));
      cursor = from;
    } else if (roll < 25 && seq.visible > 0) {
      // Another device deletes a few elements, maybe just before the cursor.
      const OpId anchor = fugue::id_at(seq, std::max<std::int64_t>(cursor - 1, 0));
      const auto ids = all_ids(seq);
      const auto at = static_cast<std::int64_t>(std::find(ids.begin(), ids.end(), anchor) - ids.begin());
      const std::int64_t from = std::max<std::int64_t>(0, at - pick(0, 6));
      const std::int64_t to = std::clamp<std::int64_t>(at + pick(-1, 1), from, static_cast<std::int64_t>(ids.size()));
      const std::vector<OpId> gone(ids.begin() + from, ids.begin() + to);
      e.is_delete = true;
      for (const OpId& id : gone) {
        // As ranges: runs of one actor reach the span across the cursor.
        if (!e.ranges.empty() && e.ranges.back().actor == id.actor && e.ranges.back().to + 1 == id.ctr)
          e.ranges.back().to = id.ctr;
        else
          e.ranges.push_back({id.actor, id.ctr, id.ctr});
      }
      apply(seq, e);
      text = fugue::plain_text(seq);
      sent.push_back(e);
      cursor = cursor == 0 ? 0 : *fugue::visible_index_of(seq, anchor) + (*fugue::is_visible(seq, anchor) ? 1 : 0);
      continue;
    } else if (roll < 28 && seq.len > 0) {
      // Another device's insert, integrated here as it arrives.
      const auto ids = all_ids(seq);
      const OpId near = ids[static_cast<std::size_t>(pick(0, static_cast<std::int64_t>(ids.size()) - 1))];
      e.id = {other, other_ctr};
      e.origin = near;
      e.side = pick(0, 1) ? Side::right : Side::left;
      e.chars = {U'R', U'\U00010348'};
      other_ctr += 2;
      apply(seq, e);
      ref.add(e.id, e.origin, e.side, 2);
      text = fugue::plain_text(seq);  // the model follows where it landed
      sent.push_back(e);
      cursor = std::min(cursor, seq.visible);
      continue;
    } else {
      const fugue::InsertPoint at = fugue::origin_at(seq, cursor);
      e.id = {me, ctr};
      e.origin = at.origin;
      e.side = at.side;
      if (roll >= 97) {
        // an embed: one element, never extended
      } else {
        for (std::int64_t n = roll >= 92 ? pick(2, 40) : 1; n > 0; --n) e.chars.push_back(alphabet[pick(0, 4)]);
      }
      const auto width = static_cast<std::int64_t>(e.chars.empty() ? 1 : e.chars.size());
      ref.add(e.id, e.origin, e.side, width);
      if (e.chars.empty())
        text.insert(text.begin() + cursor, rich_text::kEmbedChar);
      else
        text.insert(text.begin() + cursor, e.chars.begin(), e.chars.end());
      ctr += width;
      cursor += width;
    }
    apply(seq, e);
    sent.push_back(e);
    ASSERT_EQ(fugue::plain_text(seq), text) << "step " << step;
    if (step % 97 == 0) {
      ASSERT_TRUE(matches(seq, text, ref.order())) << "step " << step;
    }
    if (step % 1000 == 999) {
      // Continue on a sequence loaded from the snapshot.
      FugueSeq loaded;
      ASSERT_TRUE(fugue::load_spans(loaded, fugue::snapshot_spans(seq)));
      seq = std::move(loaded);
      ASSERT_TRUE(matches(seq, text, ref.order())) << "step " << step;
    }
  }
  ASSERT_TRUE(matches(seq, text, ref.order()));

  // The same edits arriving at another device, in order.
  for (const Edit& e : sent) apply(remote, e);
  EXPECT_TRUE(matches(remote, text, ref.order()));
  EXPECT_EQ(fugue::snapshot_spans(remote), fugue::snapshot_spans(seq));
}

TEST(FugueTypingTest, ContinuingASpanWithIdsTakenElsewhereIsRefused) {
  // A:1..3 typed at the root; A:x placed before it, so some ids right after
  // the span are taken although its last element has no child.
  const ActorId a(0x42);
  struct Case {
    const char* what;
    std::int64_t x;
    std::string text;  // inserted as A:4.. after A:3
    Integrated want;
    std::string after;
  };
  const Case cases[] = {
      {"names a known element", 4, "d", Integrated::known, "Xabc"},
      {"overlaps a later span", 6, "defg", Integrated::rejected, "Xabc"},
      {"fits in the gap", 6, "de", Integrated::applied, "Xabcde"},
  };
  for (const Case& c : cases) {
    FugueSeq seq;
    ASSERT_EQ(fugue::integrate(seq, {a, 1}, std::nullopt, Side::right, testutil::cps("abc")), Integrated::applied);
    ASSERT_EQ(fugue::integrate(seq, {a, c.x}, std::nullopt, Side::left, testutil::cps("X")), Integrated::applied);
    EXPECT_EQ(fugue::integrate(seq, {a, 4}, OpId{a, 3}, Side::right, testutil::cps(c.text)), c.want) << c.what;
    EXPECT_EQ(testutil::text_of(seq), c.after) << c.what;
    EXPECT_TRUE(consistent(seq)) << c.what;
  }
}

// Spans entered one by one at scattered places fill groups that split again
// and again while the position sums are in use: after every split the sums
// must still answer each prefix, and positions must follow the model.
TEST(FugueTypingTest, GroupSplitsKeepThePositionSumsInUse) {
  std::mt19937_64 rng(55);
  auto pick = [&](std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng); };
  FugueSeq seq;
  testutil::ReferenceTree ref;
  std::size_t groups = 0, splits = 0;
  for (std::int64_t i = 1; i <= 3000; ++i) {
    // Each actor's insert heads a span of its own; a few are deleted again.
    const OpId id{ActorId(static_cast<std::uint64_t>(i % 5 + 1)), i};
    std::optional<OpId> origin;
    Side side = pick(0, 1) ? Side::right : Side::left;
    if (seq.len > 0) {
      const auto ids = all_ids(seq);
      origin = ids[static_cast<std::size_t>(pick(0, static_cast<std::int64_t>(ids.size()) - 1))];
    }
    const std::vector<char32_t> chars(static_cast<std::size_t>(pick(1, 3)), pick(0, 3) ? U'x' : U'\U0001F600');
    ASSERT_EQ(fugue::integrate(seq, id, origin, side, chars), Integrated::applied);
    ref.add(id, origin, side, static_cast<std::int64_t>(chars.size()));
    if (pick(0, 9) == 0) {
      ASSERT_TRUE(fugue::delete_ranges(seq, std::vector<IdRange>{{id.actor, id.ctr, id.ctr}}).empty());
    }
    // A query puts the sums in use before the next insert.
    if (seq.visible > 0) fugue::id_at(seq, pick(0, seq.visible - 1));
    if (seq.groups.size() != groups) {
      groups = seq.groups.size();
      ++splits;
      ASSERT_TRUE(consistent(seq)) << "insert " << i;
    }
  }
  EXPECT_GT(splits, 40u);
  EXPECT_EQ(all_ids(seq), ref.order());
  std::int64_t vis = 0;
  for (const OpId& id : ref.order()) {
    ASSERT_EQ(fugue::visible_index_of(seq, id), vis);
    if (*fugue::is_visible(seq, id)) {
      EXPECT_EQ(fugue::id_at(seq, vis++), id);
    }
  }
}

// Two writers of one actor take turns in bursts, each at its own cursor far
// from the other's, with backspaces and clicks: the cursor leaves a place and
// comes back to it after the other writer's edits moved it, split its group
// or changed spans near it, and every lookup must still land where the model
// says.
TEST(FugueTypingTest, TwoWritersTakingTurnsMatchAPlainModel) {
  std::mt19937_64 rng(91);
  auto pick = [&](std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng); };
  const ActorId me(0x42);
  FugueSeq seq;
  std::u32string text;
  testutil::ReferenceTree ref;
  std::int64_t ctr = 1;
  // Writer 0 types above the line break at `nl`, writer 1 below it.
  std::int64_t cursor[2] = {0, 0}, nl = 0;
  auto type = [&](int w, char32_t c) {
    const fugue::InsertPoint at = fugue::origin_at(seq, cursor[w]);
    ASSERT_EQ(fugue::integrate(seq, OpId{me, ctr}, at.origin, at.side, std::vector<char32_t>{c}), Integrated::applied);
    ref.add(OpId{me, ctr}, at.origin, at.side, 1);
    text.insert(text.begin() + cursor[w], c);
    ++ctr;
    ++cursor[w];
    if (w == 0) ++nl, ++cursor[1];
  };
  auto erase = [&](int w, std::int64_t n) {
    n = std::min(n, cursor[w] - (w == 0 ? 0 : nl + 1));
    if (n <= 0) return;
    std::vector<IdRange> ranges;
    for (const OpId& id : fugue::ids_between(seq, cursor[w] - n, cursor[w])) ranges.push_back({id.actor, id.ctr, id.ctr});
    ASSERT_TRUE(fugue::delete_ranges(seq, ranges).empty());
    cursor[w] -= n;
    text.erase(static_cast<std::size_t>(cursor[w]), static_cast<std::size_t>(n));
    if (w == 0) nl -= n, cursor[1] -= n;
  };
  type(0, U'\n');
  cursor[0] = nl = 0;
  cursor[1] = 1;
  for (int turn = 0; turn < 600; ++turn) {
    const int w = turn % 2;
    for (std::int64_t burst = pick(2, 30); burst > 0; --burst) {
      const std::int64_t roll = pick(0, 99);
      if (roll < 8) {
        erase(w, roll < 6 ? 1 : pick(2, 9));
      } else if (roll < 10) {
        // A click elsewhere in the writer's own half.
        cursor[w] = w == 0 ? pick(0, nl) : pick(nl + 1, static_cast<std::int64_t>(text.size()));
      } else {
        type(w, roll < 12 ? U'\U0001F600' : U'a' + static_cast<char32_t>(roll % 26));
      }
      ASSERT_EQ(fugue::plain_text(seq), text) << "turn " << turn;
    }
    if (turn % 50 == 0) {
      ASSERT_TRUE(matches(seq, text, ref.order())) << "turn " << turn;
    }
  }
  EXPECT_GT(seq.groups.size(), 4u);
  EXPECT_TRUE(matches(seq, text, ref.order()));
}

// A writer leaves a place inside its run; the other, more than a few spans
// away in the same group, deletes before it (the group's spans stay as they
// were) or types there (a span enters before it); the first comes back to
// where it was. Its next character lands where the model says.
TEST(FugueTypingTest, ComingBackAfterEditsBeforeThePlaceLeft) {
  for (const bool deletes : {true, false}) {
    SCOPED_TRACE(deletes ? "deleted before" : "typed before");
    FugueSeq seq;
    std::u32string text;
    std::int64_t ctr = 1;
    auto type = [&](std::int64_t at, char32_t ch) {
      const fugue::InsertPoint p = fugue::origin_at(seq, at);
      ASSERT_EQ(fugue::integrate(seq, OpId{ActorId(0x42), ctr++}, p.origin, p.side, std::vector<char32_t>{ch}),
                Integrated::applied);
      text.insert(text.begin() + at, ch);
    };
    for (char32_t ch : std::u32string(U"0123456789")) type(static_cast<std::int64_t>(text.size()), ch);
    // Spans between the two places: an insert inside a run splits it.
    for (std::int64_t at = 1; at < 16; at += 2) type(at, U'-');
    for (int k = 0; k < 6; ++k) type(static_cast<std::int64_t>(text.size()), U'b');
    // The first writer types two characters inside its run of b's.
    const std::int64_t place = static_cast<std::int64_t>(text.size()) - 3;
    type(place, U'x');
    type(place + 1, U'x');
    // The other writer near the start.
    if (deletes) {
      const std::vector<OpId> first = fugue::ids_between(seq, 0, 1);
      ASSERT_TRUE(fugue::delete_ranges(seq, std::vector<IdRange>{{first[0].actor, first[0].ctr, first[0].ctr}}).empty());
      text.erase(0, 1);
    } else {
      type(1, U'y');
    }
    // Back right after its two x's.
    type(place + (deletes ? 1 : 3), U'z');
    EXPECT_EQ(fugue::plain_text(seq), text);
    EXPECT_TRUE(consistent(seq));
  }
}

}  // namespace fugue_typing_test
}  // namespace plumwick
