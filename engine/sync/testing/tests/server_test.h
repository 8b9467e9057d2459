// The base of the route tests: a started server, one HTTPS client pinned to
// it, and accounts made with its bootstrap code.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "engine/crypto/pairing.h"
#include "engine/sync/testing/test_accounts.h"

namespace plumwick::sync_test {

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = ServerProcess::start();
    ASSERT_TRUE(p) << p.error().message;
    server = std::move(*p);
    client.emplace(server->port, server->pin);
  }
  TestResponse call(std::string_view method, std::string_view target, std::string_view body = {},
                    std::string_view token = {}, std::string_view type = "application/json") {
    auto r = client->call(method, target, body, token, {}, type);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : TestResponse{};
  }
  TestAccount account(const std::string& device) {
    TestAccount a = create_account(*client, crypto::pairing::decode_pairing_code(server->bootstrap)->code, device);
    EXPECT_FALSE(a.token.empty()) << device;
    return a;
  }
  // Puts `a` into `space` with `role` directly (POST /admin/members).
  void join(const std::string& space, const TestAccount& a, const std::string& role) {
    json::Object o{{"space", space}, {"user", a.keys.user_id}, {"role", role}};
    ASSERT_EQ(call("POST", "/admin/members", json::to_text(json::Value(std::move(o))), server->admin).status, 204);
  }
  std::unique_ptr<ServerProcess> server;
  std::optional<TestClient> client;
};

}  // namespace plumwick::sync_test
