/*
 * Keeps the state that the tasks of a live connection share: ports, writer, reply slots, seen and
 * parked changes, presence and peers. The wake signals, locks, connected flag and document sets
 * come from the sync context. The state's own tables are guarded by separate mutexes, which are
 * not held across a suspension. A request registers its reply slot, sends through live_send and
 * waits on the slot until deliver_reply, forget_reply or reset ends the wait.
 */
#include "engine/sync/live/live_state.h"

#include <algorithm>

#include "common/clock.h"
#include "common/log.h"
#include "engine/proto/codec.h"
#include "engine/repo/repo.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/transport/events.h"

namespace plumwick::sync {
namespace net = boost::asio;

namespace {

// How many sequence numbers are remembered for each space; it also bounds the walk in
// seen_through.
constexpr std::size_t kSeenWindow = 512;

// The plain defaults: whatever the live side cannot do goes to the pass.
LivePorts with_defaults(LivePorts p) {
  if (!p.apply_change)
    p.apply_change = [](LiveState&, std::optional<std::int64_t>, std::string, proto::ChangeDto)
        -> net::awaitable<LiveApply> { co_return LiveApply::left_to_pass; };
  if (!p.seal_change)
    p.seal_change = [](const store::PendingRow&, std::int64_t) -> SyncResult<proto::ChangeDto> {
      return transport::fail(SyncError::key_unavailable("no sealer"));
    };
  if (!p.doc_keys) p.doc_keys = [](std::string_view, std::optional<std::int64_t>) { return std::optional<crypto::DocKeys>(); };
  if (!p.device_cert) p.device_cert = [](std::string_view) { return std::optional<proto::DeviceCertDto>(); };
  if (!p.name_of) p.name_of = [](std::string_view) { return std::optional<NameRecord>(); };
  if (!p.mark_revoked) p.mark_revoked = [] {};
  if (!p.set_live) p.set_live = [](bool) {};
  if (!p.polls_due) p.polls_due = [] {};
  if (!p.log) p.log = [](const std::string&) {};
  if (!p.now_ms) p.now_ms = [] { return wall_ms(); };
  return p;
}

}  // namespace

// The first reply wins; a later one, or one after close, is dropped. The signal is raised after
// the lock is released, so the woken waiter does not run into it.
void ReplySlot::answer(proto::EventV2 reply) {
  {
    std::lock_guard lock(mu_);
    if (reply_ || closed_) return;
    reply_ = std::move(reply);
  }
  signal_.notify();
}

// A reply stored before the close is still returned, because wait looks at the reply first.
void ReplySlot::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  signal_.notify();
}

// Gives none on close or timeout. The loop tests the state again after each wake, and the lock
// ends before the suspension, as the coroutine may resume on another thread.
net::awaitable<std::optional<proto::EventV2>> ReplySlot::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (reply_) co_return reply_;
      if (closed_) co_return std::nullopt;
    }
    // Only the remainder is waited for: with a limit of 5000 ms and an empty wake after 1200, 3800
    // are left. Less than a full millisecond rounds down to zero and ends the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) co_return std::nullopt;
    auto waiting = signal_.wait_for(left);
    co_await std::move(waiting);
  }
}

// `context` is copied into its member, not moved, because other initialisers still read it.
LiveState::LiveState(net::any_io_executor executor, std::shared_ptr<SyncContext> context, LivePorts ports,
                     LiveTimings timings)
    : pass_wake(context->wake),
      push_wake(context->live_push_wake),
      sub_wake(context->open_pages_wake),
      presence_wake(context->presence_wake),
      pass_lock(context->pass_lock),
      apply_lock(context->apply_lock),
      push_lock(context->push_lock),
      connected(context->live_connected),
      executor_(std::move(executor)),
      context_(context),
      account_(context->account),
      ports_(with_defaults(std::move(ports))),
      timings_(timings) {}

LiveState::~LiveState() = default;

bool LiveState::stopping() const { return context_->ending(); }

account::AccountStore& LiveState::store() const { return account_->store(); }

void LiveState::set_writer(std::shared_ptr<transport::EventWriter> writer) {
  std::lock_guard lock(writer_mu_);
  writer_ = std::move(writer);
}

std::shared_ptr<transport::EventWriter> LiveState::writer() const {
  std::lock_guard lock(writer_mu_);
  return writer_;
}

// Ends a connection's state. The writer goes first, so live_send returns false from then on. The
// seen windows, local presence, presence queue and refused documents stay.
void LiveState::reset() {
  set_writer(nullptr);
  connected = false;
  context_->live_docs.clear();
  set_last_sub(std::nullopt);
  clear_share_checked();
  {
    std::lock_guard lock(acks_mu_);
    // Waiting requests get a "disconnected" nack at once and need not run into their time limit.
    // The slots are answered under acks_mu_; this cannot deadlock, since a slot never takes that
    // mutex.
    proto::EventV2 gone;
    gone.t = "nack";
    gone.code = "disconnected";
    for (auto& [id, slot] : pending_acks_) slot->answer(gone);
    pending_acks_.clear();
  }
  {
    std::lock_guard lock(pending_mu_);
    pending_changes_.clear();
  }
  {
    std::lock_guard lock(peers_mu_);
    peer_table_.clear();
  }
  ports_.set_live(false);
}

