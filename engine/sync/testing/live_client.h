// `TestSocket`: a raw client of the test server's live WebSocket, for
// tests. It opens wss://127.0.0.1:PORT/v2/events with a bearer token,
// accepting only the pinned certificate, and reads frames on a thread of its
// own into a queue, so that a test waits for the next event with a time
// limit. A socket opened paused reads nothing until `resume` (a slow
// client).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "engine/proto/events.h"

namespace plumwick::sync_test {

class TestSocket {
 public:
  struct Options {
    bool paused = false;
    int receive_buffer = 0;  // SO_RCVBUF in bytes; 0 leaves the system's
  };
  // A refused upgrade fails with "upgrade refused: STATUS BODY".
  static Result<std::unique_ptr<TestSocket>> open(std::uint16_t port, const std::string& pin, const std::string& token,
                                                  Options options);
  static Result<std::unique_ptr<TestSocket>> open(std::uint16_t port, const std::string& pin,
                                                  const std::string& token) {
    return open(port, pin, token, Options{});
  }
  ~TestSocket();
  TestSocket(const TestSocket&) = delete;
  TestSocket& operator=(const TestSocket&) = delete;

  Result<void> send(const proto::EventV2& event);
  Result<void> send_text(std::string text);
  // The next event; an error when the socket closed first or nothing came
  // within `wait`.
  Result<proto::EventV2> next(std::chrono::milliseconds wait = std::chrono::seconds(5));
  // Starts reading a socket opened paused.
  void resume();
  // Reads until the server closes the socket: the number of events read on
  // the way; an error when it is still open after `wait`.
  Result<std::size_t> read_until_closed(std::chrono::milliseconds wait);

  struct Impl;

 private:
  explicit TestSocket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace plumwick::sync_test
