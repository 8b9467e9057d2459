/*
 * Checks how the account records are read from JSON and written back: certificates, enrolment,
 * device lists, recovery, user keys, user names, server information and the avatar state. Accepted
 * texts come in object form, matched by member name, or in array form, matched by position, and
 * are compared with values built in code. Refused texts stand in tables beside the exact message,
 * with line and column, so a change in the codec's wording, member order or counting shows up
 * here. The certificate and key texts at the top are shared by several tests, both as input and as
 * expected output.
 */
#include <gtest/gtest.h>

#include "engine/crypto/account.h"
#include "engine/crypto/primitives.h"
#include "engine/proto/avatar.h"
#include "engine/proto/devices.h"
#include "engine/proto/enrolment.h"
#include "engine/proto/json_body.h"
#include "engine/proto/recovery.h"
#include "engine/proto/server_info.h"
#include "engine/proto/tests/record_cases.h"
#include "engine/proto/users.h"

namespace plumwick::proto {
namespace account_records_test {

using testing::expect_round_trip;
using testing::fault_of;
using testing::FaultCase;

// Already in the written form, compact and in member order, so it can serve as the expected output
// too. Adding a blank or swapping two members would break the comparisons that embed it.
const char* kCert = R"({"u":"u1","d":"d1","sp":"c3A=","n":"Pad","p":"linux","t":7,"sig":"c2ln"})";
const char* kKeys = R"({"id":"u1","signPub":"cw==","boxPub":"Yg==","selfSig":"cw=="})";

// The value that kCert spells out. The initialiser goes by position, so the two must be changed
// together.
DeviceCertDto cert() { return DeviceCertDto{"u1", "d1", "c3A=", "Pad", "linux", 7, "c2ln"}; }

TEST(DeviceCertRecord, RoundTripsAndRefuses) {
  EXPECT_EQ(expect_round_trip<DeviceCertDto>(kCert, kCert), cert());
  // The array form carries no names: each element takes the member at its position, and writing
  // gives the object form again.
  EXPECT_EQ(expect_round_trip<DeviceCertDto>(R"(["u1","d1","c3A=","Pad","linux",7,"c2ln"])", kCert), cert());
  // Reading checks the JSON types, not the content: empty texts and a negative time pass.
  auto negative = read<DeviceCertDto>(std::string_view(R"({"u":"","d":"","sp":"","n":"","p":"","t":-3,"sig":""})"));
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->t, -3);