std::set<std::string> LiveState::subscribed() const { return context_->live_docs.copy(); }

bool LiveState::is_subscribed(const std::string& doc) const { return context_->live_docs.contains(doc); }

void LiveState::set_subscribed(std::set<std::string> docs) { context_->live_docs.replace(std::move(docs)); }

std::optional<std::vector<std::string>> LiveState::last_sub() const {
  std::lock_guard lock(last_sub_mu_);
  return last_sub_;
}

void LiveState::set_last_sub(std::optional<std::vector<std::string>> docs) {
  std::lock_guard lock(last_sub_mu_);
  last_sub_ = std::move(docs);
}

// Must come before the event with this id is sent, or a quick reply finds no slot. Registering an
// id again replaces its earlier slot.
std::shared_ptr<ReplySlot> LiveState::register_reply(std::uint64_t id) {
  auto slot = std::make_shared<ReplySlot>(executor_);
  std::lock_guard lock(acks_mu_);
  pending_acks_[id] = slot;
  return slot;
}

// Removes the slot and wakes its waiter with no reply. Does nothing once the reply was delivered,
// as delivery removes the slot too.
void LiveState::forget_reply(std::uint64_t id) {
  std::shared_ptr<ReplySlot> slot;
  {
    std::lock_guard lock(acks_mu_);
    auto it = pending_acks_.find(id);
    if (it == pending_acks_.end()) return;
    slot = std::move(it->second);
    pending_acks_.erase(it);
  }
  slot->close();
}

// False when nobody waits for the id, which includes a second reply to the same request.
bool LiveState::deliver_reply(std::uint64_t id, const proto::EventV2& reply) {
  std::shared_ptr<ReplySlot> slot;
  {
    std::lock_guard lock(acks_mu_);
    auto it = pending_acks_.find(id);
    if (it == pending_acks_.end()) return false;
    slot = std::move(it->second);
    pending_acks_.erase(it);
  }
  slot->answer(reply);
  return true;
}

// The documents refused on live push are the context's hold-back set,
// which the pass empties at its end.
bool LiveState::is_refused(const std::string& doc) const { return context_->live_held_back.contains(doc); }

void LiveState::refuse(const std::string& doc) { context_->live_held_back.insert(doc); }

// The set is emptied before the wakes, so the woken tasks no longer see the old refusals.
void LiveState::clear_refused() {
  context_->live_held_back.clear();
  sub_wake.notify();
  push_wake.notify();
}

std::set<std::string> LiveState::take_share_checked() {
  std::lock_guard lock(share_mu_);
  return std::exchange(share_checked_, {});
}

// Merges, so documents added since take_share_checked are kept.
void LiveState::put_share_checked(const std::set<std::string>& docs) {
  std::lock_guard lock(share_mu_);
  share_checked_.insert(docs.begin(), docs.end());
}

void LiveState::clear_share_checked() {
  std::lock_guard lock(share_mu_);
  share_checked_.clear();
}

void LiveState::record_seen(const std::string& space, std::int64_t seq, std::int64_t base) {
  std::lock_guard lock(seen_mu_);
  SeenWindow& w = seen_[space];
  // A seq recorded again gets the new base but keeps its place, so `order` and `base` hold the
  // same numbers, each once.
  auto [it, added] = w.base.insert_or_assign(seq, base);
  if (added) w.order.push_back(seq);
  // Drops the numbers recorded longest ago, which need not be the smallest.
  while (w.order.size() > kSeenWindow) {
    w.base.erase(w.order.front());
    w.order.pop_front();
  }
}

// True when everything from the recorded base of `seq` up to `seq` is in the window: for seq 12
// with base 10, that is 10, 11 and 12. An unknown space or seq gives false.
bool LiveState::seen_through(const std::string& space, std::int64_t seq) const {
  std::lock_guard lock(seen_mu_);
  auto w = seen_.find(space);
  if (w == seen_.end() || w->second.order.empty()) return false;
  auto found = w->second.base.find(seq);
  if (found == w->second.base.end()) return false;
  const std::int64_t base = found->second;
  // A base past the seq leaves no run to check.
  if (base > seq) return true;
  // Beyond the window's reach (and safe from overflow: base <= seq).
  if (static_cast<std::uint64_t>(seq) - static_cast<std::uint64_t>(base) > kSeenWindow) return false;
  for (std::int64_t n = base; n <= seq; ++n)
    if (!w->second.base.contains(n)) return false;
  return true;
}

