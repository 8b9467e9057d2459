// One HTTP client of a transport: a libcurl multi handle driven by the
// runtime's executor (multi-socket API; every curl call runs on the client's
// strand, never blocking), with its own connections and TLS rule -- the pin
// checked in the handshake, or the system roots. Internal to the transport.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "engine/sync/transport/send.h"

namespace plumwick::transport {

struct HttpClientConfig {
  std::optional<std::string> pin;  // normalised; none: system roots
  bool bulk = false;               // HTTP/1.1 only; else HTTP/2 or 1.1 by ALPN
  std::chrono::milliseconds connect_timeout{4000};
  std::chrono::milliseconds total_timeout{30000};
  std::string ca_file;  // system roots; empty for the system's bundle
};

struct HttpCall {
  std::string method;
  std::string url;
  Headers headers;  // in order, after the client's own
  RequestBody body;
  bool fresh_connection = false;
  // The most body bytes the answer may carry; a longer body ends the
  // transfer (`Response::body_over_limit`). 0: no limit.
  std::size_t max_body = 0;
  // Memory the answer's body is received into instead of a fresh
  // allocation (its content is dropped first); none when empty.
  std::string answer_room = {};
};

class HttpClient {
 public:
  HttpClient(boost::asio::any_io_executor executor, HttpClientConfig config);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The whole answer, or the classified failure.
  boost::asio::awaitable<Checked<Response, SendError>> perform(HttpCall call);
  // Ends every call made before it, under way or not yet started, at once
  // with a `cancelled` failure; later calls run as usual. Any thread. The
  // awaiting tasks are resumed through their executors (or, when those no
  // longer run, destroyed with them): a call that never gets its answer
  // holds nothing after this. The client's destruction does the same.
  void cancel();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace plumwick::transport