  // The column is where the reader stood when it gave up. A missing member is noticed only at the
  // closing brace, column 59 in the first case; a wrong type at the last character of the value,
  // such as the closing quote of "7" at column 60. The number 9223372036854775808 is one more than
  // an i64 can hold, so it is refused as a value, not as a type.
  const FaultCase cases[] = {
      {R"({"u":"u1","d":"d1","sp":"c3A=","n":"Pad","p":"linux","t":7})", "missing field `sig` at line 1 column 59"},
      {R"({"d":"d1","sp":"c3A=","n":"Pad","p":"linux","t":7})", "missing field `u` at line 1 column 50"},
      {R"({"u":"u1","d":"d1","sp":"c3A=","n":"Pad","p":"linux","t":"7","sig":""})",
       "invalid type: string, expected i64 at line 1 column 60"},
      {R"({"u":"u1","d":"d1","sp":"c3A=","n":"Pad","p":"linux","t":9223372036854775808,"sig":""})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 76"},
      {R"(["u1","d1","c3A=","Pad","linux",7])",
       "invalid length 6, expected struct DeviceCertDto with 7 elements at line 1 column 34"},
      {R"(null)", "invalid type: null, expected struct DeviceCertDto at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault_of<DeviceCertDto>(c.text), c.fault) << c.text;
}

TEST(DeviceCertRecord, SignedTextIsTheCompactObjectOfTheFirstSixMembers) {
  // One member for each escaping rule: a quote, a slash, a line break, a control character and a
  // letter outside ASCII. The hex escape \x01 would swallow any hex digit after it; é is none, so
  // it stays one byte.
  const DeviceCertDto c{"u\"1", "d/1", "c3A=", "Ana's pad\n\x01é", "linux", -5, "unused"};
  EXPECT_EQ(crypto::device_cert_text(c),
            "plumwick/v2/cert|{\"u\":\"u\\\"1\",\"d\":\"d/1\",\"sp\":\"c3A=\",\"n\":\"Ana's pad\\n\\u0001é\","
            "\"p\":\"linux\",\"t\":-5}");

  // A certificate written and read back still verifies; any change of a
  // signed member, even a letter's case, does not.
  const crypto::UserKeys keys = crypto::account::new_account_root();
  // The device's own key is only the subject of the certificate; the account's key signs it, and
  // the check below needs just the public half of that one.
  const crypto::SigningKey device = crypto::new_sign_keypair();
  const DeviceCertDto signed_cert = crypto::account::sign_device_cert(keys, "d-1", device.public_key(), "Pad",
                                                                      "linux", 1700000000000);
  // The temporary text lives until the end of this statement, so the view stays valid while the
  // reader runs.
  auto back = read<DeviceCertDto>(std::string_view(to_text(signed_cert)));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, signed_cert);
  const std::string sign_pub = keys.sign.public_b64();
  EXPECT_TRUE(crypto::account::verify_device_cert(*back, sign_pub));
  // Only the copy is altered and its signature is kept, so the failure can come from nothing but
  // the name.
  DeviceCertDto renamed = *back;
  renamed.n = "pad";
  EXPECT_FALSE(crypto::account::verify_device_cert(renamed, sign_pub));
}

TEST(EnrolmentRecords, RequestsWriteTheCodeAndInvitationAsNullAndLeaveOutTheRest) {
  const NewDeviceDto device{"d1", "Pad", "linux", cert()};
  const UserKeysDto user{"u1", "cw==", "Yg==", "cw=="};
  // No recovery is set here, and the expected text has no "recovery" key at all, while the two
  // unset invitation members appear as null.
  CreateAccountRequest from_code;
  from_code.bootstrap_code = "code";
  from_code.user = user;
  from_code.device = device;
  // Built from kCert, because the certificate is nested as an object, not as a quoted text.
  const std::string device_text =
      std::string(R"({"id":"d1","name":"Pad","platform":"linux","cert":)") + kCert + "}";
  EXPECT_EQ(transport::json_body(from_code),
            std::string(R"({"bootstrapCode":"code","inviteId":null,"inviteAuth":null,"user":)") + kKeys + R"(,"device":)" + device_text + "}");

  // Starts as a copy, so the user and the device stay equal and the differences in the output come
  // from the members changed below.
  CreateAccountRequest invited = from_code;
  // Clearing the code must leave its key in place with null, not drop it.
  invited.bootstrap_code.reset();
  invited.invite_id = "inv";
  invited.invite_auth = "YXV0aA==";
  // The values go in by position: version, salt, memory, iterations, parallelism, nonce and
  // wrapped key. None is real base64, since writing does not look into them.
  invited.recovery = RecoveryBlob{2, "salt", 65536, 3, 1, "nonce", "wrapped"};
  EXPECT_EQ(transport::json_body(invited),
            std::string(R"({"bootstrapCode":null,"inviteId":"inv","inviteAuth":"YXV0aA==","user":)") + kKeys + R"(,"device":)" +
                device_text +
                R"(,"recovery":{"version":2,"salt":"salt","memoryKiB":65536,"iterations":3,"parallelism":1,)"
                R"("nonce":"nonce","wrappedKey":"wrapped"}})");

  EXPECT_EQ(transport::json_body(EnrollDeviceRequest{"u1", "c", device}),
            R"({"userId":"u1","code":"c","device":)" + device_text + "}");
  EXPECT_EQ(transport::json_body(EnrollLookupRequest{"u1", "c"}), R"({"userId":"u1","code":"c"})");
}

TEST(EnrolmentRecords, AnswersReadAndRefuse) {
  // Three ways to say that there is no user id: leave the member out, give null, or end the array
  // early. They must all give the same value.
  for (const char* text : {R"({"token":"tok"})", R"({"token":"tok","userId":null})", R"(["tok"])"}) {
    auto r = read<TokenResponse>(std::string_view(text));
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, (TokenResponse{"tok", {}, {}})) << text;
  }
  // The members come in another order than the record declares, which does not matter in object
  // form.
  auto full = read<TokenResponse>(std::string_view(R"({"deviceId":"d","token":"tok","userId":"u"})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (TokenResponse{"tok", "u", "d"}));
  auto code = read<EnrollCodeResponseV2>(std::string_view(R"({"code":"c","expiresAt":9})"));
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, (EnrollCodeResponseV2{"c", 9}));

  // A duplicate is refused as soon as the second name is read, at column 29, before its value is
  // looked at. An integer of the wrong type is quoted in the message, as `7` is here.
  const FaultCase tokens[] = {
      {R"({"userId":"u"})", "missing field `token` at line 1 column 14"},
      {R"([])", "invalid length 0, expected struct TokenResponse with 3 elements at line 1 column 2"},
      // The token's text never reaches the message.
      {R"({"token":"tok-secret","token":"tok-secret"})", "duplicate field `token` at line 1 column 29"},
      {R"({"token":"tok","userId":7})", "invalid type: integer `7`, expected a string at line 1 column 25"},
  };
  for (const auto& c : tokens) EXPECT_EQ(fault_of<TokenResponse>(c.text), c.fault) << c.text;
  EXPECT_EQ(fault_of<EnrollCodeResponseV2>(R"({"code":"c"})"), "missing field `expiresAt` at line 1 column 12");
  EXPECT_EQ(fault_of<EnrollCodeResponseV2>(R"(["c"])"),
            "invalid length 1, expected struct EnrollCodeResponseV2 with 2 elements at line 1 column 5");
}

TEST(DeviceRecords, ListsReadAndBecomeViews) {
  // Object and array elements may be mixed in one list. The second device is given by position,
  // with null for its sixth member, the revocation time.
  auto list = read<DeviceListResponseV2>(std::string_view(
      R"({"devices":[{"id":"a","name":"A","platform":"linux"},)"
      R"(["b","B","mac",3,4,null,true,)" + std::string(kCert) + R"(],)"
      R"({"id":"c","name":"C","platform":"win","revokedAt":8,"current":false},)"
      R"({"id":"D","name":"D2","platform":"linux","createdAt":1,"lastSeenAt":null}]})"));
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->devices.size(), 4u);
  // Members left out take their empty values: 0 for the creation time, nothing for the optional
  // ones and false for the mark.
  EXPECT_EQ(list->devices[0], (DeviceInfoV2{"a", "A", "linux", 0, {}, {}, false, {}}));
  EXPECT_EQ(list->devices[1], (DeviceInfoV2{"b", "B", "mac", 3, 4, {}, true, cert()}));

