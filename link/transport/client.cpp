/*
 * Sends one request to another application over its local socket and returns the reply, or starts
 * the application with the request in a file. `client_request` checks the message and finds the
 * target first, then tries to connect until it succeeds, the target proves not to be running, or
 * time runs out. Once connected, `exchange` writes one line and reads one back. Connecting,
 * writing and reading share a single deadline; starting a program comes after it and has its own
 * settle time.
 */
#include "link/transport/client.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "common/fd.h"
#include "crdt/units/text_units.h"
#include "link/manifest.h"
#include "link/staging.h"
#include "link/suite_apps.h"
#include "link/transport/endpoint.h"
#include "link/transport/launch.h"

namespace plumwick::link {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

LinkError sys_error(int e) { return LinkError::from_io(std::error_code(e, std::generic_category())); }
LinkError no_answer() { return LinkError::transport("sin respuesta"); }

// The outcomes the caller acts on: busy is tried again and not_running leads to a launch. Other
// connect errors travel as a LinkError.
enum class Connect { connected, busy, not_running };

LinkResult<Connect> try_connect(int fd, const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies the terminating zero too. There is no length check here: the path has to come from
  // `socket_path`, whose limit of 107 bytes leaves room for that zero in the 108 of sun_path.
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return Connect::connected;
  switch (errno) {
    case EAGAIN: return Connect::busy;  // the server's queue is full
    // ENOENT means there is no socket file; ECONNREFUSED means a file is there but nobody listens
    // on it, as after a crash.
    case ENOENT:
    case ECONNREFUSED: return Connect::not_running;
    default: return fail(sys_error(errno));
  }
}

// Waits until `fd` is ready for `events`; false once the deadline passed.
LinkResult<bool> wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Worked out afresh each round, so a signal that interrupts poll does not lengthen the wait.
    // The cast drops fractions: with 0.9 ms left the result is 0 and the deadline counts as
    // passed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    // Also true when the peer hung up or the socket failed; the send or recv that follows then
    // reports it.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return fail(sys_error(errno));
  }
}

// Writes the request line and reads one answer line.
LinkResult<std::string> exchange(int fd, const std::string& out, Clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < out.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // would end the process. A send may take only part of the line, hence `sent`.
    const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fail(sys_error(errno));
    if (!PW_TRY(wait_for(fd, POLLOUT, deadline))) return fail(no_answer());
  }
  std::string line;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      // Only the new bytes are searched for the line end, as the earlier ones held none.
      const std::size_t scanned = line.size();
      line.append(buf, static_cast<std::size_t>(n));
      if (const auto end = line.find('\n', scanned); end != std::string::npos) {
        line.resize(end);
        break;
      }
      if (line.size() > kMaxLine) break;  // refused as too big below
      continue;
    }
    if (n == 0) break;  // the peer closed: what came is the line
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fail(sys_error(errno));
    if (!PW_TRY(wait_for(fd, POLLIN, deadline))) return fail(no_answer());
  }
  // An over-long line skips this check, since it may be cut inside a character, and is returned as
  // it stands.
  if (line.size() <= kMaxLine && !utf::is_valid(line)) return fail(LinkError::io("respuesta que no es UTF-8"));
  return line;
}

LinkResult<Reply> launch_target(const Manifest& manifest, const Message& message, const ClientOptions& options) {
  std::error_code ec;
  // Checked before the hand-over file is written, so a missing program leaves no file behind.
  if (!fs::is_regular_file(fs::status(manifest.exe, ec)) || ec) return fail(LinkError::not_installed(manifest.app));
  auto file = write_link_file(message);
  if (!file) return fail(std::move(file).error());
  std::vector<std::string> args = manifest.args;
  args.push_back("--link");
  args.push_back(file->string());
  auto state = launch_detached(manifest.exe, args, options.launch_settle);
  // This reply is made here, not by the peer: it says the program is up with the request in its
  // file, not that the action was done. The file is left in place for that program.
  if (state && *state == LaunchState::running) return Reply::success(message.id, json::Object{{"launched", true}});
  // Nobody took the hand-over: it goes, and the caller hears why.
  fs::remove(*file, ec);
  if (!state) return fail(std::move(state).error());
  return fail(LinkError::transport("el programa terminó al arrancar"));
}

}  // namespace

LinkResult<Reply> client_request(std::string_view target, const Message& message, ClientOptions options) {
  if (auto ok = message.check_for(target); !ok) return fail(std::move(ok).error());
  const SuiteApp* row = suite_app_by_id(target);
  if (!row) return fail(LinkError::unknown_app(std::string(target)));
  auto manifest = installed_for(target);
  if (!manifest) return fail(LinkError::not_installed(std::string(target)));

  const Clock::time_point deadline = Clock::now() + options.limit;
  auto path = socket_path(*row);
  if (!path) return fail(std::move(path).error());
  for (;;) {
    // Each attempt opens a new socket. It is non-blocking, so a full queue gives EAGAIN at once
    // and the waits stay under the deadline.
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return fail(sys_error(errno));
    const Connect state = PW_TRY(try_connect(fd.get(), *path));
    if (state == Connect::not_running) {
      break;
    }
    if (state == Connect::busy) {
      // Gives up rather than sleep past the deadline: with the defaults, once 30 ms or less of the
      // 8000 remain.
      if (Clock::now() + options.busy_retry >= deadline) return fail(no_answer());
      std::this_thread::sleep_for(options.busy_retry);
      continue;
    }
    const std::string line = PW_TRY(exchange(fd.get(), message.to_json() + "\n", deadline));
    Reply reply = PW_TRY(Reply::from_json(trim_line_end(line)));
    // An answer must be this request's. A peer that could not read the
    // request at all answers an error without an id, which still stands.
    if (reply.re != message.id && !(reply.re.empty() && !reply.ok))
      return fail(LinkError::transport("respuesta a otra petición"));
    return reply;
  }
  const SuiteAction* action = suite_action(message.action);
  // A launch can only answer {"launched": true}, which is no use to a read, so reads fail here, as
  // do actions that are not in the table.
  if (!action || action->kind == ActionKind::read) return fail(LinkError::transport("no está en marcha"));
  return launch_target(*manifest, message, options);
}

}  // namespace plumwick::link
