// This user's link server for one application: it listens on the
// application's socket, serves each connection with one request line and
// one reply line, and closes it.
//
// Only one process per user and application serves: the first holds a lock
// on "SOCKET.lock" for the server's life, and a socket left behind by a
// process that ended is replaced. A peer of another user is closed without
// a word. Reading and writing run on the runtime's I/O context; the request
// itself (caller check, reading, the handler) runs on the blocking pool.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "link/transport/exchange.h"

namespace boost::asio {
class io_context;
}

namespace plumwick::link {

// Runs a job on the blocking pool.
using BlockingRunner = std::function<void(std::function<void()>)>;

struct ServerOptions {
  // A connection that has not sent its whole line by then is closed.
  std::chrono::milliseconds read_timeout{10'000};
  // After a failed accept (out of descriptors) the loop waits this long.
  std::chrono::milliseconds accept_pause{100};
};

// Stops the server when the last copy is let go, or on `stop`.
class ServerHandle {
 public:
  ServerHandle() = default;
  void stop();
  bool running() const;

 private:
  friend LinkResult<ServerHandle> serve(boost::asio::io_context&, std::string_view, Handler, BlockingRunner,
                                        ServerOptions);
  struct Control;
  std::shared_ptr<Control> control_;
};

// Starts serving as the application `id`: transport "tubería ocupada: ..."
// when another process (or this one) already serves it.
LinkResult<ServerHandle> serve(boost::asio::io_context& io, std::string_view id, Handler handler,
                               BlockingRunner blocking, ServerOptions options = {});

// Change notices: this transport has no subscribers, so a notice does nothing.
void notify(const ServerHandle& server, std::string_view topic);

}  // namespace plumwick::link
