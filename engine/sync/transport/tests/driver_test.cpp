// The request driver against the test server: the pin in the handshake,
// failover and the listener, calls sent once, the error table, time-outs, and
// servers checked by an authority (system roots) instead of a pin.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <unistd.h>

#include "engine/sync/transport/api.h"
#include "engine/sync/transport/tests/harness.h"

namespace plumwick::transport {
namespace driver_test {

using Urls = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// GoogleTest builds a new fixture for each test, so faults and logged requests do not carry over
// from one to the next.
class Driver : public ::testing::Test {
 protected:
  // The system-roots list is left empty, so a non-empty `pin` applies to all of `servers`. The 50
  // ms delay keeps retries short; tests that measure the delay set their own.
  std::shared_ptr<Transport> make(Urls servers, std::string_view pin, TransportOptions o = {}) {
    auto t = Transport::create(rt.executor(), std::move(servers), pin, {}, std::move(o));
    t->set_retry_delay(std::chrono::milliseconds(50));
    return t;
  }
  // Compares the whole "METHOD path" text, so "GET /v2/me" does not count a longer path.
  int count(const std::string& request) {
    const Urls all = server.requests();
    return static_cast<int>(std::ranges::count(all, request));
  }
  testing::Runtime rt;
  testing::Server server;
};

// Writes a fingerprint in the colon form: "ab12" becomes "AB:12".
std::string pairs_upper(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    if (i) out += ':';
    for (char c : hex.substr(i, 2)) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

TEST(Pin, MatchesAnExpiredSelfSignedCertificateAndRefusesAnotherInTheHandshake) {
  testing::Runtime rt;
  testing::Server expired({"--expired"});
  // `verify_server_cert` compares lower-case hex byte for byte, so this match also needs the
  // colons and capitals removed from the pin beforehand.
  auto good = Transport::create(rt.executor(), {expired.url()}, pairs_upper(expired.pin()), {});
  auto info = rt.run(fetch_info(*good));
  ASSERT_TRUE(info) << info.error().message();

  expired.clear_log();
  // Well formed but not this certificate's fingerprint, so the refusal comes from the comparison
  // and not from parsing the pin.
  auto wrong = Transport::create(rt.executor(), {expired.url()}, std::string(64, 'a'), {});
  wrong->set_retry_delay(std::chrono::milliseconds(10));
  auto refused = rt.run(fetch_info(*wrong));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "certificate_mismatch");
  EXPECT_TRUE(refused.error().detail().starts_with("server certificate does not match the pinned fingerprint ("));
  // The text names the fingerprint the server presented, not the one that was expected.
  EXPECT_NE(refused.error().detail().find("certificate_mismatch: " + expired.pin()), std::string::npos);
  EXPECT_TRUE(expired.requests().empty());  // nothing was sent

  // Unpinned, the same certificate fails the ordinary check.
  auto system = Transport::create(rt.executor(), {expired.url()}, "", {});
  // A single attempt, so the expected failure does not wait for retries.
  system->set_attempt_count(1);
  auto untrusted = rt.run(fetch_info(*system));
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind(), SyncError::Kind::offline);
}

TEST(SystemRoots, TrustTheNamedAuthorityAndIgnoreThePinOfAListedServer) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("pw-roots-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    // The inner block destroys the server and the transports before the directory they use is
    // removed.
    testing::Runtime rt;
    testing::Server signed_by_ca({"--ca", dir.string()});
    TransportOptions roots;
    roots.ca_file = (dir / "ca.pem").string();

    auto trusted = Transport::create(rt.executor(), {signed_by_ca.url()}, "", {}, roots);
    auto info = rt.run(fetch_info(*trusted));
    ASSERT_TRUE(info) << info.error().message();
    auto account = signed_by_ca.account();
    auto me = rt.run(get_me(*trusted, account.token));
    ASSERT_TRUE(me) << me.error().message();

    // A server on the system-roots list is checked by the authority, not by the pin.
    auto listed = Transport::create(rt.executor(), {signed_by_ca.url()}, std::string(64, 'a'), {signed_by_ca.url()}, roots);
    // The pin passed above matches no certificate here, so the exchange below could not succeed if
    // it were consulted.
    EXPECT_FALSE(listed->pin_for(signed_by_ca.url()));
    auto listed_info = rt.run(fetch_info(*listed));
    EXPECT_TRUE(listed_info) << listed_info.error().message();

    // The system's own bundle does not know the test authority: nothing is sent.
    signed_by_ca.clear_log();
    auto unknown = Transport::create(rt.executor(), {signed_by_ca.url()}, "", {});
    unknown->set_attempt_count(1);
    auto refused = rt.run(fetch_info(*unknown));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), SyncError::Kind::offline);
    EXPECT_TRUE(signed_by_ca.requests().empty());
  }
  fs::remove_all(dir);
}

