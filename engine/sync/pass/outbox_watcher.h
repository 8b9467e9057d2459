// The account's outbox watcher: every 700 ms it counts the unsent outbox
// rows. When the count is above 0 and differs from the last one, it wakes
// the live push (live connection up) and the scheduler whenever some
// waiting row is not covered by a document the live session follows (or
// the live connection is down). While the pass pushes the outbox, the
// scheduler is left alone: a change of the count seen then is looked at
// once that push has ended, and wakes it only if rows are still waiting.
// It keeps the status's `pending` current, and ends at the first cycle
// that sees the account ending. `cycles`, when given, counts the cycles
// that have looked at the outbox and updated the status.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace plumwick::sync {

struct SyncContext;

inline constexpr std::int64_t kOutboxRowLimit = 5000;

boost::asio::awaitable<void> outbox_watch(std::shared_ptr<SyncContext> ctx,
                                          std::chrono::milliseconds period = std::chrono::milliseconds(700),
                                          std::shared_ptr<std::atomic<std::int64_t>> cycles = nullptr);

// Whether the scheduler is needed for these pending rows' documents while
// the live session follows `live_docs`: some row's document is not
// followed, or nothing is followed and there is a row.
bool scheduler_needed(const std::vector<std::string>& pending_docs, const std::set<std::string>& live_docs);

}  // namespace plumwick::sync
