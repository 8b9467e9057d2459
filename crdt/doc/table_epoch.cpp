/*
 * Numbers come from one process-wide atomic counter, so the first is 1.
 */
#include "crdt/doc/table_epoch.h"

#include <atomic>

namespace plumwick {

std::uint64_t TableEpoch::next() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace plumwick
