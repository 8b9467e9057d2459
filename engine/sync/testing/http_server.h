// The test server's listener: HTTP/1.1 over TLS on 127.0.0.1, one thread per
// connection, keep-alive. Each request is logged, checked against the
// scripted faults, then handed to the route table under one lock. An
// upgrade that its route accepts (status 101) goes to the live endpoint,
// whose sockets run on one I/O thread of the listener.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "common/error.h"
#include "engine/sync/testing/faults.h"
#include "engine/sync/testing/request_log.h"
#include "engine/sync/testing/router.h"
#include "engine/sync/testing/tls_identity.h"

namespace plumwick::sync_test {

class LiveEndpoint;

class HttpServer {
 public:
  HttpServer(const Router& router, FaultTable& faults, RequestLog& log, std::mutex& state_lock);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on 127.0.0.1:`port` (0 picks a free port) and serves on a
  // thread of its own; returns the port.
  Result<std::uint16_t> start(std::uint16_t port, const TlsIdentity& identity);
  // Stops accepting; connections in progress finish on their own threads,
  // live sockets are closed.
  void stop();
  // Where upgrade requests go that a route answered with 101 (before start).
  void set_live(LiveEndpoint* live);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace plumwick::sync_test
