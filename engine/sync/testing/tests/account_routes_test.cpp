// Accounts, devices and their tokens, recovery, user names and the inbox,
// through raw HTTPS calls with real keys and certificates.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/testing/temp_dir.h"
#include "crdt/json/json.h"
#include "engine/crypto/account.h"
#include "engine/crypto/pairing.h"
#include "engine/crypto/team_signatures.h"
#include "engine/proto/devices.h"
#include "engine/proto/enrolment.h"
#include "engine/proto/inbox.h"
#include "engine/proto/json_body.h"
#include "engine/proto/me.h"
#include "engine/proto/recovery.h"
#include "engine/sync/testing/fixture.h"
#include "engine/sync/testing/test_accounts.h"

namespace plumwick::sync_test {
namespace account_routes_test {

using transport::json_body;

// A device as the tests see it. The token is empty when the server's answer held none.
struct Device {
  std::string id;
  std::string token;
};

// The keys belong to the user and sign the certificates of all the account's devices; `first` is
// the device made together with the account.
struct Account {
  crypto::UserKeys keys;
  Device first;
};

// Only the salt varies, so two blobs compare unequal exactly when their salts differ. That is how
// the recovery test tells a replaced blob from the first one.
crypto::RecoveryBlob blob(std::string salt) { return {2, std::move(salt), 64, 3, 1, "bm9uY2U=", "d3JhcHBlZA=="}; }

// SetUp gives each test its own server, running without --state, so device ids such as "dev-1" can
// be reused from test to test.
class ServerAccounts : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  // Can be called again inside a test to replace the running server. The client and bootstrap code
  // are renewed with it, because port, pin and code belong to the process that was started. A
  // failed ASSERT here leaves `start` but not the test that called it.
  void start(const std::vector<std::string>& args = {}) {
    auto p = ServerProcess::start(args);
    ASSERT_TRUE(p) << p.error().message;
    server = std::move(*p);
    client.emplace(server->port, server->pin);
    // The server hands out its code wrapped in a pairing code; account requests carry the inner
    // code.
    bootstrap = crypto::pairing::decode_pairing_code(server->bootstrap)->code;
  }
  // A transport failure is recorded as a test failure and answered with a default response, so the
  // caller's own checks still run. HTTP error statuses are returned as they are, for the test to
  // judge.
  TestResponse call(std::string_view method, std::string_view target, std::string_view body = {},
                    std::string_view token = {}) {
    auto r = client->call(method, target, body, token);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : TestResponse{};
  }
  // Makes an account through the API and checks that the reply names the same user and device. The
  // bootstrap code is not used up by this: tests call it twice on one server.
  Account create(const std::string& device_id = "dev-1") {
    Account a{crypto::account::new_account_root(), {device_id, ""}};
    // The blanks around the code are deliberate: the server has to trim them before comparing.
    proto::CreateAccountRequest req{"  " + bootstrap + " ", {}, {}, crypto::account::sign_user_keys(a.keys),
                                    new_device(a.keys, device_id), blob("c2FsdA==")};
    TestResponse r = call("POST", "/v2/accounts", json_body(req));
    EXPECT_EQ(r.status, 200) << r.body;
    auto t = proto::read<proto::TokenResponse>(std::string_view(r.body));
    EXPECT_TRUE(t) << r.body;
    // If the reply can't be read the token stays empty, and later calls with it count as
    // unauthenticated.
    if (t) {
      EXPECT_EQ(t->user_id, a.keys.user_id);
      EXPECT_EQ(t->device_id, device_id);
      a.first.token = t->token;
    }
    return a;
  }
  // Adds a device in two steps: the first device's token obtains a one-time code, then the new
  // device sends that code without a token of its own. The certificate is signed with the
  // account's keys, which the server checks.
  Device enrol(const Account& a, const std::string& device_id) {
    TestResponse code = call("POST", "/v2/devices/enroll-codes", {}, a.first.token);
    EXPECT_EQ(code.status, 200) << code.body;
    proto::EnrollDeviceRequest req{a.keys.user_id, member_of("code", code.body), new_device(a.keys, device_id)};
    TestResponse r = call("POST", "/v2/devices/enroll", json_body(req));
    EXPECT_EQ(r.status, 200) << r.body;
    return {device_id, member_of("token", r.body)};
  }
  std::unique_ptr<ServerProcess> server;
  std::optional<TestClient> client;
  std::string bootstrap;
};

TEST_F(ServerAccounts, CreationChecksTheCodeKeysAndCertificate) {
  const Account a = create();
  proto::MeResponse me = *proto::read<proto::MeResponse>(std::string_view(call("GET", "/v2/me", {}, a.first.token).body));
  EXPECT_EQ(me.user, crypto::account::sign_user_keys(a.keys));
  ASSERT_EQ(me.devices.size(), 1u);
  EXPECT_EQ(me.devices[0].id, "dev-1");
  EXPECT_TRUE(me.devices[0].current);

  // These keys have no account yet, so the unchanged request would succeed and each refusal below
  // comes from the one change made to it.
  const crypto::UserKeys other = crypto::account::new_account_root();
  // Builds a valid request, applies `change` and returns the JSON text. Changes made here come
  // after signing, so editing a signed field leaves its signature behind.
  auto request = [&](auto change) {
    proto::CreateAccountRequest req{bootstrap, {}, {}, crypto::account::sign_user_keys(other),
                                    new_device(other, "dev-2"), {}};
    change(req);
    return json_body(req);
  };
  // An invite id is looked up even though a good bootstrap code is present. The certificate cases
  // cover a signature by another user's keys and an id altered after signing. "dev-1" with a valid
  // certificate still conflicts, because device ids are unique across the server and not just
  // within an account.
  struct Case {
    std::string body;
    int status;
    const char* code;
  } cases[] = {
      {request([](auto& r) { r.bootstrap_code.reset(); }), 403, "invalid_code"},
      {request([](auto& r) { r.bootstrap_code = "nope"; }), 403, "invalid_code"},
      {request([](auto& r) { r.invite_id = "inv-1"; }), 404, "invite_not_found"},
      {request([](auto& r) { r.user.box_pub = r.user.sign_pub; }), 400, "bad_keys"},
      {request([&](auto& r) { r.device = new_device(a.keys, "dev-2"); }), 400, "bad_certificate"},
      {request([&](auto& r) { r.device.id = "dev-3"; }), 400, "bad_certificate"},
      {request([&](auto& r) { r.device = new_device(other, "dev-1"); }), 409, "conflict"},
      {"{\"user\":5}", 400, "bad_request"},
  };
  for (const Case& c : cases) {
    TestResponse r = call("POST", "/v2/accounts", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    // Several cases share a status, so the code is what tells them apart. `member_of` gives ""
    // when it is absent, which fails the comparison.
    EXPECT_EQ(member_of("code", r.body), c.code) << c.body;
  }
  // The refusals left nothing behind: the account can still be made.
  EXPECT_EQ(call("POST", "/v2/accounts", request([](auto&) {})).status, 200);
}

TEST_F(ServerAccounts, EveryDeviceHasItsTokenAndRevokedDevicesAreRefused) {
  const Account a = create();
  const Device second = enrol(a, "dev-2");
  ASSERT_FALSE(second.token.empty());
  EXPECT_NE(second.token, a.first.token);

  auto devices = [&](const std::string& token) {
    return *proto::read<proto::DeviceListResponseV2>(std::string_view(call("GET", "/v2/devices", {}, token).body));
  };
  // Asked with the second device's token, so `current` must mark index 1. The list runs in the
  // order the devices were added.
  const auto list = devices(second.token);
  ASSERT_EQ(list.devices.size(), 2u);
  EXPECT_FALSE(list.devices[0].current);
  EXPECT_TRUE(list.devices[1].current);
  EXPECT_TRUE(list.devices[1].cert);

  // The first device revokes the second.
  EXPECT_EQ(call("DELETE", "/v2/devices/dev-2", {}, a.first.token).status, 204);
  // An id that never existed is 404, unlike the revoked device, which stays known.
  EXPECT_EQ(call("DELETE", "/v2/devices/dev-9", {}, a.first.token).status, 404);
  // All of these are 401, but the code differs: a revoked token is still recognised and answered
  // "device_revoked", while a missing or unknown one is "unauthorized". A client can thus tell
  // that its device was removed.
  struct Case {
    const char* method;
    const char* target;
    std::string token;
    const char* code;
  } cases[] = {
      {"GET", "/v2/me", second.token, "device_revoked"},
      {"GET", "/v2/devices", second.token, "device_revoked"},
      {"POST", "/v2/devices/enroll-codes", second.token, "device_revoked"},
      {"GET", "/v2/me", "", "unauthorized"},
      {"GET", "/v2/me", "not-a-token", "unauthorized"},
      {"GET", "/v2/me/inbox?since=0", "", "unauthorized"},
  };
  for (const Case& c : cases) {
    TestResponse r = call(c.method, c.target, {}, c.token);
    EXPECT_EQ(r.status, 401) << c.target << " " << c.token;
    EXPECT_EQ(member_of("code", r.body), c.code) << c.target << " " << c.token;
  }
  // Revoking marks the device and keeps it in the list, so there are still two entries and the
  // indexes have not moved.
  const auto after = devices(a.first.token);
  ASSERT_EQ(after.devices.size(), 2u);
  EXPECT_TRUE(after.devices[1].revoked_at);
  EXPECT_FALSE(after.devices[0].revoked_at);
  EXPECT_TRUE(after.devices[0].last_seen_at);

  // Renaming: own devices only; a revoked one stays revoked.
  EXPECT_EQ(call("PATCH", "/v2/devices/dev-1", R"({"name":"Desk"})", a.first.token).status, 204);
  EXPECT_EQ(devices(a.first.token).devices[0].name, "Desk");
  EXPECT_EQ(call("PATCH", "/v2/devices/dev-2", R"({"name":"X"})", a.first.token).status, 409);
  // Another account's device is answered 404, the same as an id that does not exist, so the reply
  // does not reveal that "dev-1" is there.
  const Account b = create("dev-b");
  EXPECT_EQ(call("PATCH", "/v2/devices/dev-1", R"({"name":"Mine"})", b.first.token).status, 404);
  EXPECT_EQ(call("DELETE", "/v2/devices/dev-1", {}, b.first.token).status, 404);
}

TEST_F(ServerAccounts, EnrolmentCodesAreUsedOnceAndNeedTheAccountsCertificate) {
  const Account a = create();
  TestResponse code = call("POST", "/v2/devices/enroll-codes", {}, a.first.token);
  auto issued = proto::read<proto::EnrollCodeResponseV2>(std::string_view(code.body));
  ASSERT_TRUE(issued);
  EXPECT_GT(issued->expires_at, 0);
  // Has keys but no account on this server.
  const crypto::UserKeys stranger = crypto::account::new_account_root();
  // The order matters, since the cases share one issued code. The first three are refused without
  // using it up: a wrong code, the right code for another user, and the right code with a
  // stranger's certificate. The fourth then succeeds, with the blank and newline trimmed, and the
  // fifth finds the code spent.
  struct Case {
    proto::EnrollDeviceRequest body;
    int status;
    const char* code;
  } cases[] = {
      {{a.keys.user_id, "wrong", new_device(a.keys, "dev-2")}, 403, "invalid_code"},
      {{stranger.user_id, issued->code, new_device(stranger, "dev-2")}, 403, "invalid_code"},
      {{a.keys.user_id, issued->code, new_device(stranger, "dev-2")}, 400, "bad_certificate"},
      {{a.keys.user_id, " " + issued->code + "\n", new_device(a.keys, "dev-2")}, 200, ""},
      {{a.keys.user_id, issued->code, new_device(a.keys, "dev-3")}, 403, "invalid_code"},  // used up
  };
  for (const Case& c : cases) {
    TestResponse r = call("POST", "/v2/devices/enroll", json_body(c.body));
    EXPECT_EQ(r.status, c.status) << r.body;
    // A successful reply has no error code to compare.
    if (c.status != 200) {
      EXPECT_EQ(member_of("code", r.body), c.code) << r.body;
    }
  }
}

TEST_F(ServerAccounts, RecoveryBlobIsKeptAndHandedOutForAValidCode) {
  const Account a = create();
  auto get = call("GET", "/v2/me/recovery", {}, a.first.token);
  ASSERT_EQ(get.status, 200);
  EXPECT_EQ(*proto::read<crypto::RecoveryBlob>(std::string_view(get.body)), blob("c2FsdA=="));
  // Replaces the blob stored at creation. The fetch below has to return this one, not the first.
  EXPECT_EQ(call("PUT", "/v2/me/recovery", json_body(blob("bmV3")), a.first.token).status, 204);

  const std::string code = member_of("code", call("POST", "/v2/devices/enroll-codes", {}, a.first.token).body);
  // Sent without a token: a device being recovered has none yet, so the user id and a code from a
  // signed-in device take its place.
  auto fetched = call("POST", "/v2/devices/recovery", json_body(proto::EnrollLookupRequest{a.keys.user_id, code}));
  ASSERT_EQ(fetched.status, 200) << fetched.body;
  auto r = proto::read<proto::RecoveryFetchResponse>(std::string_view(fetched.body));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->recovery, blob("bmV3"));
  EXPECT_EQ(r->user, crypto::account::sign_user_keys(a.keys));
  EXPECT_EQ(call("POST", "/v2/devices/recovery", json_body(proto::EnrollLookupRequest{a.keys.user_id, "x"})).status,
            403);

  // An account made without a blob has none to give.
  const crypto::UserKeys k = crypto::account::new_account_root();
  // Calls the route directly because `create` always sends a blob.
  auto made = call("POST", "/v2/accounts",
                   json_body(proto::CreateAccountRequest{bootstrap, {}, {}, crypto::account::sign_user_keys(k),
                                                         new_device(k, "dev-k"), {}}));
  const std::string token = member_of("token", made.body);
  auto none = call("GET", "/v2/me/recovery", {}, token);
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(member_of("code", none.body), "not_found");
}

TEST_F(ServerAccounts, UserNamesAreClaimedOnceAndFoundByName) {
  const Account a = create("dev-a");
  const Account b = create("dev-b");
  const crypto::UsernameClaimDto claim = crypto::sign_username_claim(a.keys, "ana.b", 5);
  auto put = call("PUT", "/v2/me/username", json_body(proto::UsernameClaimRequest{claim}), a.first.token);
  ASSERT_EQ(put.status, 200) << put.body;
  auto answer = proto::read<proto::UsernameResponse>(std::string_view(put.body));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->claim, claim);
  // The time before which another change is refused; the "rate_limited" case below depends on it.
  EXPECT_TRUE(answer->next_change_at);

