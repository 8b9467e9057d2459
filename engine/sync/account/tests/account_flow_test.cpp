// Accounts and devices against the sync test server: an account from the
// server's bootstrap code, a second data folder paired to it, recovery on a
// third with the phrase, renaming and revoking.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "common/log.h"
#include "common/testing/temp_dir.h"
#include "engine/crypto/pairing.h"
#include "engine/crypto/primitives.h"
#include "engine/proto/me.h"
#include "engine/repo/repo.h"
#include "engine/sync/account/account_store.h"
#include "engine/sync/account/operations.h"
#include "engine/sync/account/setup.h"
#include "engine/sync/testing/fixture.h"
#include "engine/sync/transport/api.h"

namespace plumwick::account {
namespace account_flow_test {

namespace asio = boost::asio;

// Every record the account code logs, kept to look for secrets in them.
class Records final : public log::Backend {
 public:
  // Accepts each level and target, so that the search for secrets also covers debug records.
  bool enabled(std::string_view, log::Level) const override { return true; }
  void write(std::string_view target, log::Level level, std::string_view message) override {
    // Records can arrive from the io thread and the pool thread while the test thread reads them.
    std::lock_guard lock(mu);
    lines.push_back({std::string(target), level, std::string(message)});
  }
  struct Line {
    std::string target;
    log::Level level;
    std::string message;
  };
  std::vector<Line> all() {
    std::lock_guard lock(mu);
    return lines;
  }
  std::mutex mu;
  std::vector<Line> lines;
};

// Each test gets its own server process, temporary folder and io thread. Coroutines run on that
// thread while the test thread waits in run(), and the texts collected in secrets are searched for
// in the log at the end.
class Accounts : public ::testing::Test {
 protected:
  void SetUp() override {
    log::set_backend(records);
    auto p = sync_test::ServerProcess::start();
    ASSERT_TRUE(p) << p.error().message;
    server = std::move(*p);
    io_thread = std::thread([this] { io.run(); });
  }
  void TearDown() override {
    // The guard keeps io.run() from returning between two calls of run(); without dropping it here
    // the join would never end.
    work.reset();
    io_thread.join();
    log::set_backend(nullptr);
    // Runs after each test, so a test has only to add its secrets to the list to have them
    // checked.
    for (const Records::Line& line : records->all())
      for (const std::string& secret : secrets)
        EXPECT_EQ(line.message.find(secret), std::string::npos) << "a secret in the log: " << line.message;
  }
  // The texts no record may hold.
  void keep_secret(const proto::AccountCredentials& c) {
    for (const std::string* s : {&c.token, &c.ars, &c.device_seed}) secrets.push_back(*s);
  }

