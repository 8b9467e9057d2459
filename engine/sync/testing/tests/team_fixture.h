// A test server with three accounts (an owner, a guest and a stranger) and
// the owner's team spaces, for the tests of the team routes.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/crypto/records.h"
#include "engine/crypto/team_signatures.h"
#include "engine/proto/json_body.h"
#include "engine/proto/spaces.h"
#include "engine/sync/testing/context.h"
#include "engine/sync/testing/fixture.h"
#include "engine/sync/testing/test_accounts.h"
#include "engine/sync/testing/tests/server_test.h"

namespace plumwick::sync_test {

using transport::json_body;
using User = TestAccount;

// The hash by which the next roster entry names `e`.
inline std::string hash_of(const proto::RosterEntryDto& e) {
  return sha256_hex(crypto::roster_entry_signing_bytes(e, true));
}

class TeamFixture : public ServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServerTest::SetUp());
    for (const char* device : {"dev-a", "dev-b", "dev-c"}) users.push_back(account(device));
  }
  TestResponse call(std::string_view method, std::string_view target, std::string_view body, const User& u) {
    return ServerTest::call(method, target, body, u.token);
  }
  template <class T>
  T read(const TestResponse& r) {
    auto v = proto::read<T>(std::string_view(r.body));
    EXPECT_TRUE(v) << r.status << " " << r.body;
    return v ? *v : T{};
  }
  // A team space of the owner's; `genesis_hash` is the hash of its roster's first entry.
  void create_team(const std::string& id) {
    proto::CreateSpaceRequest req{id, "team", crypto::genesis_roster_entry(owner().keys, id, 5, 0),
                                  proto::EnvelopeDto{0, "c2VhbGVk", owner().keys.user_id}, std::nullopt};
    TestResponse r = call("POST", "/v2/spaces", json_body(req), owner());
    ASSERT_EQ(r.status, 200) << r.body;
    genesis_hash = hash_of(req.roster_genesis);
  }
  User& owner() { return users[0]; }
  User& guest() { return users[1]; }
  User& stranger() { return users[2]; }

  std::vector<User> users;
  std::string genesis_hash;
};

}  // namespace plumwick::sync_test
