// Three replicas edit the same document at random and exchange their changes
// in random order (each actor's changes in order, some delivered twice); every
// replica must end with the same snapshot bytes, which load back unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "crdt/doc/snapshot.h"
#include "crdt/tests/doc_test_util.h"

namespace plumwick {
namespace convergence_test {

using namespace test;

const std::vector<Path> kSeqPaths = {{"title"}, {"b", "x", "t"}, {"x", "y"}};
const std::vector<Path> kRegPaths = {{"m", "a"}, {"m", "b"}, {"b", "x", "pos"}, {"x", "y"}};
const std::vector<std::string> kChars = {"a", "b", "c", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xF0\x9D\x84\x9E", " "};

struct Replica {
  ActorId actor;
  DocState state{"doc"};
  std::vector<Change> log;               // this replica's own changes, in order
  std::map<ActorId, std::size_t> taken;  // how many of each peer's changes it has
};

class Fuzzer {
 public:
  explicit Fuzzer(std::uint64_t seed) : rng_(seed) {
    for (ActorId a : {kA, kB, kC}) {
      replicas_.emplace_back();
      replicas_.back().actor = a;
    }
  }

  void step() {
    Replica& r = replicas_[pick(3)];
    const int what = static_cast<int>(pick(10));
    if (what < 5) {
      edit(r);
    } else if (what < 9) {
      receive(r, replicas_[pick(3)]);
    } else {
      // Reload from the replica's own snapshot text (pending ops included).
      // The text written straight from the state is the value encoder's.
      const std::string text = r.state.snapshot_text();
      ASSERT_EQ(text, json::to_text(r.state.snapshot().encode()));
      auto snap = Snapshot::from_text(text);
      ASSERT_TRUE(snap) << snap.error().message;
      EXPECT_EQ(snap->to_text(), text);
      r.state = DocState::from_snapshot(*snap);
    }
  }

  void finish() {
    for (Replica& r : replicas_)
      for (Replica& from : replicas_)
        if (&r != &from)
          while (r.taken[from.actor] < from.log.size()) receive(r, from);
  }

  std::vector<Replica>& replicas() { return replicas_; }

 private:
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  std::string random_text() {
    std::string t;
    for (std::size_t i = 0, n = 1 + pick(4); i < n; ++i) t += kChars[pick(kChars.size())];
    return t;
  }

  json::Value random_value() {
    switch (pick(5)) {
      case 0: return json::Value();
      case 1: return json::Value(static_cast<std::int64_t>(pick(100)) - 50);
      case 2: return json::Value(static_cast<double>(pick(1000)) / 8.0);
      case 3: return json::Value(random_text());
      default: return json::Value(json::Object{{"k", json::Value(random_text())}});
    }
  }

  // Builds one op against the replica's current state; none when there is
  // nothing to do (a delete or mark on an empty text).
  std::optional<Op> random_op(DocState& s) {
    const Path& p = kSeqPaths[pick(kSeqPaths.size())];
    const FugueSeq* q = s.sequence(p);
    const std::int64_t visible = q ? q->visible : 0;
    switch (pick(8)) {
      case 0:
      case 1:
      case 2: {
        fugue::InsertPoint at = q ? fugue::origin_at(*q, static_cast<std::int64_t>(pick(visible + 1)))
                                  : fugue::InsertPoint{};
        if (pick(8) == 0) return embed_op(p, at.origin, at.side, json::Object{{"m", "eq"}, {"tex", json::Value(random_text())}});
        return ins_op(p, at.origin, at.side, random_text());
      }
      case 3:
      case 4: {
        if (visible == 0) return std::nullopt;
        const std::int64_t from = static_cast<std::int64_t>(pick(visible));
        const std::int64_t to = from + 1 + static_cast<std::int64_t>(pick(std::min<std::int64_t>(3, visible - from)));
        return del_op(p, id_ranges_from_ids(fugue::ids_between(*q, from, to)));
      }
      case 5: {
        if (visible == 0) return std::nullopt;
        const std::int64_t from = static_cast<std::int64_t>(pick(visible));
        const std::int64_t to = from + static_cast<std::int64_t>(pick(visible - from));
        Anchor start{fugue::id_at(*q, from), false};
        Anchor end = pick(3) == 0 ? Anchor{kEndSentinel, false} : Anchor{fugue::id_at(*q, to), true};
        static const char* kKeys[] = {"bold", "i", "link"};
        json::Value v = pick(3) == 0 ? json::Value() : pick(2) ? json::Value(true) : json::Value(random_text());
        return mark_op(p, start, end, kKeys[pick(3)], std::move(v));
      }
      default:
        return set_op(kRegPaths[pick(kRegPaths.size())], random_value());
    }
  }

  void edit(Replica& r) {
    Change change;
    change.actor = r.actor;
    change.ctr = r.state.next_counter(r.actor);
    change.lamport = r.state.lamport() + 1;
    change.time = 1000;
    std::int64_t ctr = change.ctr;
    for (std::size_t i = 0, n = 1 + pick(3); i < n; ++i) {
      std::optional<Op> op = random_op(r.state);
      if (!op) continue;
      // Each op is applied as it is made, as an edit transaction does.
      Change one = change_of(r.actor, ctr, change.lamport, {*op});
      r.state.apply_change(one);
      ctr += op->width();
      change.ops.push_back(std::move(*op));
    }
    if (change.ops.empty()) return;
    // What travels is the text: read it back as a peer would.
    auto wire = Change::from_json_bytes(change.to_json_bytes(), change.actor, change.ctr);
    ASSERT_TRUE(wire) << wire.error().message;
    ASSERT_EQ(wire->counters_used(), change.counters_used());
    r.log.push_back(std::move(*wire));
  }

  void receive(Replica& r, Replica& from) {
    if (&r == &from) return;
    std::size_t& next = r.taken[from.actor];
    if (next > 0 && pick(4) == 0) {
      // A duplicate of something already delivered brings nothing.
      const Change& old = from.log[pick(next)];
      EXPECT_TRUE(r.state.apply_change(old));
      return;
    }
    if (next >= from.log.size()) return;
    const Change& c = from.log[next++];
    EXPECT_FALSE(r.state.leaves_gap(c));
    r.state.apply_change(c);
    max_pending = std::max(max_pending, r.state.pend().size());
  }

 public:
  std::size_t max_pending = 0;

 private:

  std::mt19937_64 rng_;
  std::vector<Replica> replicas_;
};

TEST(Convergence, ThreeReplicasEndByteIdentical) {
  int seeds_with_pending = 0;
  for (std::uint64_t seed = 1; seed <= 25; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Fuzzer f(seed);
    for (int i = 0; i < 400; ++i) {
      f.step();
      if (testing::Test::HasFatalFailure()) return;
    }
    f.finish();
    auto& rs = f.replicas();
    const std::string first = json::to_text(rs[0].state.snapshot().encode());
    for (Replica& r : rs) {
      EXPECT_TRUE(r.state.pend().empty());
      EXPECT_EQ(json::to_text(r.state.snapshot().encode()), first);
      EXPECT_EQ(r.state.snapshot_text(), first);
      for (const Path& p : kSeqPaths) EXPECT_EQ(text_of(r.state, p), text_of(rs[0].state, p));
    }
    seeds_with_pending += f.max_pending > 0;
    EXPECT_GT(rs[0].state.reg().size(), 0u);
    EXPECT_GT(rs[0].state.seq().size(), 1u);
    auto snap = Snapshot::from_text(first);
    ASSERT_TRUE(snap) << snap.error().message;
    DocState loaded = DocState::from_snapshot(*snap);
    EXPECT_EQ(json::to_text(loaded.snapshot().encode()), first);
    EXPECT_EQ(loaded.refresh(), rs[0].state.refresh());
  }
  // The schedules made ops wait for content from another actor.
  EXPECT_GT(seeds_with_pending, 5);
}

}  // namespace convergence_test
}  // namespace plumwick