  // %2E is an encoded dot, so the server must decode the path to find "ana.b".
  auto found = call("GET", "/v2/usernames/ana%2Eb", {}, b.first.token);
  ASSERT_EQ(found.status, 200) << found.body;
  auto lookup = proto::read<proto::UserLookupResponse>(std::string_view(found.body));
  ASSERT_TRUE(lookup);
  EXPECT_EQ(lookup->user_id, a.keys.user_id);
  EXPECT_EQ(lookup->keys.username, claim);
  // The lookup also returns the owner's devices, here the one made with the account.
  EXPECT_EQ(lookup->keys.devices.size(), 1u);

  // A valid claim by b for a's name is 409, while a claim that does not verify against the
  // sender's keys is 400. The last case is a good claim for a free name, refused only because a
  // has just set one.
  struct Case {
    crypto::UsernameClaimDto claim;
    std::string token;
    int status;
    const char* code;
  } cases[] = {
      {crypto::sign_username_claim(b.keys, "ana.b", 6), b.first.token, 409, "username_taken"},
      {claim, b.first.token, 400, "bad_claim"},  // a's claim sent by b
      {[&] {
         // Signed for "bo" and then renamed, so the signature no longer covers the name sent.
         auto c = crypto::sign_username_claim(b.keys, "bo", 6);
         c.name = "bob";
         return c;
       }(),
       b.first.token, 400, "bad_claim"},
      {crypto::sign_username_claim(a.keys, "other", 7), a.first.token, 429, "rate_limited"},
  };
  for (const Case& c : cases) {
    auto r = call("PUT", "/v2/me/username", json_body(proto::UsernameClaimRequest{c.claim}), c.token);
    EXPECT_EQ(r.status, c.status) << c.claim.name;
    EXPECT_EQ(member_of("code", r.body), c.code) << c.claim.name;
  }

