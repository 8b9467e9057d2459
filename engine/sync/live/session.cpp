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
#include "engine/sync/transport/events.h"

namespace plumwick::sync {
namespace net = boost::asio;

namespace {

std::uint64_t random64() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return gen();
}

net::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  net::steady_timer timer(co_await net::this_coro::executor, d);
  boost::system::error_code ec;
  auto wait = timer.async_wait(net::redirect_error(net::use_awaitable, ec));
  co_await std::move(wait);
}

// Pings the connection until it fails or `done` is given.
struct KeepAlive {
  explicit KeepAlive(net::any_io_executor ex) : done(std::move(ex)) {}
  LiveSignal done;
  std::atomic<bool> over{false};
};

net::awaitable<void> live_keepalive(std::shared_ptr<transport::EventWriter> writer, std::shared_ptr<KeepAlive> k,
                                    std::chrono::milliseconds every) {
  for (;;) {
    co_await k->done.wait_for(every);
    if (k->over) co_return;
    auto sent = co_await writer->ping();
    if (!sent) co_return;
  }
}

}  // namespace

std::chrono::milliseconds backoff_wait(std::chrono::milliseconds delay, std::uint64_t random) {
  const auto ms = static_cast<std::uint64_t>(delay.count());
  return delay + std::chrono::milliseconds(random % (ms / 4 + 1));
}

std::chrono::milliseconds next_backoff(std::chrono::milliseconds delay, std::chrono::milliseconds max) {
  return delay * 2 > max ? max : delay * 2;
}

void start_live(std::shared_ptr<LiveState> state) {
  const auto ex = state->executor();
  net::co_spawn(ex, live_session(std::move(state)), net::detached);
}

void stop_live(const std::shared_ptr<LiveState>& state) {
  state->stop = true;
  state->pass_wake.notify();
  state->push_wake.notify();
  state->sub_wake.notify();
  state->presence_wake.notify();
  if (auto writer = state->writer()) {
    net::co_spawn(state->executor(), [writer]() -> net::awaitable<void> { co_await writer->close(); }, net::detached);
  }
}

net::awaitable<void> dispatch_event(std::shared_ptr<LiveState> state, proto::EventV2 e) {
  LiveState& s = *state;
  const std::string& t = e.t;
  if (t == "hello") {
    if (e.id && *e.id >= 1) {
      s.connected = true;
      s.ports().set_live(true);
      s.sub_wake.notify();
    }
  } else if (t == "sub") {
    std::set<std::string> docs;
    if (e.docs) docs.insert(e.docs->begin(), e.docs->end());
    s.prune_peers(docs);
    s.set_subscribed(std::move(docs));
    s.push_wake.notify();
  } else if (t == "seq") {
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
    co_await live_change_intake(state, std::move(e));
  } else if (t == "roster" || t == "shares") {
    s.pass_wake.notify();
  } else if (t == "revoked") {
    s.stop = true;
    s.ports().mark_revoked();
  } else if (t == "presence") {
    if (e.doc && e.from && *e.from != s.account().device_id() && s.is_subscribed(*e.doc))
      co_await on_presence_event(state, std::move(e));
  }
}

net::awaitable<void> live_session(std::shared_ptr<LiveState> state) {
  LiveState& s = *state;
  const auto ex = s.executor();
  net::co_spawn(ex, live_subscribe(state), net::detached);
  net::co_spawn(ex, live_presence(state), net::detached);
  net::co_spawn(ex, live_push_driver(state), net::detached);
  net::co_spawn(ex, live_expire_pending(state), net::detached);
  const LiveTimings& tm = s.timings();
  std::chrono::milliseconds delay = tm.first_backoff;
  while (!s.stop) {
    const std::string token = s.account().token();
    auto opening = transport::open_events(s.account().transport(), token);
    SyncResult<transport::EventConnection> opened = co_await std::move(opening);
    if (!opened) {
      if (opened.error().code() == "device_revoked") {
        s.stop = true;
        s.ports().mark_revoked();
        break;
      }
      if (opened.error().code() == "unauthorized") delay = tm.unauthorized_backoff;
    } else {
      transport::EventConnection conn = std::move(*opened);
      s.set_writer(conn.writer);
      auto keep = std::make_shared<KeepAlive>(ex);
      net::co_spawn(ex, live_keepalive(conn.writer, keep, tm.ping_every), net::detached);
      for (;;) {
        SyncResult<transport::EventReader::Message> m = co_await conn.reader->read(tm.receive_timeout);
        if (!m) break;
        if (!m->text) continue;
        auto event = proto::read<proto::EventV2>(std::string_view(m->data));
        if (!event) continue;
        delay = tm.first_backoff;
        co_await dispatch_event(state, std::move(*event));
      }
      keep->over = true;
      keep->done.notify();
      co_await conn.writer->close();
      s.reset();
      if (s.stop) break;
      s.pass_wake.notify();
    }
    if (s.stop) break;
    co_await sleep_for(backoff_wait(delay, random64()));
    delay = next_backoff(delay, tm.max_backoff);
  }
  // The background tasks end when they see `stop`.
  s.push_wake.notify();
  s.sub_wake.notify();
  s.presence_wake.notify();
}

}  // namespace plumwick::sync
