// What the transport puts on the wire, against the test server over TLS.
#include <gtest/gtest.h>

#include "engine/sync/transport/api.h"
#include "engine/sync/transport/tests/harness.h"

namespace plumwick::transport {
namespace wire_test {

// Returns a reference into `request`, so the log it comes from must outlive the result.
const json::Value& header(const json::Value& request, const char* name) { return request["headers"][name]; }

class Wire : public ::testing::Test {
 protected:
  std::shared_ptr<Transport> pinned() { return Transport::create(rt.executor(), {server.url()}, server.pin(), {}); }
  testing::Runtime rt;
  testing::Server server;
};

// The first `get_me` finds no current server and has to probe; the second goes straight to the one
// the probe accepted, hence one "/v2/info" for two "/v2/me".
TEST_F(Wire, ProbesOnceThenSendsProtocolAndToken) {
  auto account = server.account();
  ASSERT_FALSE(account.token.empty());
  // Creating the account talks to the server as well, so the log is emptied before the exact
  // request list is compared.
  server.clear_log();
  auto t = pinned();
  for (int i = 0; i < 2; ++i) {
    auto me = rt.run(get_me(*t, account.token));
    ASSERT_TRUE(me) << me.error().message();
  }
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"GET /v2/info", "GET /v2/me", "GET /v2/me"}));
  const json::Value log = server.log();
  const json::Value& info = log["requests"].at(0);
  const json::Value& me = log["requests"].at(1);
  EXPECT_EQ(header(info, "X-Plumwick-Protocol"), json::Value("2"));
  // The probe runs before the server is accepted, so it must not carry the token.
  EXPECT_TRUE(header(info, "Authorization").is_null());
  EXPECT_EQ(header(me, "X-Plumwick-Protocol"), json::Value("2"));
  EXPECT_EQ(header(me, "Authorization"), json::Value("<hidden>"));
  EXPECT_EQ(header(me, "User-Agent"), json::Value("Plumwick-desktop/1.0.12"));
  // Three requests over one handshake show that the probe's connection is reused.
  EXPECT_EQ(log["handshakes"], json::Value(1));
  EXPECT_EQ(t->current_server(), server.url());
}

}  // namespace wire_test
}  // namespace plumwick::transport
