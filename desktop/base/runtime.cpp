/*
 * Runs posted functions either on an io_context driven by worker threads or on a separate pool for
 * work that blocks. Both spawn calls wrap the function so that an exception is recorded and its
 * thread lives on, and both drop it silently once the stopped flag is set.
 */
#include "desktop/base/runtime.h"

#include <pthread.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "common/panic.h"

namespace plumwick::desktop {
namespace net = boost::asio;

namespace {
constexpr int kWorkers = 2;
constexpr int kBlocking = 4;
constexpr const char* kThreadName = "plumwick-sync";

std::function<void()> guarded(std::function<void()> task) {
  return [task = std::move(task)] {
    // The pool creates its own threads, so the name is set from within each task; on a worker this
    // repeats the name it has.
    pthread_setname_np(pthread_self(), kThreadName);
    try {
      task();
    } catch (...) {
      record_panic(std::current_exception());
    }
  };
}
}  // namespace

struct Runtime::Impl {
  net::io_context io{kWorkers};
  // Without this guard io.run() would return as soon as no work was queued, and the workers would
  // end.
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work{io.get_executor()};
  net::thread_pool blocking{kBlocking};
  std::vector<std::thread> workers;
  std::atomic<bool> stopped{false};
  std::once_flag once;
};

Runtime::Runtime() : impl_(std::make_unique<Impl>()) {}

Runtime::~Runtime() { shutdown(); }

Result<std::unique_ptr<Runtime>> Runtime::build() {
  std::unique_ptr<Runtime> rt(new Runtime());
  try {
    for (int i = 0; i < kWorkers; ++i) {
      Impl* impl = rt->impl_.get();
      impl->workers.emplace_back([impl] {
        pthread_setname_np(pthread_self(), kThreadName);
        // A handler posted straight to io() is not wrapped by guarded(); if it throws, the loop
        // records that and enters run() again.
        while (true) {
          try {
            impl->io.run();
            return;
          } catch (...) {
            record_panic(std::current_exception());
          }
        }
      });
    }
  } catch (const std::system_error& e) {
    // Returning destroys rt, whose shutdown joins the workers already started.
    return err(std::string("hilos de fondo: ") + e.what());
  }
  return rt;
}

void Runtime::spawn(std::function<void()> task) {
  if (impl_->stopped) return;
  net::post(impl_->io, guarded(std::move(task)));
}

boost::asio::thread_pool& Runtime::blocking() { return impl_->blocking; }

void Runtime::spawn_blocking(std::function<void()> task) {
  if (impl_->stopped) return;
  net::post(impl_->blocking, guarded(std::move(task)));
}

net::io_context& Runtime::io() { return impl_->io; }

void Runtime::shutdown() {
  std::call_once(impl_->once, [this] {
    impl_->stopped = true;
    impl_->work.reset();
    // Queued blocking jobs still finish here while the workers run; stop() then leaves handlers
    // still queued on the io_context unrun.
    impl_->blocking.join();
    impl_->io.stop();
    for (auto& t : impl_->workers)
      if (t.joinable()) t.join();
  });
}

}  // namespace plumwick::desktop
