// The live side of one signed-in account: the current event connection,
// what the server has confirmed (the subscribed pages), the waiting live
// pushes, the live changes held back until the ones before them arrive,
// presence (this device's and the peer table) and counters. Shared by the
// live session, live push, presence and the commands; held by reference
// count.
//
// The wake-up signals, the three asynchronous locks (pass, live apply,
// outbox push), the connected flag, the subscribed pages, the documents
// left to the pass and the stop flags belong to the account's sync context,
// which the live state refers to: the scheduler, the pass and the outbox
// watcher see the same ones. Every table of its own has a blocking lock,
// held for one read or change and never across a wait. What the live side
// cannot do is left to the sync pass, which `pass_wake` wakes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "crdt/page/editor.h"
#include "engine/sync/account/account_store.h"
#include "engine/crypto/doc_keys.h"
#include "engine/proto/device_cert.h"
#include "engine/proto/events.h"
#include "engine/store/outbox.h"
#include "engine/store/sync_rows.h"
#include "engine/sync/docs/live_apply.h"
#include "engine/sync/live/live_signal.h"
#include "engine/sync/base/async_lock.h"
#include "engine/sync/base/wake_signal.h"
#include "engine/sync/base/sync_error.h"

namespace plumwick::account {
class SyncAccount;
}
namespace plumwick::repo {
class Repo;
}
namespace plumwick::transport {
class EventWriter;
class EventReader;
}

namespace plumwick::sync {

struct SyncContext;
using transport::SyncError;
using transport::SyncResult;

// A selection in a page's text, as two positions that survive edits made
// elsewhere: where it was anchored and where the caret is.
using TextPosition = CaretPosition;
struct PresenceSelection {
  TextPosition anchor;
  TextPosition head;
  bool operator==(const PresenceSelection&) const = default;
};

// What this device last recorded for a page.
struct LocalPresence {
  std::optional<PresenceSelection> selection;
  bool typing = false;
};

// Another device on a page.
struct Peer {
  std::optional<PresenceSelection> selection;
  std::string user;  // empty when the device's certificate is unknown
  std::string device;
  std::string name;
  std::optional<std::string> color;
  bool typing = false;
  bool me = false;        // another device of this account's own user
  bool verified = false;  // the user was checked against a known certificate
  bool operator==(const Peer&) const = default;
};

// A live change held back until the changes before it have arrived.
struct PendingChange {
  proto::ChangeDto change;
  std::optional<std::int64_t> prev;
  std::optional<std::int64_t> seq;
  std::string space;
  std::int64_t received_at = 0;  // Unix ms
};

// The sequence numbers of one space seen live, each with the number it
// follows (its base); at most 512, the oldest dropped first.
struct SeenWindow {
  std::deque<std::int64_t> order;
  std::unordered_map<std::int64_t, std::int64_t> base;
};

// A display name with its colour, as the account knows a user.
struct NameRecord {
  std::string name;
  std::optional<std::string> color;
};

class LiveState;

// What the live side asks of the rest of the sync side. Each member has a
// plain default (see live_state.cpp) that leaves the work to the pass.
struct LivePorts {
  // Verifies, opens and applies one live change (under `apply_lock`).
  std::function<boost::asio::awaitable<LiveApply>(LiveState&, std::optional<std::int64_t> prev, std::string space,
                                                  proto::ChangeDto change)>
      apply_change;
  // Seals and signs an outbox row's change under key version `kv`.
  std::function<SyncResult<proto::ChangeDto>(const store::PendingRow&, std::int64_t kv)> seal_change;
  // The document's keys of version `kv`, or its newest version's when none.
  std::function<std::optional<crypto::DocKeys>(std::string_view doc, std::optional<std::int64_t> kv)> doc_keys;
  // The certificate of a device as the account's certificate cache knows it.
  std::function<std::optional<proto::DeviceCertDto>(std::string_view device)> device_cert;
  // The display name and colour of a user.
  std::function<std::optional<NameRecord>(std::string_view user)> name_of;
  // Whether `user` may be seen on `doc` of the team space `space` (its
  // verified roster and the document's grants). None: nobody but this
  // account's own user.
  std::function<boost::asio::awaitable<bool>(store::SpaceSyncRow space, std::string doc, std::string user)> team_admit;
  // Renews the document key of a shared document when it went stale; true
  // when the document may be pushed. None: true for every document.
  std::function<boost::asio::awaitable<SyncResult<bool>>(store::SpaceSyncRow space, std::string doc)> share_step;
  // The device was found revoked: the account stops and shows so.
  std::function<void()> mark_revoked;
  // The account's published status shows the live connection up or down.
  std::function<void(bool live)> set_live;
  // The inbox and directory polls are due at the next pass.
  std::function<void()> polls_due;
  // A line of the sync log.
  std::function<void(const std::string&)> log;
  // Unix ms.
  std::function<std::int64_t()> now_ms;
};

// The waits of the live side; tests shorten them.
struct LiveTimings {
  std::chrono::milliseconds receive_timeout{75000};
  std::chrono::milliseconds ping_every{20000};
  std::chrono::milliseconds reply_timeout{10000};
  std::chrono::milliseconds first_backoff{1000};
  std::chrono::milliseconds max_backoff{60000};
  std::chrono::milliseconds unauthorized_backoff{60000};
  std::chrono::milliseconds presence_spacing{100};
  std::chrono::milliseconds poll_every{1000};  // live push and subscription
  std::chrono::milliseconds sub_pause{500};
  std::chrono::milliseconds expire_every{250};
  std::chrono::milliseconds expire_age{500};
};

// The current connection: both halves.
struct LiveConnection {
  std::shared_ptr<transport::EventWriter> writer;
  std::shared_ptr<transport::EventReader> reader;
};

// The one-shot slot of a waiting live push: one reply, or none when the
// entry was taken out without one.
class ReplySlot {
 public:
  explicit ReplySlot(boost::asio::any_io_executor executor) : signal_(std::move(executor)) {}
  void answer(proto::EventV2 reply);
  void close();
  // The reply, or none when the slot was closed or `limit` passed.
  boost::asio::awaitable<std::optional<proto::EventV2>> wait(std::chrono::milliseconds limit);

