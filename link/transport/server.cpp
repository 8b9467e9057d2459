#include "link/transport/server.h"

#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <exception>

#include "common/log.h"
#include "common/panic.h"
#include "crdt/units/text_units.h"
#include "link/transport/endpoint.h"

namespace plumwick::link {

namespace asio = boost::asio;
using local = asio::local::stream_protocol;

namespace {

constexpr const char* kTarget = "plumwick_desktop_lib::link";
// How much of an over-long line is kept before it is refused.
constexpr std::size_t kMaxBuffered = 4 * kMaxLine;

std::string sys_text(int e) { return std::error_code(e, std::generic_category()).message(); }

struct Server : std::enable_shared_from_this<Server> {
  Server(asio::io_context& io, const SuiteApp& app, Handler handler, BlockingRunner blocking, ServerOptions options)
      : io(io), acceptor(asio::make_strand(io)), pause(acceptor.get_executor()), app(app), handler(std::move(handler)), blocking(std::move(blocking)),
        options(options) {}
  ~Server() {
    if (lock_fd >= 0) ::close(lock_fd);
  }

  void accept();
  // On the acceptor's strand. The lock is still held, so the socket file
  // removed is this server's own.
  void close() {
    stopped.store(true);
    boost::system::error_code ec;
    acceptor.close(ec);
    pause.cancel();
    if (!path.empty()) ::unlink(path.c_str());
  }

  asio::io_context& io;
  local::acceptor acceptor;
  asio::steady_timer pause;
  const SuiteApp& app;
  Handler handler;
  BlockingRunner blocking;
  ServerOptions options;
  std::string path;
  int lock_fd = -1;
  std::atomic<bool> stopped{false};
};

struct Connection : std::enable_shared_from_this<Connection> {
  Connection(std::shared_ptr<Server> server, local::socket socket)
      : server(std::move(server)), socket(std::move(socket)), timer(this->socket.get_executor()) {}

  void start(std::uint32_t pid) {
    this->pid = pid;
    arm_timer();
    read();
  }

  // A peer too slow to send its line, or to take the answer, is cut off.
  void arm_timer() {
    timer.expires_after(server->options.read_timeout);
    timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec) return;  // finished first
      boost::system::error_code ignored;
      self->socket.close(ignored);
    });
  }

  void read() {
    socket.async_read_some(asio::buffer(chunk), [self = shared_from_this()](const boost::system::error_code& ec,
                                                                            std::size_t n) { self->on_read(ec, n); });
  }

  void on_read(const boost::system::error_code& ec, std::size_t n) {
    const std::size_t scanned = line.size();
    line.append(chunk.data(), n);
    const std::size_t end = line.find('\n', scanned);
    if (end != std::string::npos) {
      line.resize(end);
      line_had_end = true;
      return finish_read();
    }
    if (ec == asio::error::eof || line.size() > kMaxBuffered) return finish_read();
    if (ec) return drop();  // a read failure or the time-out: no answer
    read();
  }

  void finish_read() {
    timer.cancel();
    // A connection that closed without sending anything gets nothing.
    if (line.empty() && !line_had_end) return drop();
    if (line.size() <= kMaxLine && !utf::is_valid(line)) return drop();
    server->blocking([self = shared_from_this()] { self->answer(); });
  }

  // On the blocking pool.
  void answer() {
    Reply reply;
    try {
      CallerInfo caller = pid ? caller::verify_caller(kOriginSocket, pid) : CallerInfo{};
      reply = serve_one(server->app, trim_line_end(line), caller, server->handler);
    } catch (...) {
      // A handler that broke answers this request only; the server goes on.
      reply = Reply::failure("", LinkError::transport(record_panic(std::current_exception())));
    }
    out = reply.to_json();
    out += '\n';
    asio::post(socket.get_executor(), [self = shared_from_this()] { self->write(); });
  }

  void write() {
    arm_timer();
    asio::async_write(socket, asio::buffer(out), [self = shared_from_this()](const boost::system::error_code&,
                                                                             std::size_t) { self->drop(); });
  }

  void drop() {
    boost::system::error_code ignored;
    timer.cancel();
    socket.shutdown(local::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  std::shared_ptr<Server> server;
  local::socket socket;
  asio::steady_timer timer;
  std::uint32_t pid = 0;
  std::array<char, 8192> chunk{};
  std::string line;
  bool line_had_end = false;
  std::string out;
};

void Server::accept() {
  if (stopped.load()) return;
  // Each connection runs on a strand of its own.
  acceptor.async_accept(asio::any_io_executor(asio::make_strand(io)), [self = shared_from_this()](const boost::system::error_code& ec, local::socket socket) {
    if (self->stopped.load() || ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors, or a peer gone before it was taken: the server
      // goes on after a short pause.
      PW_LOG_WARN(kTarget, "link: accept falló ({})", ec.message());
      self->pause.expires_after(self->options.accept_pause);
      self->pause.async_wait([self](const boost::system::error_code& wait) {
        if (!wait) self->accept();
      });
      return;
    }
    // Programs this process starts never inherit a connection.
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    const auto peer = caller::peer_of(socket.native_handle());
    if (caller::peer_allowed(peer, ::getuid())) {
      auto conn = std::make_shared<Connection>(self, std::move(socket));
      conn->start(peer->pid > 0 ? static_cast<std::uint32_t>(peer->pid) : 0);
    } else {
      boost::system::error_code ignored;
      socket.close(ignored);
    }
    self->accept();
  });
}

LinkError busy(int e) { return LinkError::transport("tubería ocupada: " + sys_text(e)); }

}  // namespace