  // A new data folder with its own local key.
  std::shared_ptr<LockedRepo> folder(const std::string& name) {
    // The random key differs for each folder, so two folders of one test share nothing but what
    // the account gives them.
    auto r = repo::Repo::open(dir.path() / name, crypto::random_secret<32>(), std::string("Personal"));
    EXPECT_TRUE(r) << r.error().message;
    return std::make_shared<LockedRepo>(std::move(*r));
  }
  // Takes a callable that makes the coroutine. Blocking on the future keeps the caller's locals
  // alive for the whole run, which is why the lambdas may capture by reference; an exception in
  // the coroutine is rethrown here.
  template <class Factory>
  auto run(Factory make) {
    return asio::co_spawn(io, std::move(make), asio::use_future).get();
  }
  // Creates the account with the server's bootstrap code and registers its token, root secret,
  // device seed and phrase as secrets.
  NewAccount create(const std::shared_ptr<LockedRepo>& store, const std::string& name = "Laptop") {
    auto made = run([&]() { return account_create(store, server->bootstrap, name, "linux", pool.get_executor()); });
    EXPECT_TRUE(made) << made.error().message();
    keep_secret(made->credentials);
    secrets.push_back(made->phrase);
    return std::move(*made);
  }
  // Enrols under the fixed name "Phone", which the rename test relies on to tell the devices
  // apart. The result is returned unchecked, because many callers expect a refusal.
  SyncResult<EnrolledDevice> enrol(const std::shared_ptr<LockedRepo>& store, const std::string& code,
                                   std::optional<std::string> phrase = std::nullopt) {
    return run([&]() { return account_enrol(store, code, phrase, "Phone", "linux", pool.get_executor()); });
  }
  // Without a transport handed in, the account builds its own from the credentials.
  std::shared_ptr<SyncAccount> open(const std::shared_ptr<LockedRepo>& store, proto::AccountCredentials c,
                                    std::shared_ptr<transport::Transport> t = nullptr) {
    auto a = SyncAccount::open(io.get_executor(), store, std::move(c), std::move(t));
    EXPECT_TRUE(a) << a.error().message;
    return *a;
  }
  // Empty for a folder without credentials, and also after a failed load, which is recorded as a
  // test failure.
  std::optional<proto::AccountCredentials> stored(const std::shared_ptr<LockedRepo>& store) {
    auto c = load_credentials(*store);
    EXPECT_TRUE(c) << c.error().message;
    return c ? *c : std::nullopt;
  }
  std::string personal_space(const std::shared_ptr<LockedRepo>& store) { return *personal_space_id(*store); }
  // A first folder's new account, opened, with a pairing code for another.
  struct FirstDevice {
    std::shared_ptr<LockedRepo> store;
    NewAccount made;
    std::shared_ptr<SyncAccount> account;
    std::string pair_code;
  };
  // The account shares the transport made during creation, and the pairing code is ready for one
  // enrolment.
  FirstDevice first_device() {
    auto store = folder("first");
    NewAccount made = create(store);
    auto a = open(store, made.credentials, made.transport);
    auto code = run([&]() { return pairing_code_create(a); });
    EXPECT_TRUE(code) << code.error().message();
    secrets.push_back(code->text);
    return FirstDevice{store, std::move(made), a, code->text};
  }
  // A recover code: the account's servers and user with a fresh enrolment
  // code, and no root secret.
  std::string recover_code(const std::shared_ptr<SyncAccount>& a) {
    // Each call asks the server for another enrolment code, so two attempts in a test do not
    // depend on the same one.
    const auto c = a->credentials();
    auto code = run([&]() { return transport::create_enroll_code(*a->transport(), c.token); });
    EXPECT_TRUE(code);
    return crypto::pairing::encode_pairing_code(c.servers, c.cert_sha256, code->code, c.user_id, nullptr);
  }

  std::shared_ptr<Records> records = std::make_shared<Records>();
  std::vector<std::string> secrets;
  plumwick::testing::TempDir dir;
  std::unique_ptr<sync_test::ServerProcess> server;
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  // One thread, so the phrase jobs of a test run one after another and off the io thread.
  asio::thread_pool pool{1};
  std::thread io_thread;
};

// The message repeats the code in front: code "invalid_payload" with text "x" reads
// "invalid_payload: x".
void expect_refused(const SyncResult<EnrolledDevice>& r, const std::string& code, const std::string& message) {
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), code);
  EXPECT_EQ(r.error().message(), code + ": " + message);
}

