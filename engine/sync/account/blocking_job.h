// A cryptographic job on the runtime's blocking pool, awaited by an account
// task. A job that throws (a panic) is recorded and becomes a local failure
// with its text; a refused operation keeps its `CryptoError`.
#pragma once

#include <exception>
#include <utility>

#include <boost/asio/use_awaitable.hpp>

#include "common/panic.h"
#include "engine/crypto/blocking.h"
#include "engine/sync/account/errors.h"

namespace plumwick::account {

template <class T>
struct JobOutcome {
  std::optional<crypto::CryptoResult<T>> result;  // none: the job failed
  std::string failure;
};

template <class T, class Fn>
boost::asio::awaitable<JobOutcome<T>> on_pool(boost::asio::any_io_executor pool, Fn fn) {
  JobOutcome<T> out;
  try {
    out.result = co_await crypto::run_blocking(pool, std::move(fn), boost::asio::use_awaitable);
  } catch (...) {
    out.failure = "tarea de cifrado fallida: " + record_panic(std::current_exception());
  }
  co_return out;
}

}  // namespace plumwick::account