void LiveState::park(const std::string& doc, PendingChange change) {
  std::lock_guard lock(pending_mu_);
  pending_changes_[doc].push_back(std::move(change));
}

std::vector<PendingChange> LiveState::take_parked(const std::string& doc) {
  std::lock_guard lock(pending_mu_);
  // Takes out the whole entry, so a change parked during the retry starts a new list and two
  // retries never hold the same change.
  auto node = pending_changes_.extract(doc);
  return node ? std::move(node.mapped()) : std::vector<PendingChange>{};
}

void LiveState::put_back(const std::string& doc, std::vector<PendingChange> kept) {
  if (kept.empty()) return;
  std::lock_guard lock(pending_mu_);
  std::vector<PendingChange>& list = pending_changes_[doc];
  // The kept changes go before those parked in the meantime.
  kept.insert(kept.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
  list = std::move(kept);
}

// One change that is too old drops all parked changes of its document, and the result counts
// documents. With an age of 500 and arrivals at 1000 and 1400, a call at 1500 drops both and
// returns 1.
std::size_t LiveState::expire_parked(std::int64_t now, std::chrono::milliseconds age) {
  std::lock_guard lock(pending_mu_);
  return std::erase_if(pending_changes_, [&](const auto& entry) {
    return std::any_of(entry.second.begin(), entry.second.end(),
                       [&](const PendingChange& p) { return now - p.received_at >= age.count(); });
  });
}

std::size_t LiveState::parked_count() const {
  std::lock_guard lock(pending_mu_);
  std::size_t n = 0;
  for (const auto& [doc, list] : pending_changes_) n += list.size();
  return n;
}

void LiveState::set_local_presence(const std::string& page, LocalPresence presence) {
  std::lock_guard lock(local_mu_);
  local_presence_[page] = std::move(presence);
}

LocalPresence LiveState::local_presence(const std::string& page) const {
  std::lock_guard lock(local_mu_);
  auto it = local_presence_.find(page);
  return it == local_presence_.end() ? LocalPresence{} : it->second;
}

// A page waits in the queue at most once, at its first place; after next_presence has taken it, it
// can be queued again.
bool LiveState::enqueue_presence(const std::string& page) {
  std::lock_guard lock(queue_mu_);
  if (std::find(presence_queue_.begin(), presence_queue_.end(), page) != presence_queue_.end()) return false;
  presence_queue_.push_back(page);
  return true;
}

std::optional<std::string> LiveState::next_presence() {
  std::lock_guard lock(queue_mu_);
  if (presence_queue_.empty()) return std::nullopt;
  std::string page = std::move(presence_queue_.front());
  presence_queue_.pop_front();
  return page;
}

bool LiveState::any_peers(const std::string& page) const {
  std::lock_guard lock(peers_mu_);
  auto it = peer_table_.find(page);
  return it != peer_table_.end() && !it->second.empty();
}

std::vector<Peer> LiveState::peers(const std::string& page) const {
  std::lock_guard lock(peers_mu_);
  std::vector<Peer> out;
  auto it = peer_table_.find(page);
  if (it != peer_table_.end())
    for (const auto& [device, peer] : it->second) out.push_back(peer);
  return out;
}

// Keeps a peer already known for the device, where put_peer replaces it.
void LiveState::add_peer_if_absent(const std::string& page, Peer peer) {
  std::lock_guard lock(peers_mu_);
  // The key is copied out before `peer` is moved from.
  std::string device = peer.device;
  peer_table_[page].try_emplace(std::move(device), std::move(peer));
}

void LiveState::put_peer(const std::string& page, Peer peer) {
  std::lock_guard lock(peers_mu_);
  std::string device = peer.device;
  peer_table_[page].insert_or_assign(std::move(device), std::move(peer));
}

void LiveState::remove_peer(const std::string& page, const std::string& device) {
  std::lock_guard lock(peers_mu_);
  auto it = peer_table_.find(page);
  // The page's entry may stay behind empty, which is why any_peers also tests for that.
  if (it != peer_table_.end()) it->second.erase(device);
}

void LiveState::prune_peers(const std::set<std::string>& pages) {
  std::lock_guard lock(peers_mu_);
  std::erase_if(peer_table_, [&](const auto& entry) { return !pages.contains(entry.first); });
}

void LiveState::announce_peers(const std::string& page) {
  log::warn_if_failed(kSyncTarget, "peers notice not raised",
                      with_repo([&](repo::Repo& repo) { repo.notify_change(repo::RepoChange::peers(page)); }));
}

// False without a writer or when the write fails. The local pointer keeps the writer alive if
// reset clears it during the write.
net::awaitable<bool> live_send(std::shared_ptr<LiveState> state, proto::EventV2 event) {
  std::shared_ptr<transport::EventWriter> writer = state->writer();
  if (!writer) co_return false;
  auto writing = writer->write(proto::to_text(event));
  auto sent = co_await std::move(writing);
  co_return bool(sent);
}

}  // namespace plumwick::sync
