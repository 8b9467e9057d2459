/*
 * Starts a child with its standard output and error on pipes, and reads them with poll so that a
 * silent child cannot block a test for good. The constructor prepares the environment and
 * arguments, forks, and keeps the read ends. A positive pid_ means a child not yet reaped: wait()
 * resets it, and signal() and the destructor check it before they send anything. line() keeps
 * surplus bytes in buffered_ for its next call, while stderr_text() reads its own pipe directly.
 */
#include "desktop/testing/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string_view>
#include <thread>

extern char** environ;

namespace plumwick::desktop::testing {

namespace fs = std::filesystem;

Process::Process(const fs::path& program, std::vector<std::string> args, const std::vector<std::string>& env,
                 std::string_view drop_prefix) {
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e)
    if (drop_prefix.empty() || !std::string_view(*e).starts_with(drop_prefix)) env_store.emplace_back(*e);
  for (const std::string& e : env) {
    // The name keeps its "=", so "FOO=1" replaces "FOO=old" but leaves "FOOBAR=x" alone. Every
    // entry must contain a "=". When a name comes twice in `env`, the later one wins.
    const std::string name = e.substr(0, e.find('=') + 1);
    std::erase_if(env_store, [&](const std::string& have) { return have.starts_with(name); });
    env_store.push_back(e);
  }
  std::vector<char*> envp;
  // These pointers lead into env_store, which must not change from here on. All of this is built
  // before the fork because the child of a threaded process should not allocate memory.
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string path = program.string();
  args.insert(args.begin(), path);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2], errp[2];
  // Close-on-exec keeps the original pipe ends out of the started program; the copies that dup2
  // makes as 1 and 2 do not carry the flag and stay open.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(errp, O_CLOEXEC) != 0) return;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Ends with the test process, however that ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died between the fork and the prctl call, and then the death signal
    // would never come. A changed parent id shows that case.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(out[1], 1);
    ::dup2(errp[1], 2);
    ::execve(path.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(errp[1]);
  // With the parent's write ends closed, a read reports end of file once no process holds the
  // child's ends any more.
  out_ = out[0];
  err_ = errp[0];
  pid_ = pid;
}

Process::Process(std::vector<std::string> args, const fs::path& data_dir, const std::vector<std::string>& env)
    : Process(PLUMWICK_EXE, std::move(args),
              [&] {
                // The inherited "PLUMWICK_" variables are dropped first and these are added after.
                // The caller's entries come last, so a test can override any of them.
                std::vector<std::string> all{
                    "PLUMWICK_DATA_DIR=" + data_dir.string(),
                    "QUORVEX_LINK_DIR=" + (data_dir / "suite-link").string(),  // not the user's own
                    "PLUMWICK_KEYRING=off",  // local keys in lk.key; no session keyring here
                    "DISPLAY=",              // nothing to open a browser in
                    "WAYLAND_DISPLAY=",
                };
                all.insert(all.end(), env.begin(), env.end());
                return all;
              }(),
              "PLUMWICK_") {}

Process::~Process() {
  // After wait() has reaped the child its pid may belong to another process, so the kill happens
  // only while pid_ is still set.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

// One deadline covers all the polls of a call. If "a\nb\nc" arrives at once, two calls return "a"
// and "b" without reading again, and "c" stays buffered until its newline comes; at end of file an
// unfinished line is not returned.
std::optional<std::string> Process::line(int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    if (auto nl = buffered_.find('\n'); nl != std::string::npos) {
      std::string l = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return l;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    pollfd p{out_, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
    char buf[512];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    buffered_.append(buf, static_cast<size_t>(n));
  }
}

// The time limit applies to each poll, not to the whole call: 100 ms while the child is not
// reaped, 10 s afterwards. Text read here is consumed, so a second call returns only what came
// later.
std::string Process::stderr_text() {
  std::string all;
  char buf[512];
  while (true) {
    pollfd p{err_, POLLIN, 0};
    // A running program may keep its standard error open: take what is there.
    if (::poll(&p, 1, pid_ > 0 ? 100 : 10'000) <= 0) break;
    const ssize_t n = ::read(err_, buf, sizeof buf);
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  return all;
}

int Process::wait(int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (pid_ > 0) {
    int status = 0;
    // Does not block, so the deadline below can be kept; even a zero time-out checks once.
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      // A child that calls exit(3) gives 3, one ended by a signal gives -1. A time-out gives -1
      // too, but then running() stays true.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

void Process::signal(int sig) {
  if (pid_ > 0) ::kill(pid_, sig);
}

}  // namespace plumwick::desktop::testing
