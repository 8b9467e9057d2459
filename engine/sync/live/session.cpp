/*
 * Holds an account's event connection open, acts on what the server sends and reconnects after a
 * loss. `start_live` spawns `live_session`, which starts the background tasks and then loops:
 * open, read, hand each event to `dispatch_event`, clean up, pause. Dispatching mostly sets flags
 * in the shared LiveState and notifies the wake signals that the tasks and the sync pass wait on.
 * `stop_live` halts the context, which ends the pauses and lets `close_on_halt` close the writer,
 * so that a read in progress returns.
 */
#include "engine/sync/live/session.h"

#include <random>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "engine/proto/codec.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/live/intake.h"
#include "engine/sync/live/peers.h"
#include "engine/sync/live/presence.h"
#include "engine/sync/live/push.h"
#include "engine/sync/live/subscribe.h"
#include "engine/sync/base/context.h"
#include "engine/sync/transport/events.h"

namespace plumwick::sync {
namespace net = boost::asio;

namespace {

// One generator per thread, so that callers need no lock.
std::uint64_t random64() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return gen();
}

// A pause that ends at once when the account's sync side is stopped.
net::awaitable<void> sleep_for(LiveState& s, std::chrono::milliseconds d) {
  auto pausing = s.context().halt_wake.wait_for(d);
  co_await std::move(pausing);
}

// Closes the current connection once the sync side is stopped, so that the
// read loop ends without waiting for the server. It holds the state only
// weakly: a session that ended on revocation leaves nothing behind.
net::awaitable<void> close_on_halt(std::weak_ptr<LiveState> weak, WakeSignal& halt) {
  auto waiting = halt.wait();
  co_await std::move(waiting);
  std::shared_ptr<LiveState> state = weak.lock();
  if (!state) co_return;
  if (auto writer = state->writer()) {
    auto closing = writer->close();
    co_await std::move(closing);
  }
}

// Pings the connection until it fails or `done` is given.
struct KeepAlive {
  explicit KeepAlive(net::any_io_executor ex) : done(std::move(ex)) {}
  LiveSignal done;
  // Tells the end of the connection from a pause that merely ran out: `done` only ends the wait,
  // so `over` must be set before `done` is notified.
  std::atomic<bool> over{false};
};

net::awaitable<void> live_keepalive(std::shared_ptr<transport::EventWriter> writer, std::shared_ptr<KeepAlive> k,
                                    std::chrono::milliseconds every) {
  for (;;) {
    auto pausing = k->done.wait_for(every);
    co_await std::move(pausing);
    if (k->over) co_return;
    auto pinging = writer->ping();
    auto sent = co_await std::move(pinging);
    // A failed ping ends this task only; closing and reconnecting stay with the session.
    if (!sent) co_return;
  }
}

}  // namespace

std::chrono::milliseconds backoff_wait(std::chrono::milliseconds delay, std::uint64_t random) {
  const auto ms = static_cast<std::uint64_t>(delay.count());
  // For a delay of 1000 ms the divisor is 251, so the jitter is 0 to 250 ms: a `random` of 250
  // gives 1250 ms and 251 gives 1000 ms again. The `+ 1` also keeps the divisor from being zero
  // for delays under 4 ms.
  return delay + std::chrono::milliseconds(random % (ms / 4 + 1));
}

std::chrono::milliseconds next_backoff(std::chrono::milliseconds delay, std::chrono::milliseconds max) {
  return delay * 2 > max ? max : delay * 2;
}

void start_live(std::shared_ptr<LiveState> state) {
  // Taken before the call below, because `state` is moved from in the same argument list.
  const auto ex = state->executor();
  net::co_spawn(ex, live_session(std::move(state)), net::detached);
}

void stop_live(const std::shared_ptr<LiveState>& state) { state->context().halt(); }

