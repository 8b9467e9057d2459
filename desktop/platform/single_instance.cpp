/*
 * Claims a socket path for this process, or passes its arguments to the process already listening
 * there. claim first acts as a client through hand_over; when nobody answers, it binds the path
 * and starts a thread that runs serve. That thread reads, decodes and acknowledges a message, then
 * calls deliver, which runs the handler or queues the arguments until set_handler supplies one.
 * The mutex in State guards the handler and that queue, which the listener's thread shares with
 * the owner's. Both ends rely on one framing: NUL-ended arguments, end of stream as the end of the
 * message, and the reply "1".
 */
#include "desktop/platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "common/fd.h"
#include "common/log.h"
#include "common/panic.h"

namespace plumwick::desktop::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "plumwick_desktop_lib::single_instance";
constexpr std::size_t kMaxMessage = 65536;
constexpr int kIoTimeoutMs = 2000;

std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

Result<sockaddr_un> address_of(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  // The array must also hold the closing NUL, so a path exactly as long as the array is already
  // refused.
  if (p.size() >= sizeof addr.sun_path) return err("ruta del socket demasiado larga: " + p);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

// The limit bounds one wait, not a whole message. A hang-up or error also gives a positive result,
// and the send or recv that follows reports it.
bool wait_for(int fd, short events) {
  pollfd p{fd, events, 0};
  int r;
  do r = ::poll(&p, 1, kIoTimeoutMs);
  while (r < 0 && errno == EINTR);
  return r > 0;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    if (!wait_for(fd, POLLOUT)) return false;
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error; a SIGPIPE would by default end the
    // process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer stops writing, at most kMaxMessage bytes.
std::optional<std::string> read_message(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    if (!wait_for(fd, POLLIN)) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMaxMessage) return std::nullopt;
  }
}

// Each argument followed by a NUL byte (arguments cannot hold one).
std::string encode(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    out += a;
    // An ending byte rather than a separator keeps empty arguments: {"a", ""} becomes a, NUL, NUL.
    out += '\0';
  }
  return out;
}

std::optional<std::vector<std::string>> decode(std::string_view bytes) {
  std::vector<std::string> args;
  // With a NUL known to be last, the find below succeeds on every pass. Empty input decodes to an
  // empty list, not to a failure.
  if (!bytes.empty() && bytes.back() != '\0') return std::nullopt;
  while (!bytes.empty()) {
    auto nul = bytes.find('\0');
    args.emplace_back(bytes.substr(0, nul));
    bytes.remove_prefix(nul + 1);
  }
  return args;
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

// Connects and hands the arguments over; false when nobody listens there.
Result<bool> hand_over(const sockaddr_un& addr, const std::vector<std::string>& args) {
  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.get() < 0) return err(errno_text("socket"));
  if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // ENOENT means there is no socket file, ECONNREFUSED one with no listener behind it. Both let
    // claim take the path; other errors end the claim.
    if (errno == ECONNREFUSED || errno == ENOENT) return false;
    return err(errno_text("connect"));
  }
  if (!same_user(s.get())) return err("el socket de la instancia es de otro usuario");
  // The shutdown marks the end of the message, without which read_message on the other side would
  // wait until it timed out. Only the writing half closes, so the reply can still arrive.
  if (!write_all(s.get(), encode(args)) || ::shutdown(s.get(), SHUT_WR) != 0) return err("no se pudo pasar los argumentos");
  auto ack = read_message(s.get());
  if (!ack || *ack != "1") return err("la instancia en marcha no respondió");
  return true;
}

}  // namespace

struct SingleInstance::State {
  fs::path path;
  Fd listener;
  // A byte written to wake[1] ends the poll in serve, which has no timeout of its own. The value
  // -1 marks an end that was not opened.
  int wake[2] = {-1, -1};
  std::thread thread;
  std::mutex mu;
  std::function<void(std::vector<std::string>)> handler;
  std::deque<std::vector<std::string>> early;

