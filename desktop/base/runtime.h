// The background runtime: two worker threads for asynchronous work and a
// pool of four for blocking work (file I/O, dialogs, Argon2). Every thread is
// named "plumwick-sync". A task that throws is recorded through the panic
// hook and ends only itself.
#pragma once

#include <functional>
#include <memory>

#include "common/error.h"

namespace boost::asio {
class io_context;
class thread_pool;
}

namespace plumwick::desktop {

class Runtime {
 public:
  static Result<std::unique_ptr<Runtime>> build();
  ~Runtime();  // shutdown()
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> task);
  // The workers' context, for timers and sockets of asynchronous tasks.
  boost::asio::io_context& io();
  // The blocking pool, for jobs that a task awaits (Argon2).
  boost::asio::thread_pool& blocking();
  // Stops taking tasks, lets running ones end and joins every thread.
  void shutdown();

 private:
  Runtime();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace plumwick::desktop