 private:
  std::mutex mu_;
  std::optional<proto::EventV2> reply_;
  bool closed_ = false;
  LiveSignal signal_;
};

class LiveState : public std::enable_shared_from_this<LiveState> {
 public:
  LiveState(boost::asio::any_io_executor executor, std::shared_ptr<SyncContext> context, LivePorts ports,
            LiveTimings timings = {});
  ~LiveState();

  boost::asio::any_io_executor executor() const { return executor_; }
  SyncContext& context() const { return *context_; }
  account::SyncAccount& account() const { return *account_; }
  const LivePorts& ports() const { return ports_; }
  const LiveTimings& timings() const { return timings_; }
  std::int64_t now_ms() const { return ports_.now_ms(); }
  // Runs `body` with the repository locked, for one short read or write,
  // and gives its value as `account::AccountStore::with_repo` does.
  template <class F>
  account::detail::LockedResult<F> with_repo(F&& body) const {
    return store().with_repo(std::forward<F>(body));
  }

  // ---- signals, flags and locks (the context's) ----
  // The scheduler's wake-up, live push, the open pages, the presence sender.
  WakeSignal &pass_wake, &push_wake, &sub_wake, &presence_wake;
  AsyncMutex &pass_lock, &apply_lock, &push_lock;
  // Greeted by the server on the current connection.
  std::atomic<bool>& connected;
  // The account's sync is ending (the device was revoked or the side was
  // stopped): every task of the live side ends at its next look.
  bool stopping() const;
  std::atomic<std::uint64_t> request_counter{0};
  std::atomic<std::uint64_t> applied_count{0}, pushed_count{0}, left_to_pass_count{0};
  // Connections the server greeted ("hello") since the session started.
  std::atomic<std::uint64_t> hello_count{0};

  // ---- the connection ----
  void set_writer(std::shared_ptr<transport::EventWriter> writer);
  std::shared_ptr<transport::EventWriter> writer() const;
  // Forgets the connection: no writer, not connected, nothing subscribed or
  // waiting (each waiting push is answered {"t":"nack","code":
  // "disconnected"}), no held-back changes, no peers, shown not live.
  void reset();