  void deliver(std::vector<std::string> args) {
    std::function<void(std::vector<std::string>)> h;
    {
      std::lock_guard g(mu);
      if (!handler) {
        early.push_back(std::move(args));
        return;
      }
      // The handler is copied under the lock and called outside it, so it may call set_handler
      // itself without a deadlock.
      h = handler;
    }
    h(std::move(args));
  }

  void serve() {
    for (;;) {
      pollfd p[2] = {{listener.get(), POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents) return;
      Fd c(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (c.get() < 0) continue;
      if (!same_user(c.get())) {
        PW_LOG_WARN(kLog, "conexión de otro usuario rechazada");
        continue;
      }
      auto msg = read_message(c.get());
      auto args = msg ? decode(*msg) : std::nullopt;
      if (!args) continue;
      // The reply confirms that the message was read and decoded, not that the handler ran, so the
      // sender does not wait for the handler.
      if (!write_all(c.get(), "1")) PW_LOG_WARN(kLog, "no se pudo confirmar la entrega");
      try {
        deliver(std::move(*args));
      } catch (...) {
        record_panic(std::current_exception());
      }
    }
  }
};

SingleInstance::SingleInstance(std::shared_ptr<State> state) : state_(std::move(state)) {}

// The thread is woken and joined before the pipe closes, because it polls wake[0] until it
// returns. This must not run inside the handler on the listener's thread, since a thread cannot
// join itself.
SingleInstance::~SingleInstance() {
  if (state_->wake[1] >= 0) (void)::write(state_->wake[1], "x", 1);
  if (state_->thread.joinable()) state_->thread.join();
  std::error_code ec;
  fs::remove(state_->path, ec);
  for (int fd : state_->wake)
    if (fd >= 0) ::close(fd);
}

void SingleInstance::set_handler(std::function<void(std::vector<std::string>)> handler) {
  std::deque<std::vector<std::string>> early;
  {
    std::lock_guard g(state_->mu);
    state_->handler = handler;
    // Storing the handler and taking the queue under one lock means that arguments go either into
    // this batch or straight to the handler. The batch runs on the caller's thread, possibly while
    // the listener's thread is calling the handler too.
    early.swap(state_->early);
  }
  for (auto& args : early) handler(std::move(args));
}

Result<SingleInstance::Claim> SingleInstance::claim(const fs::path& socket_path, const std::vector<std::string>& args) {
  const sockaddr_un addr = PW_TRY(address_of(socket_path));
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (PW_TRY(hand_over(addr, args))) return Claim(HandedOver{});

    // Nobody listens: a socket left by a copy that ended goes.
    struct stat st {};
    // lstat judges a symbolic link as a link, so it fails the socket test and is not removed. An
    // old socket has to go because bind fails on an existing path.
    if (::lstat(socket_path.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
        return err("otro fichero ocupa el socket de la instancia: " + socket_path.string());
      ::unlink(socket_path.c_str());
    }
    auto state = std::make_shared<State>();
    state->path = socket_path;
    state->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (state->listener.get() < 0) return err(errno_text("socket"));
    if (::bind(state->listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      if (errno == EADDRINUSE) continue;  // another copy started at the same moment
      return err(errno_text("bind"));
    }
    ::chmod(socket_path.c_str(), 0600);
    if (::listen(state->listener.get(), 8) != 0) return err(errno_text("listen"));
    if (::pipe2(state->wake, O_CLOEXEC) != 0) return err(errno_text("pipe"));
    // The thread starts last because serve reads the listener and the pipe without a lock.
    state->thread = std::thread([raw = state.get()] { raw->serve(); });
    return Claim(std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state))));
  }
  return err("no se pudo ocupar el socket de la instancia: " + socket_path.string());
}

fs::path instance_socket(const fs::path& data_dir) { return data_dir / "instance.sock"; }

}  // namespace plumwick::desktop::platform
