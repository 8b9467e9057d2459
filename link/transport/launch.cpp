/*
 * Spawns a program, then hands its pid to a detached thread that blocks in waitpid and reports the
 * end through a shared flag under a mutex. The caller waits on that flag for up to the settle time
 * and turns it into running or exited.
 */
#include "link/transport/launch.h"

#include <sys/wait.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

extern char** environ;

namespace plumwick::link {

namespace {

struct Watch {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

LinkError spawn_error(int e) { return LinkError::from_io(std::error_code(e, std::generic_category())); }

}  // namespace

LinkResult<LaunchState> launch_detached(const std::string& program, const std::vector<std::string>& args,
                                        std::chrono::milliseconds settle) {
  std::vector<std::string> argv_text;
  argv_text.reserve(args.size() + 1);
  argv_text.push_back(program);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // These pointers lead into argv_text, which must stay unchanged until the spawn returns.
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&files);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  // Must follow the open of descriptor 1, whose /dev/null it shares.
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  posix_spawn_file_actions_addclosefrom_np(&files, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals would otherwise carry over into the new program.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &files, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(spawn_error(rc));

  // Shared ownership, because the thread outlives this call when the program is still running
  // after settle.
  auto watch = std::make_shared<Watch>();
  std::thread([pid, watch] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(watch->mu);
    watch->done = true;
    watch->cv.notify_all();
  }).detach();

  std::unique_lock lock(watch->mu);
  // The predicate also catches an end reported before this wait began, when no notification is
  // left to come.
  const bool ended = watch->cv.wait_for(lock, settle, [&] { return watch->done; });
  return ended ? LaunchState::exited : LaunchState::running;
}

}  // namespace plumwick::link