TEST_F(Driver, FailsOverInOrderAndTellsTheListenerOnce) {
  // Nothing listens at this address, so the first server in the list fails before anything is
  // sent.
  const std::string dead = testing::closed_port_url();
  auto t = make({dead, server.url()}, server.pin());
  std::vector<Urls> heard;
  t->set_servers_listener([&](const Urls& servers, const Urls&) -> Result<void> {
    heard.push_back(servers);
    // The listener fails on purpose: the calls must still succeed, and the error is only kept for
    // `last_store_failure`.
    return err("disk full");
  });
  auto account = server.account();
  server.clear_log();
  auto devices = rt.run(get_devices(*t, account.token));
  ASSERT_TRUE(devices) << devices.error().message();
  auto me = rt.run(get_me(*t, account.token));
  ASSERT_TRUE(me) << me.error().message();
  // One probe for two calls: the first call probes the server because it is not yet current, the
  // second goes straight to it.
  EXPECT_EQ(server.requests(), (Urls{"GET /v2/info", "GET /v2/devices", "GET /v2/me"}));
  EXPECT_EQ(t->current_server(), server.url());
  // The server that answered has moved to the front of the list.
  EXPECT_EQ(t->servers(), (Urls{server.url(), dead}));
  // Told once, because the second call changes nothing in the order.
  EXPECT_EQ(heard, (std::vector<Urls>{{server.url(), dead}}));
  ASSERT_TRUE(t->last_store_failure());
  EXPECT_EQ(t->last_store_failure()->message, "disk full");
}

TEST_F(Driver, LearnsAdvertisedAddresses) {
  // The made-up answer is served once and reaches the probe that chooses the server; the request
  // that follows gets the server's ordinary answer. Protocol 2 is listed second to show that its
  // place does not matter.
  server.fault(R"({"route":"GET /v2/info","kind":"status","status":200,"times":1,
    "body":"{\"protocols\":[3,2],\"urls\":[\"https://s2/\",\"http://s3\",\"\",\")" + server.url() +
               R"(\",\"https://s2\"],\"publicUrl\":\"https://p//\"}"})");
  auto t = make({server.url()}, server.pin());
  int calls = 0;
  t->set_servers_listener([&](const Urls&, const Urls&) -> Result<void> {
    ++calls;
    return {};
  });
  auto info = rt.run(fetch_info(*t));
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(t->servers(), (Urls{server.url(), "https://s2", "https://p"}));
  EXPECT_EQ(t->system_roots(), (Urls{"https://p"}));
  // The listed addresses and the public one are announced together, and the second probe learns
  // nothing new.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(count("GET /v2/info"), 2);  // chosen, then asked
}