TEST_F(Accounts, BootstrapCodeMakesTheAccountAndItsStoredCredentials) {
  auto store = folder("first");
  const std::string space_before = personal_space(store);
  NewAccount made = create(store);

  // Eight groups of four characters from an alphabet of 32 hold 32 x 5 = 160 bits, enough for the
  // 152 bits of the 19 random bytes.
  EXPECT_TRUE(std::regex_match(made.phrase, std::regex("([A-Z2-7]{4}-){7}[A-Z2-7]{4}")));
  auto c = stored(store);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, made.credentials);
  // The account takes over the personal space the folder already had instead of making another.
  EXPECT_EQ(c->personal_space_id, space_before);
  EXPECT_EQ(c->servers, std::vector<std::string>{server->url});
  EXPECT_EQ(c->cert_sha256, server->pin);
  // 32 bytes are 256 bits; 42 base64url characters carry only 252, so it takes 43 without padding.
  for (const std::string* secret : {&c->ars, &c->device_seed})
    EXPECT_TRUE(std::regex_match(*secret, std::regex("[A-Za-z0-9_-]{43}")));
  // The certificate is verified with keys derived again from the stored credentials, which shows
  // that what was saved is enough to prove the device.
  EXPECT_TRUE(crypto::account::verify_device_cert(c->device_cert, crypto::account::sign_user_keys(
                                                                        open(store, *c)->user_keys()).sign_pub,
                                                  c->device_id, c->user_id));

  // The server knows the account, with the personal space it was asked for.
  auto me = run([&]() { return transport::get_me(*made.transport, c->token); });
  ASSERT_TRUE(me) << me.error().message();
  EXPECT_EQ(me->user.id, c->user_id);
  // Creation succeeds even when the space request fails, so the space has to be checked on the
  // server separately.
  EXPECT_EQ(proto::personal_space_of(*me).value_or(""), space_before);

  // A configured folder refuses a second account before reading the code.
  auto again = run([&]() { return account_create(store, "not a code", "Laptop", "linux", pool.get_executor()); });
  // The text is no valid code either, so "already_configured" proves that the workspace check
  // comes first.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code(), "already_configured");
}

// Both entry points get codes meant for the other, or no code at all, on one folder that stays
// without credentials throughout.
TEST_F(Accounts, CodesOfTheWrongKindAreRefusedBeforeAnyRequest) {
  const std::vector<std::string> servers{server->url};
  const crypto::Key32 key = crypto::random_secret<32>();
  // The two codes differ only in the key: with it the code pairs, without it the code needs the
  // recovery phrase.
  const std::string pair = crypto::pairing::encode_pairing_code(servers, server->pin, "c", "u-1", &key);
  const std::string recover = crypto::pairing::encode_pairing_code(servers, server->pin, "c", "u-1", nullptr);
  auto store = folder("first");
  // The first two decode but name a user; the others are not codes. The caller gets the same
  // message for all four.
  for (const std::string& text : {pair, recover, std::string("plumwick:pair:!!"), std::string("hello")}) {
    auto made = run([&]() { return account_create(store, text, "Laptop", "linux", pool.get_executor()); });
    ASSERT_FALSE(made) << text;
    EXPECT_EQ(made.error().message(), "invalid_payload: not a Plumwick bootstrap code");
  }
  struct Case {
    std::string text;
    std::optional<std::string> phrase;
    std::string code, message;
  };
  // A phrase of white space counts as none. The malformed ones miss by little: 31 characters
  // instead of 32, and a "9", which is outside A-Z and 2-7.
  const Case cases[] = {
      {"hello", std::nullopt, "invalid_payload", "not a Plumwick pairing code"},
      {server->bootstrap, std::nullopt, "invalid_payload", "this is a bootstrap code: create an account"},
      {recover, std::nullopt, "recovery_phrase_required", "recovery phrase required"},
      {recover, " \t", "recovery_phrase_required", "recovery phrase required"},
      {recover, std::string(31, 'A'), "wrong_recovery_phrase", "malformed recovery phrase"},
      {recover, "9AAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA", "wrong_recovery_phrase", "malformed recovery phrase"},
  };
  for (const Case& c : cases) expect_refused(enrol(store, c.text, c.phrase), c.code, c.message);
  // None of the refused attempts above left credentials behind.
  EXPECT_FALSE(stored(store));
}

