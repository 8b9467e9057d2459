// Running heavy cryptographic work (Argon2 stretches) on the runtime's
// blocking pool instead of its asynchronous workers.
//
// `run_blocking(pool, fn, token)` posts `fn` to the pool executor and
// completes `token` with fn's result (signature void(std::exception_ptr, R))
// on the token's own executor: with `use_awaitable` a coroutine simply
// co_awaits the result, and an exception escaping `fn` (a panic) is
// rethrown in the awaiting task, where the task boundary records it.
// This header pulls in Boost.Asio: include it only where tasks are written.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "engine/crypto/recovery.h"

namespace plumwick::crypto {

template <class Executor, class Fn, class Token>
  requires std::is_default_constructible_v<std::invoke_result_t<Fn&>>
auto run_blocking(Executor pool, Fn fn, Token&& token) {
  using R = std::invoke_result_t<Fn&>;
  return boost::asio::async_initiate<Token, void(std::exception_ptr, R)>(
      [pool](auto handler, Fn job) {
        auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
        boost::asio::post(pool, [handler = std::move(handler), job = std::move(job),
                                 work = std::move(work)]() mutable {
          std::exception_ptr error;
          std::optional<R> result;
          try {
            result.emplace(job());
          } catch (...) {
            error = std::current_exception();
          }
          auto home = work.get_executor();
          boost::asio::post(home, [handler = std::move(handler), error,
                                   result = std::move(result)]() mutable {
            if (error)
              std::move(handler)(error, R{});
            else
              std::move(handler)(nullptr, std::move(*result));
          });
        });
      },
      token, std::move(fn));
}

// The recovery-blob operations as one-shot jobs of the blocking pool; the
// inputs are taken by value.
template <class Executor, class Token>
auto async_recovery_seal(Executor pool, SecretBytes ars, std::string phrase, std::string user_id,
                         Token&& token) {
  return run_blocking(
      pool,
      [ars = std::move(ars), phrase = std::move(phrase), user_id = std::move(user_id)] {
        return recovery_seal(ars.bytes(), phrase, user_id);
      },
      std::forward<Token>(token));
}

template <class Executor, class Token>
auto async_recovery_open(Executor pool, RecoveryBlob blob, std::string phrase, std::string user_id,
                         std::optional<std::string> legacy_vault_id, Token&& token) {
  return run_blocking(
      pool,
      [blob = std::move(blob), phrase = std::move(phrase), user_id = std::move(user_id),
       vault = std::move(legacy_vault_id)] {
        return recovery_open(blob, phrase, user_id,
                             vault ? std::optional<std::string_view>(*vault) : std::nullopt);
      },
      std::forward<Token>(token));
}

template <class Executor, class Token>
auto async_recovery_check(Executor pool, RecoveryBlob blob, std::string phrase,
                          std::string user_id, std::optional<std::string> legacy_vault_id,
                          Key32 ars, Token&& token) {
  return run_blocking(
      pool,
      [blob = std::move(blob), phrase = std::move(phrase), user_id = std::move(user_id),
       vault = std::move(legacy_vault_id), ars] {
        return CryptoResult<bool>(recovery_check(
            blob, phrase, user_id, vault ? std::optional<std::string_view>(*vault) : std::nullopt,
            ars.bytes()));
      },
      std::forward<Token>(token));
}

}  // namespace plumwick::crypto