net::awaitable<void> dispatch_event(std::shared_ptr<LiveState> state, proto::EventV2 e) {
  LiveState& s = *state;
  const std::string& t = e.t;
  if (t == "hello") {
    // A greeting without an id of at least 1 changes nothing: the side stays not connected.
    if (e.id && *e.id >= 1) {
      s.connected = true;
      s.ports().set_live(true);
      s.sub_wake.notify();
      s.context().pass_end_wake.notify();
      // A connection that came back: what other devices pushed after the
      // pass its loss woke, and before this greeting, is only on the
      // server, and no live event will name it. A pass fetches it.
      if (s.hello_count.fetch_add(1) > 0) s.pass_wake.notify();
    }
  } else if (t == "sub") {
    std::set<std::string> docs;
    if (e.docs) docs.insert(e.docs->begin(), e.docs->end());
    // Pruned before the set is moved into the state. A "sub" without `docs` gives an empty set,
    // which drops the peers of every page.
    s.prune_peers(docs);
    s.set_subscribed(std::move(docs));
    s.push_wake.notify();
  } else if (t == "seq") {
    // An event that lacks its space or number counts as not seen, so the pass runs rather than
    // risk a gap.
    if (!e.space || !e.seq || !s.seen_through(*e.space, *e.seq)) s.pass_wake.notify();
  } else if (t == "ack" || t == "nack") {
    if (e.id && *e.id > 0) s.deliver_reply(static_cast<std::uint64_t>(*e.id), e);
  } else if (t == "keys") {
    s.clear_share_checked();
    s.pass_wake.notify();
  } else if (t == "inbox") {
    s.ports().polls_due();
    s.pass_wake.notify();
  } else if (t == "change") {
    // `t` refers to a string inside `e`, so nothing may read it once `e` is moved from here.
    auto taking = live_change_intake(state, std::move(e));
    co_await std::move(taking);
  } else if (t == "roster" || t == "shares") {
    s.pass_wake.notify();
  } else if (t == "revoked") {
    s.ports().mark_revoked();
    // Sets the flag without halting: the read loop does not test it and goes on until a read
    // fails, after which `live_session` leaves its outer loop.
    s.context().stop = true;
  } else if (t == "presence") {
    if (e.doc && e.from && *e.from != s.account().device_id() && s.is_subscribed(*e.doc)) {
      auto updating = on_presence_event(state, std::move(e));
      co_await std::move(updating);
    }
  }
}

net::awaitable<void> live_session(std::shared_ptr<LiveState> state) {
  LiveState& s = *state;
  const auto ex = s.executor();
  net::co_spawn(ex, live_subscribe(state), net::detached);
  net::co_spawn(ex, live_presence(state), net::detached);
  net::co_spawn(ex, live_push_driver(state), net::detached);
  net::co_spawn(ex, live_expire_pending(state), net::detached);
  net::co_spawn(ex, close_on_halt(state, s.context().halt_wake), net::detached);
  const LiveTimings& tm = s.timings();
  std::chrono::milliseconds delay = tm.first_backoff;
  while (!s.stopping()) {
    // Read again for each attempt, so a token replaced in the meantime is used by the next
    // connection.
    const std::string token = s.account().token();
    auto opening = transport::open_events(s.account().transport(), token);
    SyncResult<transport::EventConnection> opened = co_await std::move(opening);
    if (!opened) {
      if (opened.error().code() == "device_revoked") {
        s.ports().mark_revoked();
        s.context().stop = true;
        break;
      }
      // Replaces the current delay, however short; the doubling after the pause starts from this
      // value and stays under the cap.
      if (opened.error().code() == "unauthorized") delay = tm.unauthorized_backoff;
    } else {
      transport::EventConnection conn = std::move(*opened);
      // Published before the first read, since `close_on_halt` finds the connection only through
      // the state.
      s.set_writer(conn.writer);
      auto keep = std::make_shared<KeepAlive>(ex);
      net::co_spawn(ex, live_keepalive(conn.writer, keep, tm.ping_every), net::detached);
      // Stopped while connecting: the halt found no connection to close.
      const bool closed_early = s.stopping();
      for (;;) {
        // Skips reading, which nothing would interrupt now, and goes straight to the close and
        // reset below.
        if (closed_early) break;
        auto reading = conn.reader->read(tm.receive_timeout);
        SyncResult<transport::EventReader::Message> m = co_await std::move(reading);
        if (!m) break;
        if (!m->text) continue;
        auto event = proto::read<proto::EventV2>(std::string_view(m->data));
        if (!event) continue;
        // Only a readable event resets the back-off. A server that accepts connections and drops
        // them without a word still meets growing delays.
        delay = tm.first_backoff;
        auto handling = dispatch_event(state, std::move(*event));
        co_await std::move(handling);
      }
      keep->over = true;
      keep->done.notify();
      auto closing = conn.writer->close();
      co_await std::move(closing);
      // Answers the requests still waiting with a "disconnected" nack and empties the tables of
      // this connection, so the next one starts from nothing.
      s.reset();
      if (s.stopping()) break;
      // Changes made elsewhere during the gap cannot arrive live, so the pass is asked to fetch
      // them.
      s.pass_wake.notify();
    }
    if (s.stopping()) break;
    auto pausing = sleep_for(s, backoff_wait(delay, random64()));
    co_await std::move(pausing);
    delay = next_backoff(delay, tm.max_backoff);
  }
  // The background tasks end when they see `stop`.
  s.push_wake.notify();
  s.sub_wake.notify();
  s.presence_wake.notify();
}

}  // namespace plumwick::sync
