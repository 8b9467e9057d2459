// A small synchronous HTTP/WebSocket client for the shell tests.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace plumwick::desktop::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Runs blocking exchanges with a server on 127.0.0.1. A plain request opens its own connection,
// which closes when the call returns, and its response is flattened into a status, a body and a
// header map. WsClient instead keeps one connection across calls, so connect must succeed before
// read.
struct HttpAnswer {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;
};

// Sends one request; headers with an empty value are left out (so a test can
// drop Host). Host defaults to 127.0.0.1:PORT.
inline HttpAnswer http_request(uint16_t port, http::verb verb, const std::string& target,
                               const std::string& body, std::map<std::string, std::string> headers) {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.expires_after(std::chrono::seconds(10));
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req{verb, target, 11};
  // An empty Host still counts as present, so no default replaces it and the loop below skips it.
  if (!headers.contains("Host")) headers["Host"] = "127.0.0.1:" + std::to_string(port);
  for (auto& [k, v] : headers)
    if (!v.empty()) req.set(k, v);
  req.body() = body;
  // Derives Content-Length from the body, so it must follow the body assignment.
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  // Only a failed read becomes an answer, with status 0; connect and write above throw.
  beast::error_code ec;
  http::read(stream, buffer, res, ec);
  HttpAnswer a;
  if (ec) {
    a.body = "transport: " + ec.message();
    return a;
  }
  a.status = static_cast<int>(res.result_int());
  a.body = res.body();
  // Keys keep the spelling received and lookups are case-sensitive; a repeated field keeps its
  // last value.
  for (auto& f : res) a.headers[std::string(f.name_string())] = std::string(f.value());
  return a;
}

inline HttpAnswer invoke(uint16_t port, const std::string& token, const std::string& name,
                         const std::string& body = "{}") {
  // The name enters the path unescaped, so "echo%20" is sent exactly so.
  return http_request(port, http::verb::post, "/invoke/" + name, body, {{"X-Plumwick-Token", token}});
}

class WsClient {
 public:
  // Connects to /events; returns false when the handshake is refused.
  bool connect(uint16_t port, const std::string& target, std::map<std::string, std::string> headers = {}) {
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(10));
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    beast::get_lowest_layer(ws_).expires_never();
    std::string host = headers.contains("Host") ? headers["Host"] : "127.0.0.1:" + std::to_string(port);
    // Host travels as the handshake argument, so the decorator must not set it too.
    headers.erase("Host");
    // The stream stores this callback, hence the copy of headers; it must be set before the
    // handshake.
    ws_.set_option(beast::websocket::stream_base::decorator([headers](beast::websocket::request_type& req) {
      for (auto& [k, v] : headers) req.set(k, v);
    }));
    beast::error_code ec;
    ws_.handshake(host, target, ec);
    return !ec;
  }
  std::optional<std::string> read() {
    // A fresh buffer holds one whole message; a close and an error both give nullopt.
    beast::flat_buffer buffer;
    beast::error_code ec;
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(10));
    ws_.read(buffer, ec);
    if (ec) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  }
  tcp::socket& socket() { return beast::get_lowest_layer(ws_).socket(); }

 private:
  // Declared before ws_, which is built on it and must be destroyed first.
  net::io_context ioc_;
  beast::websocket::stream<beast::tcp_stream> ws_{ioc_};
};

}  // namespace plumwick::desktop::testing
