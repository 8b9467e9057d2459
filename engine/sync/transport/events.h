// The live event connection: a WebSocket at "/v2/events" on the server the
// driver's selection chooses ("wss://" for https, "ws://" for a loopback
// http base), with "X-Plumwick-Protocol: 2" and the bearer token and no
// other header of ours (no user agent). TLS follows the transport's rule
// for the base (the pin, else the system roots with SNI and a host-name
// check). Resolution, connection, TLS and the opening handshake share one
// deadline (10 s). When the opening fails, "/v2/me" is asked so that a
// refused token or a revoked device comes back as the server's own code.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "engine/sync/base/sync_error.h"
#include "engine/sync/transport/transport.h"

namespace plumwick::sync {
class AsyncMutex;
}

namespace plumwick::transport {

struct EventStream;

// The reading half of an open connection. One read at a time: a second
// reader waits for the first (its own asynchronous mutex); a write never
// waits for a read.
class EventReader {
 public:
  explicit EventReader(std::shared_ptr<EventStream> stream);
  ~EventReader();

  struct Message {
    std::string data;
    bool text = true;  // else binary
  };
  // The next message within `limit`. A close, a failure or the time limit
  // ends the connection: an offline error ("events connection closed",
  // "events connection idle", "events connection lost: ...").
  boost::asio::awaitable<SyncResult<Message>> read(std::chrono::milliseconds limit);

 private:
  std::shared_ptr<EventStream> stream_;
  std::unique_ptr<sync::AsyncMutex> mu_;
};

// The writing half: text frames, pings and the closing handshake, one at a
// time in call order (its own asynchronous mutex).
class EventWriter {
 public:
  explicit EventWriter(std::shared_ptr<EventStream> stream);
  ~EventWriter();

  boost::asio::awaitable<SyncResult<void>> write(std::string text);
  // One ping frame with an empty payload.
  boost::asio::awaitable<SyncResult<void>> ping();
  // Starts the closing handshake (best effort); the reader then ends.
  boost::asio::awaitable<void> close();

 private:
  std::shared_ptr<EventStream> stream_;
  std::unique_ptr<sync::AsyncMutex> mu_;
};

// An open connection in its two halves, which share the one stream.
struct EventConnection {
  std::shared_ptr<EventWriter> writer;
  std::shared_ptr<EventReader> reader;
};

boost::asio::awaitable<SyncResult<EventConnection>> open_events(std::shared_ptr<Transport> t, std::string token);

// The events URL of a base: first "https://" -> "wss://", then first
// "http://" -> "ws://", then "/v2/events".
std::string events_url(std::string_view base);

}  // namespace plumwick::transport
