// The next pages of a space's change log, asked for while the pull judges
// and writes the pages before them: each answer and, once it is in, the
// changes the pull will likely want opened (signatures, seals, decoding) on
// a thread of its own. A page that has more after it asks for the next one
// in turn, up to a few pages ahead of the pull. The pull takes a page only
// when it would ask the same request then (same cursor, same page size) and
// uses only the changes that opened; any other change, and an answer that
// failed, is handled as if fetched then. Pages asked for before the pull
// holds their keys (while it reads the document list) are held unopened
// until it lets them open; meanwhile their signatures, which need no key,
// are checked, a page at a time, and not checked again when they open.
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
// The most pages asked for ahead of the pull at once.
inline constexpr int kPagesAhead = 4;
// The most asked for while a first pull reads the document list and the
// snapshots.
inline constexpr int kFirstPagesAhead = 16;

struct PageAheadState;

struct OpenedAhead {
  SyncResult<proto::ChangesResponseV2> page;
  // By index into the page's changes: the outcome of those opened, none for
  // the others.
  std::vector<std::optional<crypto::CryptoResult<repo::PulledChange>>> opened;
  // By index: the signing keys the changes' signatures were found good
  // under while the page was held (check_signatures), for those the pull
  // opens itself.
  std::vector<std::string> signed_by;
};

class PageAhead {
 public:
  // Asks for `limit` changes after `from`, and for the pages after it while
  // they have more, `pages` in all; the changes with a later sequence, a
  // valid document id and an actor other than `own_actor` are opened under
  // `checks` once their page is in. The account and the checks are held
  // until the work ends, whether or not it is taken. `held`: no page is
  // opened before `open` or `take` lets it. The pages open in the order
  // they were asked for, `at_once` of them at a time (0: as many as keep
  // the cores this process may run on busy).
  static PageAhead start(boost::asio::any_io_executor executor, std::shared_ptr<ServerAccount> account,
                         std::shared_ptr<const void> keys_owner, ChangeChecks checks, std::string space,
                         std::int64_t from, std::int64_t limit, std::string own_actor, int pages = 1,
                         bool held = false, unsigned at_once = 0);

  PageAhead() = default;
  PageAhead(PageAhead&& other) noexcept;
  PageAhead& operator=(PageAhead&& other) noexcept;
  // A page not taken: no page after it is asked for, and the opening of
  // those asked for already is waited for, so that nothing of them runs
  // once the pull is gone.
  ~PageAhead();

  bool started() const { return state_ != nullptr; }
  std::int64_t from() const;
  std::int64_t limit() const;
  // Lets this page and those after it, `kPagesAhead` in all, open (when
  // held), then waits for this one's answer and its opened changes (none
  // when it still waited for a place: the pull opens them); the object
  // then stands for the page after it, if it was asked for, and is empty
  // otherwise.
  boost::asio::awaitable<OpenedAhead> take();
  // Lets this page and those after it, `pages` in all, open (when held),
  // each once its answer is in and a place is free; those not asked for
  // yet open as they come.
  void open(int pages);

 private:
  void drop();
  std::shared_ptr<PageAheadState> state_;
};

}  // namespace plumwick::sync
