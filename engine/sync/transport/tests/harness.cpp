/*
 * Gets a free port by binding port 0, then closes the acceptor so that connecting to the returned
 * URL finds no listener.
 */
#include "engine/sync/transport/tests/harness.h"

#include <boost/asio/ip/tcp.hpp>

namespace plumwick::transport::testing {

std::string closed_port_url() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = a.local_endpoint().port();
  a.close();
  return "https://127.0.0.1:" + std::to_string(port);
}

}  // namespace plumwick::transport::testing