TEST_F(Driver, ACallThatIsNotRetryableIsSentOnce) {
  auto t = make({server.url()}, server.pin());
  auto account = server.account();
  // Each fault strikes once, so a second sending would succeed; the failure and the count of 1
  // below therefore show that the post was not repeated.
  server.fault(R"({"route":"POST /v2/spaces/{space}/roster","kind":"drop","times":1})");
  server.fault(R"({"route":"GET /v2/me","kind":"drop","times":1})");
  server.clear_log();
  auto posted = rt.run(post_roster(*t, account.token, "s1", proto::RosterEntryDto{}));
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.error().kind(), SyncError::Kind::offline);
  EXPECT_TRUE(posted.error().detail().starts_with("connection lost: ")) << posted.error().detail();
  EXPECT_EQ(count("POST /v2/spaces/s1/roster"), 1);
  // The lost connection also clears the current server, so the next call has to choose one again.
  EXPECT_FALSE(t->current_server());

  auto me = rt.run(get_me(*t, account.token));  // retryable: sent again
  ASSERT_TRUE(me) << me.error().message();
  EXPECT_EQ(count("GET /v2/me"), 2);
}

TEST_F(Driver, AnswersBecomeErrorsWithoutRetrying) {
  auto account = server.account();
  // Every fault applies once, so a retry would meet a healthy server and succeed; getting the
  // error at all shows that the call ended on the first answer. The two 503 rows differ only in
  // the body: a JSON code makes it a server error, a page without one makes it offline.
  const struct {
    const char* fault;
    SyncError::Kind kind;
    const char* code;
    const char* detail_start;
  } cases[] = {
      {R"({"route":"GET /v2/me","kind":"html503","times":1})", SyncError::Kind::offline, "offline",
       "server unavailable (HTTP 503)"},
      {R"({"route":"GET /v2/me","kind":"status","status":503,"body":"{\"code\":\"Maintenance\",\"message\":\"back soon\"}","times":1})",
       SyncError::Kind::server, "maintenance", "back soon"},
      {R"({"route":"GET /v2/me","kind":"status","status":401,"body":"","times":1})", SyncError::Kind::server,
       "unauthorized", "unauthorized"},
      {R"({"route":"GET /v2/me","kind":"empty200","times":1})", SyncError::Kind::internal, "internal",
       "bad response from /v2/me: "},
      {R"({"route":"GET /v2/info","kind":"info404","times":1})", SyncError::Kind::server, "unsupported_protocol",
       "server does not speak protocol 2"},
      {R"({"route":"GET /v2/info","kind":"status","status":200,"body":"{\"protocols\":[1,3]}","times":1})",
       SyncError::Kind::server, "unsupported_protocol", "server does not speak protocol 2"},
      {R"({"route":"GET /v2/info","kind":"status","status":200,"body":"<html>","times":1})",
       SyncError::Kind::internal, "internal", "bad /v2/info: "},
  };
  for (const auto& c : cases) {
    // A new transport has no current server, so it probes first, which the "/v2/info" rows depend
    // on. The second address gives a wrong failover somewhere to go.
    auto t = make({server.url(), testing::closed_port_url()}, server.pin());
    // Removes what an earlier row may have left unused.
    server.clear_faults();
    server.fault(c.fault);
    server.clear_log();
    auto me = rt.run(get_me(*t, account.token));
    ASSERT_FALSE(me) << c.fault;
    EXPECT_EQ(me.error().kind(), c.kind) << c.fault;
    EXPECT_EQ(me.error().code(), c.code) << c.fault;
    EXPECT_TRUE(me.error().detail().starts_with(c.detail_start)) << me.error().detail();
    // The "/v2/info" rows fail in the probe and never send "/v2/me", so their count is 0; the
    // others send it once.
    EXPECT_LE(count("GET /v2/me"), 1) << c.fault;
  }
}

TEST_F(Driver, NoServerAddress) {
  // Only a retryable call waits the retry delay before its next attempt: a
  // call that is not retryable, given a delay far longer than it could
  // take on a loaded machine, ends well before it.
  const struct {
    bool retryable;
    std::chrono::milliseconds delay;
  } cases[] = {{false, std::chrono::seconds(20)}, {true, std::chrono::milliseconds(300)}};
  auto t = make({}, "");
  for (const auto& c : cases) {
    t->set_retry_delay(c.delay);
    const auto start = Clock::now();
    // With no servers there is nothing to connect to, so the time taken is the driver's own
    // waiting.
    ServerRequest r{"GET", "/v2/me", {}, std::nullopt, {}, c.retryable};
    auto done = rt.run(request_empty(*t, r));
    const auto took = Clock::now() - start;
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), SyncError::offline("no server address"));
    // The wait is attempt index times delay: nothing before the first attempt, 300 ms before the
    // second. Reaching 300 ms thus shows that the retryable call tried again.
    if (c.retryable) EXPECT_GE(took, c.delay);
    else EXPECT_LT(took, c.delay);
  }
}

