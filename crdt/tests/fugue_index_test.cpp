// The counter index against a plain ordered map: keys entered in random
// order, in runs past the end (typing), and around full blocks, then every
// lookup the sequence makes.
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "crdt/sequence/fugue_index.h"

namespace plumwick {
namespace fugue_index_test {

::testing::AssertionResult same(const CounterIndex<std::uint32_t>& index, const std::map<std::int64_t, std::uint32_t>& model,
                                std::int64_t lo, std::int64_t hi) {
  // Size and full contents are compared first, then each key from lo to hi is looked up, whether
  // it is present or not.
  if (index.size() != model.size()) return ::testing::AssertionFailure() << "size";
  std::vector<std::pair<std::int64_t, std::uint32_t>> all;
  index.for_each([&](const auto& e) { all.emplace_back(e.key, e.value); });
  if (all != std::vector<std::pair<std::int64_t, std::uint32_t>>(model.begin(), model.end()))
    return ::testing::AssertionFailure() << "entries";
  if (!model.empty() && index.last().key != model.rbegin()->first) return ::testing::AssertionFailure() << "last";
  for (std::int64_t k = lo; k <= hi; ++k) {
    // The floor is the entry just before upper_bound, and there is none when that is the first.
    // With keys 3 and 7, floor(5) is 3 and floor(2) is null. Comparing the null cases first keeps
    // std::prev from stepping before the beginning.
    auto up = model.upper_bound(k);
    const auto* f = index.floor(k);
    if ((up == model.begin()) != (f == nullptr) || (f && f->key != std::prev(up)->first))
      return ::testing::AssertionFailure() << "floor " << k;
    // The ceiling is lower_bound itself: with keys 3 and 7, ceil(5) is 7 and ceil(8) is null.
    auto lb = model.lower_bound(k);
    const auto* c = index.ceil(k);
    if ((lb == model.end()) != (c == nullptr) || (c && c->key != lb->first))
      return ::testing::AssertionFailure() << "ceil " << k;
    // Walking from floor_pos visits the model's entries from the same place.
    auto it = up == model.begin() ? model.begin() : std::prev(up);
    // When no key is at or below k, the walk has to start at the first entry. Up to three steps
    // from every k also cross from one block to the next.
    auto p = index.floor_pos(k);
    for (int n = 0; n < 3 && it != model.end(); ++n, ++it, p = index.next(p))
      if (index.at_end(p) || index.at(p).key != it->first || index.at(p).value != it->second)
        return ::testing::AssertionFailure() << "walk from " << k;
    if (it == model.end() && !index.at_end(p)) return ::testing::AssertionFailure() << "walk end from " << k;
  }
  return ::testing::AssertionSuccess();
}

TEST(CounterIndexTest, MatchesAnOrderedMap) {
  struct Case {
    const char* what;
    int keys;
    int order;  // 0 random, 1 ascending, 2 descending, 3 ascending runs between random ones
  };
  const Case cases[] = {
      {"empty", 0, 0}, {"one block", 40, 0}, {"random", 700, 0}, {"ascending", 300, 1},
      {"descending", 300, 2}, {"runs and random", 600, 3},
  };
  for (const Case& c : cases) {
    std::mt19937_64 rng(static_cast<std::uint64_t>(c.keys) * 7 + static_cast<std::uint64_t>(c.order));
    CounterIndex<std::uint32_t> index;
    std::map<std::int64_t, std::uint32_t> model;
    // Runs start above 4000, the highest random key, so each of their keys is appended at the end.
    std::int64_t next_run = 5000;
    for (int i = 0; i < c.keys; ++i) {
      std::int64_t k = 0;
      switch (c.order) {
        case 0: k = std::uniform_int_distribution<std::int64_t>(1, 4000)(rng); break;
        // Only odd keys are used, so every even k in the lookups falls into a gap.
        case 1: k = 2 * i + 1; break;
        case 2: k = 4000 - 2 * i; break;
        // Two run keys follow each random one: random, 5000, 5001, random, 5002 and so on.
        default: k = i % 3 ? next_run++ : std::uniform_int_distribution<std::int64_t>(1, 4000)(rng); break;
      }
      const auto v = static_cast<std::uint32_t>(i);
      // Random keys can repeat. The index must then refuse the entry and keep the first value, as
      // emplace does, and since values are insertion numbers an overwrite would show.
      EXPECT_EQ(index.insert_unique(k, v), model.emplace(k, v).second) << c.what << " key " << k;
    }
    // The range goes past both ends, so lookups without a floor or without a ceiling are included.
    EXPECT_TRUE(same(index, model, -1, next_run + 2)) << c.what;
    if (!model.empty()) {
      const std::int64_t k = model.begin()->first;
      ASSERT_NE(index.find(k), nullptr) << c.what;
      EXPECT_EQ(*index.find(k), model.begin()->second) << c.what;
    }
    EXPECT_EQ(index.find(-5), nullptr) << c.what;
    // A copy holds the same entries.
    const CounterIndex<std::uint32_t> copy = index;
    // A short range is enough here, because all entries are compared whatever the range.
    EXPECT_TRUE(same(copy, model, 0, 10)) << c.what;
  }
}

}  // namespace fugue_index_test
}  // namespace plumwick