  // The refused claims must have changed nothing: a keeps the name, and the rejected attempt has
  // not moved the next change time.
  auto me = proto::read<proto::MeResponse>(std::string_view(call("GET", "/v2/me", {}, a.first.token).body));
  ASSERT_TRUE(me);
  EXPECT_EQ(me->username, claim);
  EXPECT_EQ(me->username_next_change, answer->next_change_at);

  EXPECT_EQ(call("DELETE", "/v2/me/username", {}, a.first.token).status, 200);
  EXPECT_EQ(call("GET", "/v2/usernames/ana%2Eb", {}, b.first.token).status, 404);
  // The name is already released here, yet the answer is 401 and not 404: the token is checked
  // before the name.
  EXPECT_EQ(call("GET", "/v2/usernames/ana%2Eb").status, 401);
}

TEST_F(ServerAccounts, InboxItemsArriveInOrderAfterTheCursor) {
  const Account a = create("dev-a");
  const Account b = create("dev-b");
  // Three different payloads, so the order of arrival can be checked below.
  for (const char* sealed : {"AQ==", "Ag==", "Aw=="})
    EXPECT_EQ(call("POST", "/v2/users/" + b.keys.user_id + "/inbox", json_body(proto::InboxPostRequest{sealed, {}}),
                   a.first.token)
                  .status,
              204);
  EXPECT_EQ(call("POST", "/v2/users/nobody/inbox", R"({"sealed":"AQ=="})", a.first.token).status, 404);
  // Valid JSON with a number where text is expected is a bad request, not an empty item.
  EXPECT_EQ(call("POST", "/v2/users/" + b.keys.user_id + "/inbox", R"({"sealed":1})", a.first.token).status, 400);

  // Reads b's inbox after the cursor `since`, which is exclusive: the item with that id is not
  // returned again.
  auto page = [&](std::int64_t since) {
    return *proto::read<proto::InboxResponse>(
        std::string_view(call("GET", "/v2/me/inbox?since=" + std::to_string(since), {}, b.first.token).body));
  };
  const auto all = page(0);
  ASSERT_EQ(all.items.size(), 3u);
  EXPECT_EQ(all.items[0].from, a.keys.user_id);
  EXPECT_EQ(all.items[2].sealed, "Aw==");
  EXPECT_EQ(all.latest, all.items[2].id);
  // With three items, a cursor on the first leaves the second and third.
  const auto rest = page(all.items[0].id);
  EXPECT_EQ(rest.items.size(), 2u);
  const auto none = page(all.latest);
  EXPECT_TRUE(none.items.empty());
  // An empty page repeats the cursor instead of falling back to 0, so a client can store `latest`
  // after any read without fetching old items again.
  EXPECT_EQ(none.latest, all.latest);
  // Zero and negative cursors both mean from the beginning.
  EXPECT_TRUE(page(0).items.size() == 3u && page(-1).items.size() == 3u);
  EXPECT_EQ(call("GET", "/v2/me/inbox?since=x", {}, b.first.token).status, 400);
  // The sender's own inbox is empty.
  EXPECT_TRUE(proto::read<proto::InboxResponse>(
                  std::string_view(call("GET", "/v2/me/inbox?since=0", {}, a.first.token).body))
                  ->items.empty());
}

TEST_F(ServerAccounts, StateFileKeepsAccountsAndTheBootstrapCodeAcrossARestart) {
  plumwick::testing::TempDir dir;
  const std::string state = (dir.path() / "state.db").string();
  // Replaces the memory-only server that SetUp started.
  start({"--state", state});
  // Copied because the next `start` overwrites `bootstrap`.
  const std::string first_code = bootstrap;
  const Account a = create();
  // The first process has to be gone before another opens the same state file.
  ASSERT_TRUE(server->stop());
  start({"--state", state, "--ca", (dir.path() / "ca").string()});
  EXPECT_EQ(bootstrap, first_code);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "ca" / "ca.pem"));
  // The token was issued by the earlier process, so a 200 shows that the account and its token
  // were both read back from the file.
  auto me = call("GET", "/v2/me", {}, a.first.token);
  EXPECT_EQ(me.status, 200) << me.body;
  // Memory only: a new server knows nothing of it.
  start();
  EXPECT_EQ(call("GET", "/v2/me", {}, a.first.token).status, 401);
}

}  // namespace account_routes_test
}  // namespace plumwick::sync_test