TEST_F(Driver, RetriesAfterTheDelayWithTheFirstFailure) {
  const std::string dead = testing::closed_port_url();
  auto t = make({dead}, server.pin());
  t->set_retry_delay(std::chrono::milliseconds(200));
  const auto start = Clock::now();
  auto me = rt.run(get_me(*t, "token"));
  // The first attempt starts at once and the second waits 1 x 200 ms, so a shorter run would mean
  // there was no retry.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error().kind(), SyncError::Kind::offline);
  // Nothing was sent to the closed port, so the error must be the connect failure and not the text
  // for a request cut off under way.
  EXPECT_FALSE(me.error().detail().starts_with("connection lost")) << me.error().detail();
}

TEST_F(Driver, TimeOutsAreInjectable) {
  // No "times" here, so the fault stays in force for the whole test and covers every route.
  server.fault(R"({"route":"*","kind":"hang"})");
  TransportOptions quick;
  quick.connect_timeout = std::chrono::milliseconds(300);
  auto t = make({server.url()}, server.pin(), quick);
  const auto start = Clock::now();
  auto created = rt.run(create_account(*t, proto::CreateAccountRequest{}));
  const auto took = Clock::now() - start;
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind(), SyncError::Kind::offline);  // unreachable, not "connection lost"
  EXPECT_FALSE(created.error().detail().starts_with("connection lost")) << created.error().detail();
  // The bound leaves room for a slow machine but lies under the default of four seconds, so the
  // test fails if the option is ignored.
  EXPECT_LT(took, std::chrono::seconds(3));
}

TEST_F(Driver, TheRealConnectTimeOutIsFourSeconds) {
  server.fault(R"({"route":"*","kind":"hang"})");
  auto t = make({server.url()}, server.pin());
  const auto start = Clock::now();
  auto created = rt.run(create_account(*t, proto::CreateAccountRequest{}));
  const auto took = Clock::now() - start;
  ASSERT_FALSE(created);
  // Allows 100 ms of timer slack below four seconds. The upper bound is two full time-outs, so
  // waiting one out twice fails as well.
  EXPECT_GE(took, std::chrono::milliseconds(3900));
  EXPECT_LT(took, std::chrono::seconds(8));
}

TEST_F(Driver, BulkUploadsTakeTheirOwnClient) {
  auto t = make({server.url()}, server.pin());
  auto account = server.account();
  server.clear_log();
  // The sizes lie on either side of the switch: 262143 bytes still use the standard client, 262144
  // (256 x 1024) the bulk one.
  for (std::size_t size : {262143u, 262144u})
    (void)rt.run(put_blob(*t, account.token, "s1", "b" + std::to_string(size), 0, std::string(size, 'x')));
  // Kept in a local because `reqs` refers into it.
  const json::Value log = server.log();
  const json::Array& reqs = *log["requests"].as_array();
  // An ASSERT, since the lines below index up to the third entry.
  ASSERT_EQ(reqs.size(), 3u);  // the probe, then the two uploads
  EXPECT_EQ(reqs[1]["connection"], reqs[0]["connection"]);  // standard: the probe's connection
  EXPECT_NE(reqs[2]["connection"], reqs[0]["connection"]);  // bulk: a connection of its own
  // libcurl can add "Expect: 100-continue" to an upload by itself and then wait for the server's
  // go-ahead; the header must be absent.
  EXPECT_TRUE(reqs[1]["headers"]["Expect"].is_null());
}

}  // namespace driver_test
}  // namespace plumwick::transport