// Follows one account over three folders: the second joins with a pairing code, the third with a
// recover code and the phrase, after the phrase has been changed in between.
TEST_F(Accounts, PairingASecondFolderAndRecoveringOnAThird) {
  auto first = folder("first");
  NewAccount made = create(first);
  auto a = open(first, made.credentials, made.transport);

  auto code = run([&]() { return pairing_code_create(a); });
  ASSERT_TRUE(code) << code.error().message();
  EXPECT_TRUE(code->text.starts_with("plumwick:pair:"));
  EXPECT_GT(code->expires_at, 0);

  secrets.push_back(code->text);
  auto second = folder("second");
  // The phrase given here is nonsense, so success shows that the root secret came from the code.
  auto paired = enrol(second, code->text, "any phrase: a pair code does not read it");
  ASSERT_TRUE(paired) << paired.error().message();
  keep_secret(paired->credentials);
  EXPECT_EQ(paired->credentials.user_id, made.credentials.user_id);
  // Both devices hold the same root secret but have a device id of their own.
  EXPECT_EQ(paired->credentials.ars, made.credentials.ars);
  EXPECT_NE(paired->credentials.device_id, made.credentials.device_id);
  // Enrolment made the account's personal space that of the second folder too.
  EXPECT_EQ(personal_space(second), made.credentials.personal_space_id);
  EXPECT_EQ(stored(second), paired->credentials);

  // The old phrase opens the blob until it is changed.
  auto check = [&](const std::string& phrase) {
    auto r = run([&]() { return check_recovery_phrase(a, phrase, pool.get_executor()); });
    EXPECT_TRUE(r) << r.error().message();
    return r.value_or(false);
  };
  EXPECT_TRUE(check(made.phrase));
  auto changed = run([&]() { return change_recovery_phrase(a, pool.get_executor()); });
  ASSERT_TRUE(changed) << changed.error().message();
  secrets.push_back(*changed);
  std::string relaxed = *changed;
  // Case and separators must not matter: "ABCD-EF23" is tried as "abcd ef23".
  for (char& ch : relaxed) ch = ch == '-' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(check(relaxed));
  // The new blob replaced the old one, so the first phrase no longer opens anything.
  EXPECT_FALSE(check(made.phrase));
  // Malformed text is a plain false and not an error, as the helper above expects a result each
  // time.
  EXPECT_FALSE(check("not a phrase"));

  auto third = folder("third");
  // The old phrase is well formed, so this refusal comes from the blob and not from the phrase's
  // format.
  expect_refused(enrol(third, recover_code(a), made.phrase), "wrong_recovery_phrase",
                 "recovery phrase does not open this account");
  auto recovered = enrol(third, recover_code(a), *changed);
  ASSERT_TRUE(recovered) << recovered.error().message();
  EXPECT_EQ(recovered->credentials.ars, made.credentials.ars);
  EXPECT_EQ(personal_space(third), made.credentials.personal_space_id);

  auto devices = run([&]() { return list_devices(a); });
  ASSERT_TRUE(devices) << devices.error().message();
  // Three and not four: the refused attempt on the third folder left no device on the server.
  ASSERT_EQ(devices->size(), 3u);
  // Only the device whose account asks is marked as current, here the first.
  for (const proto::DeviceView& d : *devices) EXPECT_EQ(d.current, d.id == made.credentials.device_id) << d.id;
}

