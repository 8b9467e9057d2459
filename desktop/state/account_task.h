// Running an account operation (a coroutine) as a task of its own on the
// runtime and waiting for its end from a thread that is not one of the
// runtime's asynchronous workers. Include only where such waits are written:
// it pulls in Boost.Asio.
#pragma once

#include <exception>
#include <expected>
#include <future>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "common/panic.h"
#include "desktop/base/runtime.h"

namespace plumwick::desktop {

// The coroutine's result, or the text of the task's failure (it threw, or
// the runtime stopped before it ended); a throw is recorded as a crash. Once
// started, the task runs to its end even when nobody waits any more.
template <class Factory>
auto wait_for_task(Runtime& runtime, Factory make)
    -> std::expected<typename std::invoke_result_t<Factory&>::value_type, std::string> {
  try {
    auto done = boost::asio::co_spawn(runtime.io(), std::move(make), boost::asio::use_future);
    return done.get();
  } catch (...) {
    return std::unexpected("la tarea falló: " + record_panic(std::current_exception()));
  }
}

}  // namespace plumwick::desktop
