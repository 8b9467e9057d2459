// Accounts of their own against one test server (sync_test::ServerAccounts)
// and a call of the `team_op` body as the command makes it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "crdt/json/json.h"
#include "engine/repo/repo.h"
#include "engine/sync/team_commands/team_op.h"
#include "engine/sync/testing/server_accounts.h"

namespace plumwick::sync::team_ops::testing {

namespace asio = boost::asio;

struct OpAnswer {
  std::optional<json::Value> value;
  std::string code, message;
  bool ok() const { return value.has_value(); }
};

class TeamServer : public sync_test::ServerAccounts {
 protected:
  OpAnswer op_as(const Account& account, const std::string& text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    const std::string name = op_name_of(*v);
    auto r = run([&]() {
      return team_op_future(name, *v, OpEnv{account, io.get_executor(), pool.get_executor()});
    });
    if (r) return {std::move(*r), "", ""};
    return {std::nullopt, r.error().code(), r.error().message()};
  }
  OpAnswer op(std::size_t who, const std::string& text) { return op_as(accounts[who], text); }
  // The string value of a successful operation; fails the test otherwise.
  std::string text_of(const OpAnswer& a) {
    EXPECT_TRUE(a.ok()) << a.code << " " << a.message;
    return a.ok() && a.value->is_string() ? std::string(*a.value->as_string()) : "";
  }
  std::string user(std::size_t who) { return accounts[who]->account()->user_id(); }
  // `body` run on the workspace of `who`, under its lock; its result (an
  // empty one, the test failed, when the workspace cannot be reached).
  template <class F>
  auto with_repo(std::size_t who, F body) {
    using R = decltype(body(std::declval<repo::Repo&>()));
    std::optional<R> out;
    auto done = stores[who]->with_repo([&](repo::Repo& repo) -> Result<void> {
      out.emplace(body(repo));
      return {};
    });
    EXPECT_TRUE(done) << "account " << who << ": " << done.error().message;
    return out ? std::move(*out) : R{};
  }
};

}  // namespace plumwick::sync::team_ops::testing
