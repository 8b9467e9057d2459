// The next page of a space's change log, asked for while the page before it
// is applied: the answer and, once it is in, the changes the pull will
// likely want opened (signatures, seals, decoding) on a thread of its own.
// The pull takes it only when it would ask the same request then (same
// cursor, same page size) and uses only the changes that opened; any other
// change, and an answer that failed, is handled as if fetched then.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "engine/crypto/error.h"
#include "engine/proto/changes.h"
#include "engine/repo/syncstore.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/steps.h"
#include "engine/sync/keys/change_checks.h"

namespace plumwick::sync {

// The threads that open the changes of a page.
inline constexpr unsigned kPullOpenThreads = 4;

struct PageAheadState;

struct OpenedAhead {
  SyncResult<proto::ChangesResponseV2> page;
  // By index into the page's changes: the outcome of those opened, none for
  // the others.
  std::vector<std::optional<crypto::CryptoResult<repo::PulledChange>>> opened;
};

class PageAhead {
 public:
  // Asks for `limit` changes after `from`; the changes with a later
  // sequence, a valid document id and an actor other than `own_actor` are
  // opened under `checks` once they are in. The account and the checks are
  // held until the work ends, whether or not it is taken.
  static PageAhead start(boost::asio::any_io_executor executor, std::shared_ptr<ServerAccount> account,
                         std::shared_ptr<const void> keys_owner, ChangeChecks checks, std::string space,
                         std::int64_t from, std::int64_t limit, std::string own_actor);

  PageAhead() = default;
  PageAhead(PageAhead&&) noexcept = default;
  PageAhead& operator=(PageAhead&&) noexcept = default;

  bool started() const { return state_ != nullptr; }
  std::int64_t from() const { return from_; }
  std::int64_t limit() const { return limit_; }
  // Waits for the answer and its opened changes; the object is empty after.
  boost::asio::awaitable<OpenedAhead> take();

 private:
  std::shared_ptr<PageAheadState> state_;
  std::int64_t from_ = 0;
  std::int64_t limit_ = 0;
};

}  // namespace plumwick::sync
