// A cryptographic job on the runtime's blocking pool, awaited by an account
// task. A job that throws (a panic) is recorded and becomes a local failure
// with its text; a refused operation keeps its `CryptoError`.
#pragma once

#include <exception>
#include <utility>

#include <boost/asio/use_awaitable.hpp>

#include "common/panic.h"
#include "engine/crypto/account.h"
#include "engine/crypto/blocking.h"
#include "engine/sync/account/errors.h"

namespace plumwick::account {

template <class T>
struct JobOutcome {
  std::optional<crypto::CryptoResult<T>> result;  // none: the job failed
  std::string failure;
};

// GCC 12 may destroy a temporary of a `co_await` expression twice (once in
// the awaited frame, once in the caller): callers build the awaitable in a
// statement of its own, then await it, and pass no temporaries into one.
template <class T, class Fn>
boost::asio::awaitable<JobOutcome<T>> on_pool(boost::asio::any_io_executor pool, Fn fn) {
  JobOutcome<T> out;
  try {
    auto job = crypto::run_blocking(pool, std::move(fn), boost::asio::use_awaitable);
    out.result = co_await std::move(job);
  } catch (...) {
    out.failure = "tarea de cifrado fallida: " + record_panic(std::current_exception());
  }
  co_return out;
}

// The version-2 recovery blob of the user's root secret under the phrase.
boost::asio::awaitable<JobOutcome<crypto::RecoveryBlob>> seal_on_pool(const crypto::UserKeys& user,
                                                                      const std::string& phrase,
                                                                      boost::asio::any_io_executor pool);

}  // namespace plumwick::account
