// The WebSocket of GET /v2/events. The listener hands over each upgrade
// request that the events route accepted; from then on the socket is served
// asynchronously on the listener's I/O thread, and registered with the
// event hub until it closes. Frames from the client:
//   {"t":"sub","docs"}          the documents to follow: those the caller may
//                               read are kept and echoed
//   {"t":"presence","doc","data"}  relayed to the document's other followers
//   {"t":"push","space","change","id"}  stored through the changes route's own
//                               handler, answered {"t":"ack","space","seq",
//                               "id","prev"} or {"t":"nack","id","code"};
//                               the route's own scripted faults act here too:
//                               "status" nacks with the body's code, "drop"
//                               answers nothing, "delay" answers later
// Anything else, and frames that do not read as events, are ignored.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "engine/sync/testing/context.h"
#include "engine/sync/testing/router.h"

namespace plumwick::sync_test {

class LiveEndpoint {
 public:
  using Stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
  using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;

  // `state_lock` is the lock every route handler runs under.
  LiveEndpoint(Context& ctx, const Router& router, std::mutex& state_lock);

  // Completes the WebSocket handshake on `stream` (whose TLS handshake is
  // done), checks the caller again and starts serving the socket on the
  // stream's executor. Returns when the handshake is over.
  void take(Stream stream, UpgradeRequest request);
  // Closes every socket; no new one is taken.
  void close_all();

  // One text frame from the socket `id` of `caller`, who connected with
  // `token`. Runs on the I/O thread.
  void on_frame(EventHub::SocketId id, const Caller& caller, const std::string& token, std::string_view text,
                const boost::asio::any_io_executor& executor);

 private:
  void on_sub(EventHub::SocketId id, const Caller& caller, const proto::EventV2& e);
  void on_presence(EventHub::SocketId id, const Caller& caller, const proto::EventV2& e);
  void on_push(EventHub::SocketId id, const std::string& token, const proto::EventV2& e,
               const boost::asio::any_io_executor& executor);
  // Runs the changes route's handler for one push and answers it.
  void store_push(EventHub::SocketId id, const proto::EventV2& e, const Request& req, const Handler& handler);

  Context& ctx_;
  const Router& router_;
  std::mutex& state_lock_;
  std::atomic<bool> stopping_{false};
};

}  // namespace plumwick::sync_test