  // Revoked devices are dropped; `current` is this device by exact id, not
  // the server's mark.
  const auto views = devices_to_views(list->devices, "d");
  ASSERT_EQ(views.size(), 3u);
  // Device "b" arrived marked as current by the server, yet its view says false. The order of the
  // list is kept, and neither the certificate nor the revocation time reaches the view.
  EXPECT_EQ(json::to_text(to_value(views)),
            R"([{"id":"a","name":"A","platform":"linux","createdAt":0,"lastSeenAt":null,"current":false},)"
            R"({"id":"b","name":"B","platform":"mac","createdAt":3,"lastSeenAt":4,"current":false},)"
            R"({"id":"D","name":"D2","platform":"linux","createdAt":1,"lastSeenAt":null,"current":false}])");
  EXPECT_TRUE(devices_to_views(list->devices, "a")[0].current);
  // Looks at the first view, "a", while this device is "b": the mark must not simply fall on the
  // first entry.
  EXPECT_FALSE(devices_to_views(list->devices, "b")[0].current);

  auto empty = read<DeviceListResponseV2>(std::string_view(R"({"devices":[]})"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->devices.empty());

  // A member with a default may be missing but not null: createdAt and current are refused as
  // null, although the list above leaves them out. In the nested array the length counted is that
  // of the inner one, which has 2 of 8 elements.
  const FaultCase cases[] = {
      {R"({})", "missing field `devices` at line 1 column 2"},
      {R"({"devices":null})", "invalid type: null, expected a sequence at line 1 column 15"},
      {R"([])", "invalid length 0, expected struct DeviceListResponseV2 with 1 element at line 1 column 2"},
      {R"({"devices":[["a","A"]]})", "invalid length 2, expected struct DeviceInfoV2 with 8 elements at line 1 column 21"},
      {R"({"devices":[{"id":"a","name":"A","platform":"p","createdAt":null}]})",
       "invalid type: null, expected i64 at line 1 column 64"},
      {R"({"devices":[{"id":"a","name":"A","platform":"p","current":null}]})",
       "invalid type: null, expected a boolean at line 1 column 62"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault_of<DeviceListResponseV2>(c.text), c.fault) << c.text;

  EXPECT_EQ(transport::json_body(DeviceUpdateRequest{"New", cert()}), std::string(R"({"name":"New","cert":)") + kCert + "}");
}

TEST(RecoveryRecords, BlobsDefaultTheirVersion) {
  const char* written = R"({"version":2,"salt":"c2FsdA==","memoryKiB":4096,"iterations":3,"parallelism":1,)"
                        R"("nonce":"bm9uY2U=","wrappedKey":"d3JhcA=="})";
  expect_round_trip<RecoveryBlob>(written, written);
  // A blob without a version must read as version 1, or the older ones could not be told from the
  // current format.
  auto old = read<RecoveryBlob>(std::string_view(
      R"({"salt":"s","memoryKiB":65536,"iterations":3,"parallelism":1,"nonce":"n","wrappedKey":"w"})"));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->version, 1);

  // The empty array is reported with length 1, not 0: the version at position 0 falls back to its
  // default, so the salt at position 1 is the first member found lacking. An explicit null does
  // not trigger that default.
  const FaultCase blobs[] = {
      {R"({"version":null,"salt":"s","memoryKiB":1,"iterations":3,"parallelism":1,"nonce":"n","wrappedKey":"w"})",
       "invalid type: null, expected i64 at line 1 column 15"},
      {R"({"version":2,"version":2,"salt":"s","memoryKiB":1,"iterations":3,"parallelism":1,"nonce":"n","wrappedKey":"w"})",
       "duplicate field `version` at line 1 column 22"},
      {R"([])", "invalid length 1, expected struct RecoveryBlob with 7 elements at line 1 column 2"},
      {R"({"salt":"s","memoryKiB":"65536","iterations":3,"parallelism":1,"nonce":"n","wrappedKey":"w"})",
       "invalid type: string, expected i64 at line 1 column 31"},
  };
  for (const auto& c : blobs) EXPECT_EQ(fault_of<RecoveryBlob>(c.text), c.fault) << c.text;

  // Memory and iterations of 1 are accepted here because reading checks no ranges.
  const std::string blob = R"({"salt":"s","memoryKiB":1,"iterations":1,"parallelism":1,"nonce":"n","wrappedKey":"w"})";
  // Both elements are built as std::string, which the list needs to have a single element type.
  for (const std::string& text : {R"({"recovery":)" + blob + R"(,"user":)" + kKeys + "}",
                                  R"({"recovery":)" + blob + R"(,"user":)" + kKeys + R"(,"legacyVaultId":null})"}) {
    auto r = read<RecoveryFetchResponse>(std::string_view(text));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_FALSE(r->legacy_vault_id);
    EXPECT_EQ(r->user, (UserKeysDto{"u1", "cw==", "Yg==", "cw=="}));
  }
  // The blob is 86 characters long and follows the 12 of {"recovery": so the closing brace, where
  // the missing user is noticed, is column 99.
  EXPECT_EQ(fault_of<RecoveryFetchResponse>(R"({"recovery":)" + blob + "}"),
            "missing field `user` at line 1 column 99");
}

TEST(UserRecords, KeysAndLookupsRead) {
  // Blanks around the whole value are allowed, and they are gone from the written text.
  expect_round_trip<UserKeysDto>(R"( ["u1","cw==","Yg==","cw=="] )", kKeys);
  const char* claim = R"({"name":"ana","userId":"u1","t":5,"sig":"c2ln"})";
  // The first text has a member this record does not know, "id", which is skipped. The others give
  // a null username and an array that ends after the three required keys.
  for (const std::string& text : {std::string(R"({"signPub":"s","boxPub":"b","selfSig":"x","id":"ignored"})"),
                                 std::string(R"({"signPub":"s","boxPub":"b","selfSig":"x","username":null})"),
                                 std::string(R"(["s","b","x"])")}) {
    auto r = read<UserKeysResponse>(std::string_view(text));
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, (UserKeysResponse{"s", "b", "x", {}, {}})) << text;
  }
  // Nests a certificate and a user name claim inside the keys, so three more records are read
  // through one call.
  auto lookup = read<UserLookupResponse>(std::string_view(
      std::string(R"({"userId":"u1","keys":{"signPub":"s","boxPub":"b","selfSig":"x","devices":[)") + kCert +
      R"(],"username":)" + claim + "}}"));
  ASSERT_TRUE(lookup) << lookup.error().message;
  EXPECT_EQ(lookup->keys.devices, std::vector<DeviceCertDto>{cert()});
  EXPECT_EQ(lookup->keys.username, (UsernameClaimDto{"ana", "u1", 5, "c2ln"}));
  // The published keys do not carry the user's id, so it has to be handed in beside them.
  EXPECT_EQ(user_keys_of("u1", lookup->keys), (UserKeysDto{"u1", "s", "b", "x"}));

