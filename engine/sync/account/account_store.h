// The account's workspace repository as the account code reaches it: behind
// the repository's own mutex, locked for one short piece of work at a time
// and never across a network wait or a blocking job.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "common/error.h"
#include "common/result_value.h"
#include "engine/proto/credentials.h"

namespace plumwick::repo {
class Repo;
}
namespace plumwick::crypto {
class SpaceKeys;
}

namespace plumwick::account {

namespace detail {
template <class F>
using LockedResult = Result<ResultValueT<std::invoke_result_t<F&, repo::Repo&>>>;
}  // namespace detail

class AccountStore {
 public:
  virtual ~AccountStore() = default;
  // Runs `body(Repo&)` with the repository locked and gives its value: a
  // `Result` as `body` gave it, any other value wrapped in one, nothing as
  // `Result<void>`. The error is the store's own (the account is closed)
  // when `body` could not run.
  template <class F>
  detail::LockedResult<F> with_repo(F&& body);

 protected:
  // Runs `body` with the repository locked and returns its result.
  virtual Result<void> run_locked(const std::function<Result<void>(repo::Repo&)>& body) = 0;
};

// A repository with a mutex of its own (tests, benchmarks).
class LockedRepo final : public AccountStore {
 public:
  explicit LockedRepo(std::unique_ptr<repo::Repo> repo);
  ~LockedRepo() override;

 protected:
  Result<void> run_locked(const std::function<Result<void>(repo::Repo&)>& body) override;

 private:
  std::mutex mu_;
  std::unique_ptr<repo::Repo> repo_;
};

// The stored credentials (key_store row of kind "account"), opened with the
// local key; none when there is no such row. The caller holds the lock.
Result<std::optional<proto::AccountCredentials>> load_credentials(repo::Repo& repo);
// Seals and stores the credentials in place of the former ones.
Result<void> save_credentials(repo::Repo& repo, const proto::AccountCredentials& credentials);

// The stored credentials, under one hold of the lock.
Result<std::optional<proto::AccountCredentials>> load_credentials(AccountStore& store);
// The personal space id the workspace holds, under one hold of the lock.
Result<std::string> personal_space_id(AccountStore& store);

// The local writes of a new account under one hold of the lock, in order:
// the personal space key (kind "space", version 0), the credentials, the
// binding of the workspace to the account and the personal space row. The
// first failing write ends it; the earlier ones stay.
Result<void> store_new_account(AccountStore& store, const proto::AccountCredentials& credentials,
                               const crypto::SpaceKeys& personal);

// Overwrites the text with zeros before it is dropped or reused.
void wipe(std::string& secret);

// Wipes a secret text when the scope ends, however it ends.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& secret) : secret_(secret) {}
  ~WipeOnExit() { wipe(secret_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& secret_;
};

template <class F>
detail::LockedResult<F> AccountStore::with_repo(F&& body) {
  using R = std::invoke_result_t<F&, repo::Repo&>;
  using T = ResultValueT<R>;
  if constexpr (std::is_void_v<R>) {
    return run_locked([&](repo::Repo& repo) -> Result<void> {
      body(repo);
      return {};
    });
  } else if constexpr (std::is_same_v<R, Result<void>>) {
    return run_locked([&](repo::Repo& repo) { return body(repo); });
  } else {
    std::optional<T> value;
    auto ran = run_locked([&](repo::Repo& repo) -> Result<void> {
      if constexpr (std::is_same_v<R, T>) {
        value.emplace(body(repo));
      } else {
        R got = body(repo);
        if (!got) return std::unexpected(std::move(got).error());
        value.emplace(std::move(*got));
      }
      return {};
    });
    if (!ran) return std::unexpected(std::move(ran).error());
    return std::move(*value);
  }
}

}  // namespace plumwick::account