struct ServerHandle::Control {
  std::shared_ptr<Server> server;
  ~Control() { stop(); }
  void stop() {
    if (!server) return;
    auto s = std::move(server);
    asio::post(s->acceptor.get_executor(), [s] { s->close(); });
  }
};

void ServerHandle::stop() {
  if (control_) control_->stop();
}

bool ServerHandle::running() const { return control_ && control_->server && !control_->server->stopped.load(); }

LinkResult<ServerHandle> serve(asio::io_context& io, std::string_view id, Handler handler, BlockingRunner blocking,
                               ServerOptions options) {
  const SuiteApp* app = suite_app_by_id(id);
  if (!app) return fail(LinkError::unknown_app(std::string(id)));
  auto path = socket_path(*app);
  if (!path) return fail(std::move(path).error());

  auto server = std::make_shared<Server>(io, *app, std::move(handler), std::move(blocking), options);
  const std::string lock_path = path->string() + ".lock";
  server->lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (server->lock_fd < 0) return fail(busy(errno));
  if (::flock(server->lock_fd, LOCK_EX | LOCK_NB) != 0) return fail(busy(errno));

  // Holding the lock, a socket file still there was left by a process that
  // ended: it goes before the new one is bound.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return fail(busy(errno));
  boost::system::error_code ec;
  const local::endpoint endpoint(path->string());
  server->acceptor.open(endpoint.protocol(), ec);
  // Nor the listening socket, which would keep queueing clients after this
  // process is gone.
  if (!ec) ::fcntl(server->acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
  if (!ec) server->acceptor.bind(endpoint, ec);
  if (ec) return fail(busy(ec.value()));
  // Only this user may connect; the folder is 0700 already.
  if (::chmod(path->c_str(), 0600) != 0) return fail(busy(errno));
  server->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(busy(ec.value()));

  ServerHandle handle;
  handle.control_ = std::make_shared<ServerHandle::Control>();
  handle.control_->server = server;
  server->path = path->string();
  asio::post(server->acceptor.get_executor(), [server] { server->accept(); });
  return handle;
}

void notify(const ServerHandle&, std::string_view) {}

}  // namespace plumwick::link