  // The list of devices may be missing but not null, unlike the username, for which null means
  // none. The last case shows that a fault deep inside a nested record still gets its column in
  // the whole text.
  const FaultCase keys[] = {
      {R"({"signPub":"s","boxPub":"b","selfSig":"x","devices":null})",
       "invalid type: null, expected a sequence at line 1 column 56"},
      {R"(["s","b"])", "invalid length 2, expected struct UserKeysResponse with 5 elements at line 1 column 9"},
      {R"({"signPub":"s","boxPub":"b","selfSig":"x","username":{"name":"a","userId":"u","t":"5","sig":""}})",
       "invalid type: string, expected i64 at line 1 column 85"},
  };
  for (const auto& c : keys) EXPECT_EQ(fault_of<UserKeysResponse>(c.text), c.fault) << c.text;
  EXPECT_EQ(fault_of<UserLookupResponse>(R"({"userId":"u","keys":null})"),
            "invalid type: null, expected struct UserKeysResponse at line 1 column 25");
  // The value is complete at column 35; the reader goes on past the blank and refuses the first
  // character of what follows, at column 37.
  EXPECT_EQ(fault_of<UserLookupResponse>(R"({"userId":"u","keys":["s","b","x"]} {})"),
            "trailing characters at line 1 column 37");
  EXPECT_EQ(fault_of<UserKeysDto>(R"(["u1","s","b"])"),
            "invalid length 3, expected struct UserKeysDto with 4 elements at line 1 column 14");
}

TEST(UserRecords, PersonViewsWriteEveryKey) {
  // An unset colour and user name are written as null, but an empty name stays an empty text, so a
  // reader can rely on the key and its type.
  EXPECT_EQ(json::to_text(to_value(PersonView{"u1", "", {}, TrustState::changed, false, {}})),
            R"({"userId":"u1","name":"","color":null,"trust":"changed","me":false,"username":null})");
  EXPECT_EQ(json::to_text(to_value(PersonView{"u2", "Ana", "#fff", TrustState::verified, true, "ana"})),
            R"({"userId":"u2","name":"Ana","color":"#fff","trust":"verified","me":true,"username":"ana"})");
}

TEST(UserNameRecords, ClaimsAnswersAndTheOwnState) {
  const UsernameClaimDto claim{"ana", "u1", 5, "c2ln"};
  // The claim is wrapped under its own key, not spread into the body.
  EXPECT_EQ(transport::json_body(UsernameClaimRequest{claim}),
            R"({"claim":{"name":"ana","userId":"u1","t":5,"sig":"c2ln"}})");
  // No claim at all is a valid answer, whether given as null, by a missing member or by an empty
  // array.
  for (const char* text : {R"({"claim":null})", "{}", "[]"}) {
    auto r = read<UsernameResponse>(std::string_view(text));
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, UsernameResponse{}) << text;
  }
  // The unknown member "x" sits inside the nested claim, so skipping must work below the top level
  // too.
  auto r = read<UsernameResponse>(
      std::string_view(R"({"claim":{"name":"ana","userId":"u1","t":5,"sig":"c2ln","x":1},"nextChangeAt":9})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (UsernameResponse{claim, 9}));

  // A nested claim is held to its own rules: its array needs all 4 elements, a repeated name is
  // refused, and the time must be an i64 number. An outer member that may be null does not soften
  // them.
  const FaultCase claims[] = {
      {R"({"claim":{"name":"a","userId":"u","t":"5","sig":""}})", "invalid type: string, expected i64 at line 1 column 41"},
      {R"({"claim":{"name":"a","name":"a","userId":"u","t":5,"sig":""}})", "duplicate field `name` at line 1 column 27"},
      {R"({"claim":["a","u",5]})", "invalid length 3, expected struct UsernameClaimDto with 4 elements at line 1 column 20"},
      {R"({"claim":{"name":"a","userId":"u","t":9223372036854775808,"sig":""}})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 57"},
      {R"(5)", "invalid type: integer `5`, expected struct UsernameResponse at line 1 column 1"},
  };
  for (const auto& c : claims) EXPECT_EQ(fault_of<UsernameResponse>(c.text), c.fault) << c.text;

  // The own state: every member may be missing; none is written as null.
  for (const char* text : {"{}", "[]", R"({"username":null})"}) {
    // The expected text shows the defaults: supported is true when nothing is said, and an unset
    // name and time come out as null.
    const Mine m = expect_round_trip<Mine>(text, R"({"username":null,"nextChangeAt":null,"supported":true})");
    EXPECT_EQ(m, Mine{}) << text;
  }
  expect_round_trip<Mine>(R"(["ana",7,false])", R"({"username":"ana","nextChangeAt":7,"supported":false})");
  // As with other defaulted members, leaving it out gives true, but null is an error.
  EXPECT_EQ(fault_of<Mine>(R"({"supported":null})"), "invalid type: null, expected a boolean at line 1 column 17");
  EXPECT_EQ(fault_of<Mine>(R"("ana")"), "invalid type: string, expected struct Mine at line 1 column 5");
}

TEST(ServerRecords, EveryMemberMayBeMissing) {
  auto minimal = read<ServerInfoV2>(std::string_view(R"({"protocols":[2]})"));
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->protocols, std::vector<std::int64_t>{2});
  // The server said nothing about user names, and server_view turns that into false; the summary
  // has no third state. The address keeps its null.
  EXPECT_EQ(json::to_text(to_value(server_view(*minimal, false))),
            R"({"publicUrl":null,"registration":"","teams":false,"usernames":false,"serverVersion":""})");
  // For these three members null and absence are the same, so all the texts must equal a default
  // record.
  for (const char* text : {"{}", "[]", R"({"publicUrl":null,"certSha256":null,"usernames":null})"}) {
    auto r = read<ServerInfoV2>(std::string_view(text));
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, ServerInfoV2{}) << text;
  }
  // Sets every known member and adds "future", which must be skipped so that a newer server can
  // still be read.
  auto full = read<ServerInfoV2>(std::string_view(
      R"({"protocols":[1,2],"name":"S","serverVersion":"1.2","maxObjectBytes":1,"maxBlobChunkBytes":2,)"
      R"("maxPageLimit":3,"registrationOpen":true,"urls":["https://a/"],"minClient":{"linux":"1.0"},)"
      R"("publicUrl":"https://p","registration":"invite","maxChangeBytes":4,"maxSnapshotBytes":5,)"
      R"("certSha256":"ab","usernames":true,"future":{}})"));
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->min_client.at("linux"), "1.0");
  // The teams flag follows the argument, not the server's record, so it is true here and false in
  // the minimal case above.
  EXPECT_EQ(json::to_text(to_value(server_view(*full, true))),
            R"({"publicUrl":"https://p","registration":"invite","teams":true,"usernames":true,"serverVersion":"1.2"})");
  // An array may stop early because each member has a fallback: the first element is the protocol
  // list, the second the name.
  auto array = read<ServerInfoV2>(std::string_view(R"([[2],"S"])"));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->name, "S");