TEST_F(Accounts, RenamingAndRevokingDevices) {
  auto [first, made, a, pair_code] = first_device();
  auto second = folder("second");
  auto paired = enrol(second, pair_code);
  ASSERT_TRUE(paired);

  // A refused rename changes nothing here; an accepted one, the name in
  // memory and in the stored credentials.
  sync_test::TestClient admin(server->port, server->pin);
  // The fault answers a single request with 403, so the renames after the refused one reach the
  // server's normal handling.
  ASSERT_TRUE(admin.call("POST", "/admin/faults",
                         R"({"route":"PATCH /v2/devices/{device}","kind":"status","status":403,"times":1,)"
                         R"("body":"{\"error\":\"forbidden\",\"message\":\"no\"}"})",
                         server->admin));
  auto refused = run([&]() { return rename_device_call(a, "Refused"); });
  ASSERT_FALSE(refused);
  // Memory and store are compared separately, since rename_device changes one before the other.
  EXPECT_EQ(a->credentials(), made.credentials);
  EXPECT_EQ(stored(first), made.credentials);
  // An empty name is accepted as well; the next rename replaces it.
  ASSERT_TRUE(run([&]() { return rename_device_call(a, ""); }));
  ASSERT_TRUE(run([&]() { return rename_device_call(a, "Desk"); }));
  EXPECT_EQ(a->credentials().device_name, "Desk");
  // The name is read from the stored certificate, which shows that a new one was signed and saved
  // with it.
  EXPECT_EQ(stored(first)->device_cert.n, "Desk");
  auto devices = run([&]() { return list_devices(a); });
  ASSERT_TRUE(devices);
  for (const proto::DeviceView& d : *devices)
    EXPECT_EQ(d.name, d.current ? "Desk" : "Phone");

  ASSERT_TRUE(run([&]() { return revoke_device_call(a, paired->credentials.device_id); }));
  // The revoked device asks with its own token and transport and learns the reason from the error
  // code.
  auto me = run([&]() { return transport::get_me(*paired->transport, paired->credentials.token); });
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error().code(), "device_revoked");
  devices = run([&]() { return list_devices(a); });
  ASSERT_TRUE(devices);
  // The list leaves out revoked devices, so only the first remains.
  EXPECT_EQ(devices->size(), 1u);

  auto unknown = run([&]() { return revoke_device_call(a, "no-such-device"); });
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code(), "not_found");
}

TEST_F(Accounts, AFailedPersonalSpaceRequestIsLoggedAndLeftToTheSync) {
  sync_test::TestClient admin(server->port, server->pin);
  // Two requests will be answered with 503, so one repeated at once would fail too.
  ASSERT_TRUE(admin.call("POST", "/admin/faults", R"({"route":"POST /v2/spaces","kind":"status","status":503,"times":2})",
                         server->admin));
  auto store = folder("first");
  NewAccount made = create(store);
  // The account exists and is stored in spite of the failed space request.
  EXPECT_TRUE(stored(store));
  auto me = run([&]() { return transport::get_me(*made.transport, made.credentials.token); });
  ASSERT_TRUE(me);
  // The server knows the user but has no personal space for it yet, which is the state the next
  // sync has to mend.
  EXPECT_FALSE(proto::personal_space_of(*me));
  int logged = 0;
  // Only the fixed start and end of the message are compared; the error text between the brackets
  // is left open.
  for (const Records::Line& line : records->all())
    if (line.target == kLogTarget && line.level == log::Level::info &&
        line.message.starts_with("personal space not created yet (") &&
        line.message.ends_with("); the next sync retries"))
      ++logged;
  EXPECT_EQ(logged, 1);
}

TEST_F(Accounts, AFailedAccountReadAfterEnrolmentRemovesTheNewDevice) {
  // The first device is set up before the fault, so that the fault is left for the second device's
  // enrolment.
  auto [first, made, a, pair_code] = first_device();

  sync_test::TestClient admin(server->port, server->pin);
  ASSERT_TRUE(admin.call("POST", "/admin/faults", R"({"route":"GET /v2/me","kind":"status","status":500,"times":2})",
                         server->admin));
  auto second = folder("second");
  auto failed = enrol(second, pair_code);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), SyncError::Kind::server);
  // Credentials are not kept for a device that could not read its account, so the folder is free
  // for another attempt.
  EXPECT_FALSE(stored(second));
  auto devices = run([&]() { return list_devices(a); });
  ASSERT_TRUE(devices);
  // Only the first device is left: the one registered just before the failed read was deleted
  // again.
  EXPECT_EQ(devices->size(), 1u);
}

}  // namespace account_flow_test
}  // namespace plumwick::account
