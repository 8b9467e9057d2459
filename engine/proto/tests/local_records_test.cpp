/*
 * Pins the JSON forms of the records kept locally (credentials, notices, member profiles, account
 * entries) and the two steps that use credentials, choose_servers and check_credentials. Most
 * tests read a text, compare what is written back, then run a table of refused texts against exact
 * fault messages. The credentials tests build their input from two shared JSON fragments; the
 * tests of choose_servers and check_credentials fill the struct directly instead. A change to key
 * order, null handling or wording in a reader or writer shows up here as a text mismatch.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "engine/crypto/account.h"
#include "engine/crypto/primitives.h"
#include "engine/proto/account_entry.h"
#include "engine/proto/credentials.h"
#include "engine/proto/local_records.h"
#include "engine/proto/tests/record_cases.h"

namespace plumwick::proto {
namespace local_records_test {

using testing::expect_round_trip;
using testing::fault_of;
using testing::FaultCase;

// Appears unchanged both in the input and in the expected output, so its keys must stay in the
// order the writer uses.
const std::string kCert = R"({"u":"u1","d":"d1","sp":"c3A=","n":"Pad","p":"linux","t":7,"sig":"c2ln"})";
// The eleven required members in written order, without braces, so that a test can add optional
// members before closing the object. It copies kCert while being initialised and therefore has to
// stay below it.
const std::string kFirst11 = R"("userId":"u1","deviceId":"d1","deviceName":"Pad","platform":"linux",)"
                             R"("servers":["https://s"],"certSha256":"","token":"tok","ars":"YQ","deviceSeed":"Yg",)"
                             R"("deviceCert":)" + kCert + R"(,"personalSpaceId":"p1")";

TEST(CredentialsRecord, WritesAllThirteenMembers) {
  // Without the optional members both are written as null, last.
  const std::string written = "{" + kFirst11 + R"(,"legacyVaultId":null,"endpoints":null})";
  // Reading does not need the two optional keys, but writing always puts them in, so the text
  // grows from eleven members to thirteen.
  const AccountCredentials c = expect_round_trip<AccountCredentials>("{" + kFirst11 + "}", written);
  EXPECT_EQ(c.token, "tok");
  EXPECT_FALSE(c.endpoints);
  // Any key order and unknown keys read to the same text.
  expect_round_trip<AccountCredentials>(
      R"({"later":[1,{"a":2}],"personalSpaceId":"p1","deviceCert":)" + kCert +
          R"(,"deviceSeed":"Yg","ars":"YQ","token":"tok","certSha256":"","servers":["https://s"],)"
          R"("platform":"linux","deviceName":"Pad","deviceId":"d1","userId":"u1"})",
      written);
  // Endpoints: one without a pin is written without the key.
  const std::string with_endpoints =
      "{" + kFirst11 + R"(,"legacyVaultId":"v","endpoints":[{"url":"https://a"},{"url":"https://b","certSha256":"AB:CD"}]})";
  // The input mixes an object endpoint holding a null pin with an array endpoint; both come back
  // as objects. The pin keeps its colons and capitals here, since only choose_servers normalises
  // it.
  expect_round_trip<AccountCredentials>(
      "{" + kFirst11 +
          R"(,"legacyVaultId":"v","endpoints":[{"url":"https://a","certSha256":null},["https://b","AB:CD"]]})",
      with_endpoints);
}

TEST(CredentialsRecord, RefusesWithExactTexts) {
  // Left without its closing bracket so that the same ten elements can be closed as they are or
  // extended by an eleventh.
  std::string array = R"(["u1","d1","Pad","linux",["https://s"],"","tok","YQ","Yg",)" + kCert;
  auto ten = read<AccountCredentials>(std::string_view(array + "]"));
  ASSERT_FALSE(ten);
  // The position is cut off because its column depends on the length of kCert.
  EXPECT_EQ(ten.error().message.substr(0, ten.error().message.find(" at line")),
            "invalid length 10, expected struct AccountCredentials with 13 elements");
  // Eleven elements are enough although the message above speaks of 13: the two missing at the end
  // are optional and become none.
  auto eleven = read<AccountCredentials>(std::string_view(array + R"(,"p1"])"));
  ASSERT_TRUE(eleven) << eleven.error().message;
  EXPECT_FALSE(eleven->legacy_vault_id);

  // A bad value or a repeated key is reported as soon as it is met, while missing members are
  // looked for only at the end of the object. That is why the token row complains about null and
  // not about the absent deviceId. When several members are missing, the first in declaration
  // order is named.
  const FaultCase cases[] = {
      {R"({"deviceId":"d1"})", "missing field `userId` at line 1 column 17"},
      {R"({"userId":"u1","token":null})", "invalid type: null, expected a string at line 1 column 27"},
      {R"({"userId":"u1","ars":"a","ars":"a"})", "duplicate field `ars` at line 1 column 30"},
      // The secret's text stays out of the message.
      {R"({"userId":"u1","deviceSeed":["seed-secret"]})", "invalid type: sequence, expected a string at line 1 column 29"},
      {R"({"userId":"u1","endpoints":[[]]})",
       "invalid length 0, expected struct ServerEndpoint with 2 elements at line 1 column 30"},
      {R"({"userId":"u1","endpoints":[{"certSha256":"ab"}]})", "missing field `url` at line 1 column 47"},
      {R"({"userId":"u1","servers":"https://s"})", "invalid type: string, expected a sequence at line 1 column 36"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault_of<AccountCredentials>(c.text), c.fault) << c.text;
}

TEST(CredentialsRecord, PrintsNoSecret) {
  auto c = read<AccountCredentials>(std::string_view("{" + kFirst11 + "}"));
  ASSERT_TRUE(c);
  std::ostringstream out;
  // Comparing the whole output, not searching it, makes the test fail if printing ever adds
  // another member, such as the token or the seed.
  out << *c;
  EXPECT_EQ(out.str(), "AccountCredentials(u1, d1)");
}

TEST(CredentialsRecord, ChoosesServersAndPin) {
  AccountCredentials c;
  c.servers = {"https://s"};
  c.cert_sha256 = "AB:cd";
  // The three parts are the servers to use, the pin in lower case without colons ("AB:cd" becomes
  // "abcd"), and the servers that carry no pin of their own. Without endpoints the third part
  // stays empty.
  EXPECT_EQ(choose_servers(c), (ServerChoice{{"https://s"}, "abcd", {}}));
  // An empty endpoint list counts like none at all, so the plain servers are used again.
  c.endpoints = std::vector<ServerEndpoint>{};
  EXPECT_EQ(choose_servers(c), (ServerChoice{{"https://s"}, "abcd", {}}));
  // Endpoints now replace the plain servers. The first non-empty pin, "AB:CD:EF", wins over both
  // the later "11" and cert_sha256. The third part lists a and d, because an empty pin counts as a
  // missing one.
  c.endpoints = std::vector<ServerEndpoint>{{"https://a", {}}, {"https://b", "AB:CD:EF"}, {"https://c", "11"},
                                            {"https://d", ""}};
  EXPECT_EQ(choose_servers(c),
            (ServerChoice{{"https://a", "https://b", "https://c", "https://d"}, "abcdef", {"https://a", "https://d"}}));
  c.endpoints = std::vector<ServerEndpoint>{{"https://a", {}}};
  c.cert_sha256 = "";
  EXPECT_EQ(choose_servers(c), (ServerChoice{{"https://a"}, "", {"https://a"}}));
}

TEST(CredentialsRecord, OpeningChecksTheSecretsAgainstTheCertificate) {
  // Fresh keys on each run, so the expectations compare derived public keys instead of fixed text.
  const crypto::UserKeys keys = crypto::account::new_account_root();
  const crypto::SigningKey device = crypto::new_sign_keypair();
  AccountCredentials c;
  c.user_id = keys.user_id;
  c.ars = crypto::b64_url(keys.ars.bytes());
  c.device_seed = crypto::b64_url(device.seed().bytes());
  c.device_cert = crypto::account::sign_device_cert(keys, "d1", device.public_key(), "Pad", "linux", 1);
  auto opened = check_credentials(c);
  ASSERT_TRUE(opened) << opened.error().message;
  // The certificate's sp holds the device's public key, which must come out again from the stored
  // seed.
  EXPECT_EQ(opened->device.public_b64(), c.device_cert.sp);
  EXPECT_EQ(opened->user.sign.public_b64(), keys.sign.public_b64());

  struct Case {
    std::string ars, seed, fault;
  };
  // A well-formed seed of another device: it decodes without trouble, so only the comparison with
  // the certificate can refuse it.
  const std::string other_seed = crypto::b64_url(crypto::new_sign_keypair().seed().bytes());
  // The second row passes 31 bytes, 248 bits, where 256 are required. It decodes properly, which
  // shows that the length is checked apart from the encoding.
  const Case cases[] = {
      {"!!", c.device_seed, "bad encoding"},
      {crypto::b64_url(keys.ars.bytes().subspan(0, 31)), c.device_seed, "ARS must be 256 bits"},
      {c.ars, other_seed, "device seed does not match its certificate"},
      {c.ars + "=", "%", "bad encoding"},
  };
  for (const Case& k : cases) {
    // Each row starts from a fresh copy of the good credentials, so one row's damage does not
    // reach the next.
    AccountCredentials bad = c;
    bad.ars = k.ars;
    bad.device_seed = k.seed;
    auto r = check_credentials(bad);
    ASSERT_FALSE(r) << k.fault;
    EXPECT_EQ(r.error().message, k.fault);
  }
}

TEST(LocalRecords, StoredNotices) {
  const std::string payload = R"({"t":"invite","from":"u1","at":5})";
  const std::string one = R"({"id":1,"from":"u1","at":5,"payload":)" + payload + R"(,"read":false})";
  auto list = read<std::vector<Notice>>(
      std::string_view(R"([{"id":1,"from":"u1","at":5,"payload":)" + payload + R"(},[2,"u2",6,["invite","u2",6],true]])"));
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 2u);
  // The first notice has no read member, which means unread; leaving it out is allowed, but a null
  // is refused in the table below.
  EXPECT_FALSE((*list)[0].read);
  EXPECT_TRUE((*list)[1].read);
  EXPECT_EQ(stored_notices_text({(*list)[0]}), "[" + one + "]");

  const FaultCase cases[] = {
      {R"([{"id":1,"from":"u1","at":5,"payload":{"t":"invite","from":"u1","at":5},"read":null}])",
       "invalid type: null, expected a boolean at line 1 column 83"},
      {R"([{"id":"1","from":"u1","at":5,"payload":{"t":"invite","from":"u1","at":5}}])",
       "invalid type: string, expected i64 at line 1 column 10"},
      {R"([[1,"u1"]])", "invalid length 2, expected struct Notice with 5 elements at line 1 column 9"},
      {R"([{"id":1,"from":"u1","at":5,"read":true,"read":true}])", "duplicate field `read` at line 1 column 46"},
      {R"([{"from":"u1"}])", "missing field `id` at line 1 column 14"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fault_of<std::vector<Notice>>(c.text), c.fault) << c.text;
    // The same texts that give a fault through read give an empty list here, so a caller of this
    // function gets no error to handle.
    EXPECT_TRUE(stored_notices_or_empty(c.text).empty()) << c.text;
  }

  // One more than the 300 notices that survive being written and read back. The ids are set to the
  // index, 0 to 300, so the last one kept being 299 shows that the end of the list is cut and not
  // its start.
  std::vector<Notice> many(301, (*list)[0]);
  for (std::size_t i = 0; i < many.size(); ++i) many[i].id = static_cast<std::int64_t>(i);
  const auto kept = stored_notices_or_empty(stored_notices_text(many));
  ASSERT_EQ(kept.size(), 300u);
  EXPECT_EQ(kept.back().id, 299);
}

TEST(LocalRecords, MemberProfiles) {
  // A null color is accepted but not written back, unlike in AccountEntry below, which writes its
  // empty optionals as null.
  const MemberProfile p = expect_round_trip<MemberProfile>(R"({"name":"Ana","color":null})", R"({"name":"Ana"})");
  EXPECT_FALSE(p.color);
  EXPECT_FALSE(p.avatar_att);
  expect_round_trip<MemberProfile>(R"(["Ana","#fff","att"])", R"({"name":"Ana","color":"#fff","avatarAtt":"att"})");
  EXPECT_EQ(fault_of<MemberProfile>(R"({"color":"#fff"})"), "missing field `name` at line 1 column 16");
  EXPECT_EQ(fault_of<MemberProfile>(R"([])"), "invalid length 0, expected struct MemberProfile with 3 elements at line 1 column 2");
}

TEST(LocalRecords, AccountEntries) {
  // Keys may come in any order, unknown ones are dropped, and a negative createdAt is valid.
  const AccountEntry e = expect_round_trip<AccountEntry>(R"({"createdAt":-4,"id":"a","x":{"y":[]}})",
                                                          R"({"id":"a","createdAt":-4,"color":null,"origin":null})");
  EXPECT_EQ(e, (AccountEntry{"a", -4, {}, {}}));
  expect_round_trip<AccountEntry>(R"(["a",1])", R"({"id":"a","createdAt":1,"color":null,"origin":null})");
  expect_round_trip<AccountEntry>(R"(["a",1,"#0E7C61","new"])", R"({"id":"a","createdAt":1,"color":"#0E7C61","origin":"new"})");
  auto list = read<std::vector<AccountEntry>>(std::string_view(R"([{"id":"a","createdAt":1},["a",2]])"));
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<AccountEntry>{{"a", 1, {}, {}}, {"a", 2, {}, {}}}));

  // A member set to null still counts as seen, so a second color is a duplicate. The integer in
  // the last row is 2^63, one above the largest i64, and is refused rather than wrapped.
  const FaultCase cases[] = {
      {R"({"createdAt":1})", "missing field `id` at line 1 column 15"},
      {R"({})", "missing field `id` at line 1 column 2"},
      {R"({"id":"a"})", "missing field `createdAt` at line 1 column 10"},
      {R"({"id":"a","createdAt":1,"color":null,"color":"#000000"})", "duplicate field `color` at line 1 column 44"},
      {R"(["a"])", "invalid length 1, expected struct AccountEntry with 4 elements at line 1 column 5"},
      {R"([])", "invalid length 0, expected struct AccountEntry with 4 elements at line 1 column 2"},
      {R"(["a",1,null,null,5])", "trailing characters at line 1 column 18"},
      {R"({"id":"a","createdAt":"1"})", "invalid type: string, expected i64 at line 1 column 25"},
      {R"({"id":"a","createdAt":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 25"},
      {R"({"id":"a","createdAt":null})", "invalid type: null, expected i64 at line 1 column 26"},
      {R"({"id":"a","createdAt":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 41"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault_of<AccountEntry>(c.text), c.fault) << c.text;
  // A null is not taken as an empty list, and a wrong element is reported under the record's name,
  // not the list's.
  EXPECT_EQ(fault_of<std::vector<AccountEntry>>("null"), "invalid type: null, expected a sequence at line 1 column 4");
  EXPECT_EQ(fault_of<std::vector<AccountEntry>>("[5]"),
            "invalid type: integer `5`, expected struct AccountEntry at line 1 column 2");
}

}  // namespace local_records_test
}  // namespace plumwick::proto
