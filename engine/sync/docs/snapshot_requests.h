// The snapshot requests of a first pull. One request asks for the compact
// snapshots of a batch of documents and keeps those of the documents it
// asked for; an answer past its bound is asked again in halves. A first
// pull makes its requests as soon as the space's document list is in,
// while the list is written (SnapshotsAhead), for the documents it will
// ask for then; their answers wait, in the order of the requests, until
// the pull takes them once the list is written.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "engine/proto/docs.h"
#include "engine/proto/snapshots.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/steps.h"

namespace plumwick::repo {
class Repo;
}

namespace plumwick::sync {

// Snapshot requests under way at once.
inline constexpr std::size_t kSnapshotsInFlight = 4;

Step<std::vector<proto::SnapshotDto>> fetch_snapshots(ServerAccount& account, const std::string& space,
                                                      std::vector<std::string> batch);

// `docs` in batches of kSnapshotBatch, in order.
std::vector<std::vector<std::string>> snapshot_batches(const std::vector<std::string>& docs);

// The documents whose snapshots a first pull of `space` asks for once
// `list` is written, in the order it asks: those of the space held here
// without a state and not deleted, then those the list records anew
// (listed, not deleted, of a valid id and kind, held in no space here).
// The caller holds the repository lock.
std::vector<std::string> snapshot_docs_after(repo::Repo& repo, const std::string& space,
                                             const proto::DocsResponse& list);

struct SnapshotsAheadState;

class SnapshotsAhead {
 public:
  // Asks for the snapshots of each batch, kSnapshotsInFlight requests under
  // way at once; the first that fails ends them (none starts after it).
  static SnapshotsAhead start(boost::asio::any_io_executor executor, std::shared_ptr<ServerAccount> account,
                              std::string space, std::vector<std::vector<std::string>> batches);

  // Once it is destroyed or assigned over, requests not started yet are
  // not made; the answers of those under way are dropped as they come.
  SnapshotsAhead() = default;

  bool started() const { return state_ != nullptr; }
  // The documents asked for, by request.
  const std::vector<std::vector<std::string>>& batches() const;
  // The answer of request `i` once it is in, each taken once: the compact
  // snapshots of the documents it asked for. From the first request that
  // failed on, its failure.
  boost::asio::awaitable<SyncResult<std::vector<proto::SnapshotDto>>> take(std::size_t i);

 private:
  std::shared_ptr<SnapshotsAheadState> state_;
};

}  // namespace plumwick::sync
