// An ordered map from one actor's counters to a small value, for the
// sequence's lookups by id: sorted blocks of at most 64 entries, found by a
// search over each block's first key. Lookups touch two contiguous arrays
// instead of a chain of tree nodes, an insert moves at most one block's
// entries, and copying the index allocates once per block.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace plumwick {

template <class V>
class CounterIndex {
 public:
  struct Entry {
    std::int64_t key;
    V value;
  };
  // A place in the index: block and slot; `block == blocks()` is the end.
  struct Pos {
    std::size_t block = 0;
    std::size_t slot = 0;
  };

  bool empty() const { return blocks_.empty(); }
  std::size_t size() const {
    std::size_t n = 0;
    for (const auto& b : blocks_) n += b.size();
    return n;
  }
  // The entry with the greatest key (the index must not be empty).
  const Entry& last() const { return blocks_.back().back(); }

  // The entry with the greatest key at most `k`, or none.
  const Entry* floor(std::int64_t k) const {
    const std::size_t j = block_of(k);
    if (j == kNone) return nullptr;
    const auto& b = blocks_[j];
    auto it = std::upper_bound(b.begin(), b.end(), k, [](std::int64_t x, const Entry& e) { return x < e.key; });
    return &*(it - 1);  // the block's first key is at most k
  }
  // The entry with the least key at least `k`, or none.
  const Entry* ceil(std::int64_t k) const {
    Pos p = lower_bound(k);
    return p.block < blocks_.size() ? &at(p) : nullptr;
  }
  V* find(std::int64_t k) {
    const Entry* e = floor(k);
    return e && e->key == k ? const_cast<V*>(&e->value) : nullptr;
  }

  // The first entry whose key is at least `k`.
  Pos lower_bound(std::int64_t k) const {
    std::size_t j = block_of(k);
    if (j == kNone) return {0, 0};
    const auto& b = blocks_[j];
    auto it = std::lower_bound(b.begin(), b.end(), k, [](const Entry& e, std::int64_t x) { return e.key < x; });
    return normal({j, static_cast<std::size_t>(it - b.begin())});
  }
  // The entry with the greatest key at most `k`, or the first entry when
  // there is none.
  Pos floor_pos(std::int64_t k) const {
    std::size_t j = block_of(k);
    if (j == kNone) return {0, 0};
    const auto& b = blocks_[j];
    auto it = std::upper_bound(b.begin(), b.end(), k, [](std::int64_t x, const Entry& e) { return x < e.key; });
    return {j, static_cast<std::size_t>(it - b.begin()) - 1};
  }
  bool at_end(Pos p) const { return p.block >= blocks_.size(); }
  const Entry& at(Pos p) const { return blocks_[p.block][p.slot]; }
  Pos next(Pos p) const { return normal({p.block, p.slot + 1}); }

  // Adds `key`, which must not be present.
  void insert(std::int64_t key, V value) {
    if (blocks_.empty() || key > last().key) {
      // Ids past every known one (typing, a peer's next change): fill the
      // last block and start a new one when it is full.
      if (blocks_.empty() || blocks_.back().size() >= kBlock) {
        blocks_.emplace_back();
        // Most indexes hold a span or two (one per block of text, most of
        // them): the first block grows as a vector does, and those after
        // it, of an index that holds many, take their room at once.
        if (blocks_.size() > 1) blocks_.back().reserve(kBlock);
        firsts_.push_back(key);
      }
      blocks_.back().push_back({key, value});
      return;
    }
    std::size_t j = block_of(key);
    if (j == kNone) j = 0;
    auto& b = blocks_[j];
    auto it = std::upper_bound(b.begin(), b.end(), key, [](std::int64_t x, const Entry& e) { return x < e.key; });
    b.insert(it, {key, value});
    firsts_[j] = b.front().key;
    if (b.size() <= kBlock) return;
    // Split the full block in halves.
    std::vector<Entry> tail(b.begin() + static_cast<std::ptrdiff_t>(b.size() / 2), b.end());
    b.resize(b.size() / 2);
    const std::int64_t first = tail.front().key;
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(j + 1), std::move(tail));
    firsts_.insert(firsts_.begin() + static_cast<std::ptrdiff_t>(j + 1), first);
  }
  // Fills an empty index with `n` entries given in ascending key order by
  // `entry(k)`, in the blocks that inserting them one by one would make.
  template <class EntryAt>
  void fill_sorted(std::size_t n, EntryAt&& entry) {
    blocks_.reserve((n + kBlock - 1) / kBlock);
    firsts_.reserve((n + kBlock - 1) / kBlock);
    for (std::size_t k = 0; k < n;) {
      auto& b = blocks_.emplace_back();
      b.reserve(kBlock);
      for (const std::size_t end = std::min(n, k + kBlock); k < end; ++k) b.push_back(entry(k));
      firsts_.push_back(b.front().key);
    }
  }
  // Adds `key` unless present; true when added.
  bool insert_unique(std::int64_t key, V value) {
    if (const Entry* e = floor(key); e && e->key == key) return false;
    insert(key, value);
    return true;
  }

  template <class F>
  void for_each(F&& f) const {
    for (const auto& b : blocks_)
      for (const Entry& e : b) f(e);
  }

 private:
  static constexpr std::size_t kBlock = 64;
  static constexpr std::size_t kNone = ~std::size_t{0};

  // The block whose first key is the greatest at most `k`, or kNone.
  std::size_t block_of(std::int64_t k) const {
    auto it = std::upper_bound(firsts_.begin(), firsts_.end(), k);
    if (it == firsts_.begin()) return kNone;
    return static_cast<std::size_t>(it - firsts_.begin()) - 1;
  }
  Pos normal(Pos p) const {
    while (p.block < blocks_.size() && p.slot >= blocks_[p.block].size()) {
      ++p.block;
      p.slot = 0;
    }
    return p;
  }

  std::vector<std::vector<Entry>> blocks_;
  std::vector<std::int64_t> firsts_;  // first key of each block
};

}  // namespace plumwick
