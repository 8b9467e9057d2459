// Test support for the sync test server: `ServerProcess` starts
// build/bin/sync_test_server as a child, reads its start line and stops it
// with SIGTERM. Its port stays reserved while the `ServerProcess` lives (a
// bound socket that never listens): once the server is stopped, connections
// to the port are refused as for a server that is gone, and no other test's
// server can take the port before a restart answers there again with
// another certificate. `TestClient` makes raw HTTPS calls to it, accepting only a
// certificate whose SHA-256 fingerprint is the printed pin, on one
// keep-alive connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/fd.h"

namespace plumwick::sync_test {

class ServerProcess {
 public:
  // Starts the server with `args` (e.g. {"--state", path}).
  static Result<std::unique_ptr<ServerProcess>> start(const std::vector<std::string>& args = {});
  ~ServerProcess();

  std::string url, pin, bootstrap, admin;
  std::uint16_t port = 0;

  // SIGTERM, then waits for the child; true when it exited with status 0.
  bool stop();
  // SIGKILL, as a crash or a power cut ends it, then waits for the child.
  void crash();
  // Stops it and starts it again on the same port with the same arguments
  // (with "--state" it keeps its data, bootstrap code and certificate).
  Result<void> restart();
  bool running() const { return pid_ >= 0; }

 private:
  Result<void> launch(const std::vector<std::string>& args);
  std::vector<std::string> args_;
  int pid_ = -1;
  Fd port_hold_;
};

// The path of the server binary (set at build time).
std::string server_binary();

struct TestResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(std::string_view name) const;
};

class TestClient {
 public:
  TestClient(std::uint16_t port, std::string pin);
  ~TestClient();
  TestClient(TestClient&&) noexcept;

  // One request; reconnects when the last connection closed. `token` empty:
  // no "Authorization" header. A body is sent as JSON unless
  // `content_type` says otherwise.
  Result<TestResponse> call(std::string_view method, std::string_view target, std::string_view body = {},
                            std::string_view token = {},
                            const std::vector<std::pair<std::string, std::string>>& headers = {},
                            std::string_view content_type = "application/json");

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace plumwick::sync_test