  // ---- subscribed pages ----
  std::set<std::string> subscribed() const;
  bool is_subscribed(const std::string& doc) const;
  void set_subscribed(std::set<std::string> docs);
  std::optional<std::vector<std::string>> last_sub() const;
  void set_last_sub(std::optional<std::vector<std::string>> docs);

  // ---- waiting live pushes ----
  std::shared_ptr<ReplySlot> register_reply(std::uint64_t id);
  void forget_reply(std::uint64_t id);
  // Hands the reply to the push waiting under its id; false when none waits.
  bool deliver_reply(std::uint64_t id, const proto::EventV2& reply);

  // ---- documents left to the pass ----
  bool is_refused(const std::string& doc) const;
  void refuse(const std::string& doc);
  // The pass forgets the refusals and wakes the subscription and live push.
  void clear_refused();
  std::set<std::string> take_share_checked();
  void put_share_checked(const std::set<std::string>& docs);
  void clear_share_checked();

  // ---- sequence numbers seen live ----
  void record_seen(const std::string& space, std::int64_t seq, std::int64_t base);
  bool seen_through(const std::string& space, std::int64_t seq) const;

  // ---- held-back live changes ----
  void park(const std::string& doc, PendingChange change);
  std::vector<PendingChange> take_parked(const std::string& doc);
  // Puts kept entries back in front of any that arrived meanwhile.
  void put_back(const std::string& doc, std::vector<PendingChange> kept);
  // Drops every document's list holding a change received `age` or more
  // before `now`; the number of documents dropped.
  std::size_t expire_parked(std::int64_t now, std::chrono::milliseconds age);
  std::size_t parked_count() const;

  // ---- presence ----
  void set_local_presence(const std::string& page, LocalPresence presence);
  LocalPresence local_presence(const std::string& page) const;
  // Appends the page unless it is queued; true when appended.
  bool enqueue_presence(const std::string& page);
  std::optional<std::string> next_presence();

  // ---- the peer table ----
  bool any_peers(const std::string& page) const;
  std::vector<Peer> peers(const std::string& page) const;
  // Adds the peer unless its device is there already.
  void add_peer_if_absent(const std::string& page, Peer peer);
  void put_peer(const std::string& page, Peer peer);
  void remove_peer(const std::string& page, const std::string& device);
  // Keeps only the pages listed.
  void prune_peers(const std::set<std::string>& pages);
  // Adds the page's `peers` change notice for the interface.
  void announce_peers(const std::string& page);

 private:
  account::AccountStore& store() const;

  boost::asio::any_io_executor executor_;
  std::shared_ptr<SyncContext> context_;
  std::shared_ptr<account::SyncAccount> account_;
  LivePorts ports_;
  LiveTimings timings_;

  mutable std::mutex writer_mu_;
  std::shared_ptr<transport::EventWriter> writer_;
  mutable std::mutex last_sub_mu_;
  std::optional<std::vector<std::string>> last_sub_;
  mutable std::mutex acks_mu_;
  std::map<std::uint64_t, std::shared_ptr<ReplySlot>> pending_acks_;
  mutable std::mutex share_mu_;
  std::set<std::string> share_checked_;
  mutable std::mutex seen_mu_;
  std::unordered_map<std::string, SeenWindow> seen_;
  mutable std::mutex pending_mu_;
  std::unordered_map<std::string, std::vector<PendingChange>> pending_changes_;
  mutable std::mutex local_mu_;
  std::unordered_map<std::string, LocalPresence> local_presence_;
  mutable std::mutex queue_mu_;
  std::deque<std::string> presence_queue_;
  mutable std::mutex peers_mu_;
  std::unordered_map<std::string, std::map<std::string, Peer>> peer_table_;
};

// Sends one event as a text frame on the current connection; true when the
// socket took it.
boost::asio::awaitable<bool> live_send(std::shared_ptr<LiveState> state, proto::EventV2 event);

}  // namespace plumwick::sync
