// The live event connection: a WebSocket at "/v2/events" on the server the
// driver's selection chooses ("wss://" for https, "ws://" for a loopback
// http base), with "X-Plumwick-Protocol: 2" and the bearer token and no
// other header of ours (no user agent). TLS follows the transport's rule
// for the base (the pin, else the system roots with SNI and a host-name
// check). Resolution, connection, TLS and the opening handshake share one
// deadline (10 s). When the opening fails, "/v2/me" is asked so that a
// refused token or a revoked device comes back as the server's own code.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "engine/sync/transport/sync_error.h"
#include "engine/sync/transport/transport.h"

namespace plumwick::transport {

// An open connection. One task may read while another writes; each side
// is serialised on the connection's own strand.
class EventConnection {
 public:
  struct Impl;
  explicit EventConnection(std::shared_ptr<Impl> impl);
  ~EventConnection();

  // The next text or binary message.
  boost::asio::awaitable<SyncResult<std::string>> read();
  boost::asio::awaitable<SyncResult<void>> write(std::string text);
  // Sends a close frame (best effort) and closes the stream.
  boost::asio::awaitable<void> close();

 private:
  std::shared_ptr<Impl> impl_;
};

boost::asio::awaitable<SyncResult<std::shared_ptr<EventConnection>>> open_events(std::shared_ptr<Transport> t,
                                                                                std::string token);

// The events URL of a base: first "https://" -> "wss://", then first
// "http://" -> "ws://", then "/v2/events".
std::string events_url(std::string_view base);

}  // namespace plumwick::transport
