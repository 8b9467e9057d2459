// The attempt loop shared by every answer kind (internal to the transport):
// attempts and waits, the candidates of each attempt, the probe of a server
// that is not current, and what each failure of an exchange does.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "engine/proto/server_info.h"
#include "engine/sync/transport/transport.h"

namespace plumwick::transport {

// The failures an attempt loop remembers until its end: the first failure
// to reach a server, the last certificate mismatch.
class FailureMemory {
 public:
  void remember(const SendError& e) {
    if (e.kind == SendError::Kind::certificate) certificate_ = e.text;
    else if (!transient_) transient_ = e.text;
  }
  SyncError final_error() const {
    if (transient_) return SyncError::offline(*transient_);
    if (certificate_)
      return SyncError::server("certificate_mismatch",
                               "server certificate does not match the pinned fingerprint (" + *certificate_ + ")");
    return SyncError::offline("no server address");
  }

 private:
  std::optional<std::string> transient_;
  std::optional<std::string> certificate_;
};

// `exchange(base)` -> awaitable<ExchangeResult<V>>: one exchange with the
// chosen server.
template <class V, class Exchange>
boost::asio::awaitable<SyncResult<V>> with_failover(Transport& t, bool retryable, Exchange exchange) {
  const std::uint32_t attempts = retryable ? t.attempt_count() : 1;
  FailureMemory memory;
  for (std::uint32_t a = 0; a < attempts; ++a) {
    if (a > 0) {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
      timer.expires_after(t.retry_delay() * a);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    const std::vector<std::string> order = t.candidates();
    for (const std::string& base : order) {
      if (t.current_server() != base) {
        ExchangeResult<proto::ServerInfoV2> info = co_await t.probe(base);
        if (!info) {
          if (const SendError* e = std::get_if<SendError>(&info.error())) {
            if (e->kind == SendError::Kind::cancelled) co_return fail(SyncError::offline(e->text));
            memory.remember(*e);
            continue;
          }
          co_return fail(std::get<SyncError>(std::move(info).error()));
        }
        if (t.accept_server(base)) t.notify_servers_changed();
      }
      ExchangeResult<V> r = co_await exchange(base);
      if (r) co_return std::move(*r);
      if (const SyncError* e = std::get_if<SyncError>(&r.error())) co_return fail(*e);
      const SendError& e = std::get<SendError>(r.error());
      if (e.kind == SendError::Kind::cancelled) co_return fail(SyncError::offline(e.text));
      t.forget_server(base);
      if (e.kind == SendError::Kind::network && !retryable) co_return fail(SyncError::offline("connection lost: " + e.text));
      memory.remember(e);
    }
  }
  co_return fail(memory.final_error());
}

}  // namespace plumwick::transport
