// The loopback shell: a command round trip over HTTP on 127.0.0.1, with a
// 10 KB argument body answered back (figure invoke_roundtrip_10kb_p99).
#include <algorithm>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "bench/figure.h"
#include "desktop/shell/loopback_shell.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace plumwick;

int main() {
  desktop::LoopbackShellOptions options;
  options.open_browser = false;
  auto shell = desktop::LoopbackShell::start(std::move(options));
  if (!shell) return 1;
  (*shell)->set_invoke_handler([](desktop::Invocation& call) {
    if (call.command != "echo") return false;
    call.responder.resolve(call.args["text"]);
    return true;
  });
  std::string url = (*shell)->launch_url();
  std::string token = url.substr(url.find("#t=") + 3);
  uint16_t port = (*shell)->port();

  std::string body = "{\"text\":\"" + std::string(10 * 1024 - 11, 'x') + "\"}";
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  beast::flat_buffer buffer;
  std::vector<double> ms;
  for (int i = 0; i < 2200; ++i) {
    double t = bench::time_ms([&] {
      http::request<http::string_body> req{http::verb::post, "/invoke/echo", 11};
      req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
      req.set("X-Plumwick-Token", token);
      req.body() = body;
      req.prepare_payload();
      http::write(stream, req);
      http::response<http::string_body> res;
      http::read(stream, buffer, res);
    });
    if (i >= 200) ms.push_back(t);  // after warm-up
  }
  std::sort(ms.begin(), ms.end());
  bench::print_figure("invoke_roundtrip_10kb_p99", ms[ms.size() * 99 / 100], "ms",
                      "\"samples\":" + std::to_string(ms.size()));
  (*shell)->exit(0);
  (*shell)->run();
  return 0;
}
