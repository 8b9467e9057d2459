// Sorting one actor's spans by first counter and finding the span of a
// counter, for lists built in any order (a load gets them in document
// order). The counters from the least one on are cut into bands of 2^shift,
// no more bands than entries: sorting counts the entries into their bands
// and sorts each band (mostly of one entry), and a lookup searches one band.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace plumwick {

class CounterBands {
 public:
  // Sorts `entries` by `start_of(entry)`. Every start, and every counter
  // looked up later that an entry may hold, lies in [least, most].
  template <class E, class StartOf>
  void sort(std::vector<E>& entries, std::int64_t least, std::int64_t most, StartOf&& start_of) {
    least_ = least;
    most_ = most;
    shift_ = 0;
    if (entries.empty() || most < least) {
      most_ = least_;
      bands_.assign(2, 0);
      return;
    }
    const std::size_t n = entries.size();
    const std::uint64_t range = static_cast<std::uint64_t>(most) - static_cast<std::uint64_t>(least);
    while (shift_ < 63 && (range >> shift_) >= n) ++shift_;
    bands_.assign((range >> shift_) + 2, 0);
    for (const E& e : entries) ++bands_[band(start_of(e)) + 1];
    for (std::size_t b = 1; b < bands_.size(); ++b) bands_[b] += bands_[b - 1];
    std::vector<E> sorted(entries.size());
    std::vector<std::uint32_t> next(bands_.begin(), bands_.end() - 1);
    for (const E& e : entries) sorted[next[band(start_of(e))]++] = e;
    const auto by_start = [&](const E& a, const E& b) { return start_of(a) < start_of(b); };
    for (std::size_t b = 0; b + 1 < bands_.size(); ++b) {
      const std::uint32_t from = bands_[b], to = bands_[b + 1];
      if (to - from <= 1) continue;
      if (to - from > kSmallBand) {
        std::sort(sorted.begin() + from, sorted.begin() + to, by_start);
        continue;
      }
      // Most bands that need it hold two or three entries: sorted in place,
      // without a call.
      for (std::uint32_t k = from + 1; k < to; ++k) {
        E e = sorted[k];
        std::uint32_t j = k;
        for (; j > from && start_of(e) < start_of(sorted[j - 1]); --j) sorted[j] = sorted[j - 1];
        sorted[j] = e;
      }
    }
    entries = std::move(sorted);
  }

  // The entry of the sorted `entries` with the greatest start at most `ctr`
  // (the last one of its band, or of a band before), or null.
  template <class E, class StartOf>
  const E* floor(const std::vector<E>& entries, std::int64_t ctr, StartOf&& start_of) const {
    if (ctr < least_ || ctr > most_ || entries.empty()) return nullptr;
    const std::size_t b = band(ctr);
    const E* at = std::upper_bound(entries.data() + bands_[b], entries.data() + bands_[b + 1], ctr,
                                   [&](std::int64_t c, const E& e) { return c < start_of(e); });
    return at == entries.data() ? nullptr : at - 1;
  }

 private:
  std::size_t band(std::int64_t ctr) const {
    return static_cast<std::size_t>(static_cast<std::uint64_t>(ctr - least_) >> shift_);
  }

  static constexpr std::uint32_t kSmallBand = 16;

  std::int64_t least_ = 0;
  std::int64_t most_ = -1;
  unsigned shift_ = 0;
  std::vector<std::uint32_t> bands_;  // bands_[b]..bands_[b+1]: band b's entries
};

}  // namespace plumwick
