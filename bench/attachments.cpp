// Attachment reads through the loopback shell's "/att/" addresses:
//
//   att_range_4mib  one 4 MiB range (bytes=N-, at a different offset each
//                   time) of a 64 MiB attachment over a kept-alive
//                   connection, median of 40; reference: a plain read of the
//                   same 4 MiB from the attachment's file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "bench/figure.h"
#include "desktop/base/runtime.h"
#include "desktop/cmd_files/attachment_scheme.h"
#include "desktop/shell/loopback_server.h"
#include "desktop/state/app_state.h"
#include "engine/app/app_env.h"
#include "engine/app/local_key.h"
#include "engine/repo/attachments.h"
#include "engine/repo/repo.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace plumwick;
using bench::must;

namespace {

// Builds a throwaway workspace holding one generated attachment, serves it from a loopback server
// in this same process, and times range requests against direct reads of the stored file. Setup
// runs in a fixed order: state and account, then the page with its attachment, then the server,
// whose token and port the client needs. NoCalls fills the server's call sink and answers false,
// since only attachment addresses are requested here.
class NoCalls final : public desktop::shell::CallSink {
 public:
  bool call(const std::string&, std::string, desktop::shell::Reply&) override { return false; }
};

// Sorts its own copy, so the caller's samples keep their order. For an even count it returns the
// upper middle value: with 40 samples, the 21st smallest. The vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path data = fs::temp_directory_path() / ("plumwick-bench-att-" + std::to_string(::getpid()));
  fs::remove_all(data);
  constexpr std::size_t kFile = 64u << 20;
  constexpr std::size_t kRange = 4u << 20;
  constexpr int kRounds = 40;
  {
    // All users of the folder live in this inner scope, so they are destroyed before the folder is
    // removed.
    desktop::AppStateOptions o;
    auto env = app::AppEnv::open(data);
    must(bool(env), "environment");
    o.env = std::move(*env);
    auto runtime = desktop::Runtime::build();
    must(bool(runtime), "runtime");
    o.runtime = std::move(*runtime);
    o.keys = std::make_shared<app::MemoryKeyStore>();
    auto st = desktop::AppState::create(std::move(o));
    auto entry = st->env().add_account("new", 1);
    must(bool(entry), "account");
    auto ws = st->open_account(entry->id);
    must(bool(ws), "open account");
    std::string page, att;
    fs::path file;
    {
      auto repo = (*ws)->repo();
      must(bool(repo), "repository");
      auto p = (*repo)->create_page(store::ParentRef::space((*repo)->personal_space()), std::string("Media"),
                                    std::nullopt, std::nullopt, {});
      must(bool(p), "page");
      page = *p;
      std::string content(kFile, '\0');
      // The shifted term adds one for each 4 KiB; without it the content would repeat every 256
      // bytes. Byte 0 is 0, byte 4096 is 1.
      for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + (i >> 12));
      std::istringstream in(content);
      auto added = repo::add_attachment(**repo, page, "film.mp4", "video/mp4", in, std::nullopt, std::nullopt);
      must(bool(added), "attachment");
      att = added->first;
      auto path = repo::attachment_path(**repo, added->second.sha256);
      must(bool(path), "stored file");
      file = *path;
    }

    NoCalls sink;
    desktop::shell::ServerOptions so;
    so.token = desktop::shell::make_token();
    so.attachments = desktop::attachment_source(*st);
    // Copied before `so` is moved into the server, because the request target still needs it.
    const std::string token = so.token;
    auto server = desktop::shell::LoopbackServer::start(std::move(so), sink);
    must(bool(server), "server");
    const uint16_t port = (*server)->port();

    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    const std::string target = "/att/" + entry->id + "/" + page + "/" + att + "?t=" + token;
    std::vector<char> body(kRange);
    // Sends one GET and returns only after the whole body is read; bytes left behind would be
    // taken for the next response's header.
    auto fetch = [&](std::size_t offset) {
      http::request<http::empty_body> req{http::verb::get, target, 11};
      req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
      req.set(http::field::range, "bytes=" + std::to_string(offset) + "-");
      req.keep_alive(true);
      http::write(stream, req);
      // The header through the parser, the body straight into its buffer.
      beast::flat_buffer buffer;
      http::response_parser<http::empty_body> parser;
      // Makes the parser finish at the end of the header, leaving the body on the connection for
      // the raw read below.
      parser.skip(true);
      http::read_header(stream, buffer, parser);
      must(parser.get().result_int() == 206 && parser.content_length() == kRange, "range answer");
      // Reading the header may already have pulled in the start of the body. With 1,000 such
      // bytes, they are copied first and 4,193,304 are read from the socket. The min keeps the
      // subtraction from wrapping.
      const std::size_t have = std::min(buffer.size(), kRange);
      net::buffer_copy(net::buffer(body.data(), have), buffer.data());
      net::read(stream.socket(), net::buffer(body.data() + have, kRange - have));
    };
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    must(fd >= 0, "open file");
    std::vector<char> buf(kRange);
    auto plain = [&](std::size_t offset) {
      must(::pread(fd, buf.data(), kRange, static_cast<off_t>(offset)) == static_cast<ssize_t>(kRange), "read");
    };
    // Both warm the page cache once.
    fetch(0);
    plain(0);
    std::vector<double> served, read;
    for (int i = 0; i < kRounds; ++i) {
      // The modulus keeps offset plus range inside the file. The last round starts at 58,500,273,
      // below the modulus of 62,914,560, so all 40 offsets differ.
      const std::size_t offset = (static_cast<std::size_t>(i) * 1'500'007) % (kFile - kRange);
      // Alternating the two in each round exposes both to the same machine load.
      served.push_back(bench::time_ms([&] { fetch(offset); }));
      read.push_back(bench::time_ms([&] { plain(offset); }));
    }
    ::close(fd);
    const double value = median(served), ref = median(read);
    char members[160];
    std::snprintf(members, sizeof members, "\"ref_ms\":%.6g,\"ratio\":%.4g,\"rounds\":%d", ref,
                  ref > 0 ? value / ref : 0.0, kRounds);
    bench::print_figure("att_range_4mib", value, "ms", members);
    beast::error_code ec;
    // The client disconnects before the server stops; the error code overload keeps a failed
    // shutdown from throwing.
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    (*server)->stop();
    st->stop_threads();
    st->runtime().shutdown();
  }
  fs::remove_all(data);
  return 0;
}