  // Faults inside a list or map name the type expected of the element: "2" in the protocols is a
  // string, not an i64. In the last case the array form puts 1 where the protocol list belongs.
  const FaultCase cases[] = {
      {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"minClient":{"linux":1}})", "invalid type: integer `1`, expected a string at line 1 column 23"},
      {R"({"protocols":["2"]})", "invalid type: string, expected i64 at line 1 column 17"},
      {R"({"usernames":"yes"})", "invalid type: string, expected a boolean at line 1 column 18"},
      {R"({"protocols":[2]} [1])", "trailing characters at line 1 column 19"},
      {R"([1])", "invalid type: integer `1`, expected a sequence at line 1 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault_of<ServerInfoV2>(c.text), c.fault) << c.text;
}

TEST(AvatarRecord, StoredStateReadsWritesAndFallsBack) {
  // This table borrows FaultCase for pairs of input and expected written text; its second member
  // is no fault here.
  const FaultCase reads[] = {
      {R"({"at":5})", R"({"h":null,"at":5,"pending":false})"},
      {R"({"h":null,"at":5,"pending":true})", R"({"h":null,"at":5,"pending":true})"},
      {R"([null,7])", R"({"h":null,"at":7,"pending":false})"},
      {R"(["ab",7,true])", R"({"h":"ab","at":7,"pending":true})"},
  };
  for (const auto& c : reads) expect_round_trip<MyAvatar>(c.text, c.fault);

  // The time is required in both forms. An empty array already stops at position 0, although the
  // object form may leave "h" out.
  const FaultCase faults[] = {
      {R"([null])", "invalid length 1, expected struct MyAvatar with 3 elements at line 1 column 6"},
      {R"([])", "invalid length 0, expected struct MyAvatar with 3 elements at line 1 column 2"},
      {R"({"h":"ab","pending":true})", "missing field `at` at line 1 column 25"},
      {R"({"at":1}x)", "trailing characters at line 1 column 9"},
  };
  for (const auto& c : faults) {
    EXPECT_EQ(fault_of<MyAvatar>(c.text), c.fault) << c.text;
    // The same texts that the reader refuses must give the default state here, so a damaged stored
    // value costs the saved state and raises no error.
    EXPECT_EQ(my_avatar_or_default(c.text), MyAvatar{}) << c.text;
  }
  // A readable text must come through unchanged, which shows that the fallback is not taken every
  // time.
  EXPECT_EQ(my_avatar_or_default(R"({"h":"ab","at":3})"), (MyAvatar{"ab", 3, false}));
}

}  // namespace account_records_test
}  // namespace plumwick::proto
