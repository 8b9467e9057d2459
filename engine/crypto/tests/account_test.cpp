/*
 * Checks the account layer's user keys, device certificates and the signed texts of invites and
 * roster entries. Literal expected values stand where the bytes must be exact, and
 * sign-then-verify round trips where keys are random. The fixed account comes from keys(), derived
 * anew from the same secret and id, so tests share an identity but no state. The tamper cases copy
 * a good record, change one field and expect the verifier to refuse it.
 */
#include "engine/crypto/account.h"

#include <gtest/gtest.h>

#include "common/panic.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/tests/hex.h"

namespace plumwick::crypto {
namespace account_test {

const std::string kUser = "7c0b5e5c-1d3a-4f6e-9b2a-0c1d2e3f4a5b";

// The bytes 0 to 31, the full 256 bits that derive_user_keys demands. The literals in
// DerivationIsFixedByTheSecret depend on exactly these bytes, so changing one means computing them
// again.
Bytes ars_bytes() {
  Bytes b(32);
  for (int i = 0; i < 32; ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

UserKeys keys() { return *account::derive_user_keys(ars_bytes(), kUser); }

// Values computed independently from the derivation rules (HKDF labels, the
// KEM's DeriveKeyPair for the box key).
TEST(UserKeys, DerivationIsFixedByTheSecret) {
  UserKeysDto dto = account::sign_user_keys(keys());
  EXPECT_EQ(dto.id, kUser);
  EXPECT_EQ(dto.sign_pub, "PLBtnXt8QmBdYrca96U7SSEz0vQ0AFT2wxu2Gr1fPhY=");
  EXPECT_EQ(dto.box_pub, "apW26x2LDqCrung8Px4rQv+X2E8dsRYfnBC/iew3/HU=");
  // The signature can be a literal because Ed25519 signing is deterministic: the same key and text
  // give the same 64 bytes.
  EXPECT_EQ(dto.self_sig,
            "4z6Wc9XmpJFAiiOVZnKcaVolep2o/Sfuoanrji52Sq6yTyNY35N6NgE5Pjx35LA9/2iAKOqnXnM7qn5DReu2Dw==");
  EXPECT_TRUE(account::verify_user_keys(dto));

  // Another user id: the same public keys, another self-signature.
  UserKeysDto other = account::sign_user_keys(*account::derive_user_keys(ars_bytes(), "other"));
  // The id takes no part in deriving the keys, yet it is covered by the self-signature. That is
  // what ties a pair of public keys to one account.
  EXPECT_EQ(other.sign_pub, dto.sign_pub);
  EXPECT_EQ(other.box_pub, dto.box_pub);
  EXPECT_NE(other.self_sig, dto.self_sig);

  // One byte short of the required 32; the answer is an error value, not a panic.
  auto bad = account::derive_user_keys(Bytes(31, 0), kUser);
  EXPECT_EQ(bad.error(), (CryptoError{CryptoErrorKind::Invalid, "ARS must be 256 bits"}));
}

TEST(UserKeys, TamperedRecordsDoNotVerify) {
  UserKeysDto dto = account::sign_user_keys(keys());
  UserKeysDto swapped_box = dto;
  // The replacement is a well-formed X25519 key, so only the self-signature can give the swap
  // away.
  swapped_box.box_pub = b64_std(x25519_public(random_secret<32>()));
  EXPECT_FALSE(account::verify_user_keys(swapped_box));
  UserKeysDto short_sign = dto;
  // Valid base64 of 31 bytes: a key of the wrong length has to end in false like a bad signature
  // does.
  short_sign.sign_pub = b64_std(Bytes(31, 1));
  EXPECT_FALSE(account::verify_user_keys(short_sign));
  UserKeysDto other_id = dto;
  other_id.id = "someone-else";
  EXPECT_FALSE(account::verify_user_keys(other_id));
}

TEST(UserKeys, NewAccountsAreRandomAndPrintNoSecret) {
  UserKeys a = account::new_account_root();
  UserKeys b = account::new_account_root();
  EXPECT_NE(a.user_id, b.user_id);
  EXPECT_FALSE(a.ars == b.ars);
  EXPECT_EQ(a.user_id.size(), 36u);
  // In a textual UUID the version digit follows 8 + 1 + 4 + 1 = 14 characters, hence index 14; '4'
  // marks a random one.
  EXPECT_EQ(a.user_id[14], '4');
  // GoogleTest prints values in failure messages, so a printer that showed the ARS would put it
  // into test logs.
  std::string shown = ::testing::PrintToString(a);
  EXPECT_EQ(shown, "UserKeys(" + a.user_id + ", " + a.sign.public_b64() + ")");
  EXPECT_EQ(shown.find(b64_std(a.ars.bytes())), std::string::npos);
}

TEST(DeviceCert, TextSignatureAndChecks) {
  UserKeys k = keys();
  SigningKey device = new_sign_keypair();
  // The name holds quotes and a non-ASCII letter, so the text below shows both what is escaped and
  // what passes through unchanged.
  DeviceCertDto cert =
      account::sign_device_cert(k, "d-1", device.public_key(), "Ana's \"PC\" ñ", "linux", 1700);
  EXPECT_EQ(cert.u, kUser);
  EXPECT_EQ(device_cert_text(cert), "plumwick/v2/cert|{\"u\":\"" + kUser +
                                        "\",\"d\":\"d-1\",\"sp\":\"" + device.public_b64() +
                                        "\",\"n\":\"Ana's \\\"PC\\\" ñ\",\"p\":\"linux\",\"t\":1700}");
  const std::string pub = k.sign.public_b64();
  // The expected device and user are optional: left out or nullopt, only the certificate itself is
  // checked against the key.
  EXPECT_TRUE(account::verify_device_cert(cert, pub));
  EXPECT_TRUE(account::verify_device_cert(cert, pub, "d-1", kUser));
  // Device ids compare exactly, so "D-1" is not "d-1" even though the signature is good.
  EXPECT_FALSE(account::verify_device_cert(cert, pub, "D-1"));
  EXPECT_FALSE(account::verify_device_cert(cert, pub, std::nullopt, "other"));
  EXPECT_FALSE(account::verify_device_cert(cert, new_sign_keypair().public_b64()));

  DeviceCertDto renamed = cert;
  renamed.n = "Ana's PC";
  EXPECT_FALSE(account::verify_device_cert(renamed, pub));
  DeviceCertDto bad_sp = cert;
  bad_sp.sp = b64_std(Bytes(33, 1));
  EXPECT_FALSE(account::verify_device_cert(bad_sp, pub));
  DeviceCertDto negative_time = cert;
  // Only the text is looked at here: a negative time is written with its sign, with no clamping.
  negative_time.t = -1;
  EXPECT_NE(device_cert_text(negative_time).find("\"t\":-1}"), std::string::npos);
}

TEST(DeviceCert, SeedCheckAndRecertification) {
  UserKeys k = keys();
  SigningKey device = new_sign_keypair();
  DeviceCertDto cert = account::sign_device_cert(k, "d-1", device.public_key(), "pc", "linux", 1);

  auto checked = account::check_device_seed(device.seed().bytes(), cert);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->second.public_key(), device.public_key());
  // A seed of the right length but for another key: its public key differs from the certificate's
  // sp.
  EXPECT_EQ(account::check_device_seed(new_sign_keypair().seed().bytes(), cert).error(),
            (CryptoError{CryptoErrorKind::Invalid, "device seed does not match its certificate"}));
  // A wrong length gets its own message, distinct from that of a mismatched seed.
  EXPECT_EQ(account::check_device_seed(Bytes(16, 0), cert).error().message,
            "Ed25519 seed must be 32 bytes");

  // Credentials hold the seed in the URL-safe base64 alphabet, unlike the public keys in the
  // records, which use the standard one.
  DeviceCredentials creds{"d-1", "linux", b64_url(device.seed().bytes())};
  auto re = account::recertify_device(creds, k, "laptop", 99);
  ASSERT_TRUE(re);
  EXPECT_EQ(re->first.n, "laptop");
  EXPECT_EQ(re->first.t, 99);
  EXPECT_EQ(re->first.d, "d-1");
  // Recertifying keeps the device id and key and renews only the name and time, here from "pc" at
  // 1 to "laptop" at 99.
  EXPECT_EQ(re->first.sp, cert.sp);
  EXPECT_TRUE(account::verify_device_cert(re->first, k.sign.public_b64(), "d-1", kUser));
  EXPECT_EQ(re->second.public_key(), device.public_key());

  creds.device_seed = "not a seed";
  EXPECT_FALSE(account::recertify_device(creds, k, "laptop", 99));
}

TEST(SignedTexts, InviteRecordSigningForm) {
  // The fields are filled out of order on purpose of no output: the serialiser alone fixes the
  // order of the keys.
  InviteRecordDto r;
  r.mode = "request";
  r.sig = "S";
  r.by = "u-1";
  r.max_uses = 5;
  r.expires = 1700000000000;
  r.inv_sign_pub = "P";
  r.role = "editor";
  r.space = "s-1";
  r.invite_id = "i-1";
  const std::string base =
      "{\"inviteId\":\"i-1\",\"space\":\"s-1\",\"role\":\"editor\",\"invSignPub\":\"P\","
      "\"expires\":1700000000000,\"maxUses\":5,\"by\":\"u-1\"";
  EXPECT_EQ(invite_record_text(r), "plumwick/v2/invite-record|" + base + ",\"mode\":\"request\"}");
  // The flag decides whether sig is included; the signed text has to leave it out, since a
  // signature cannot cover itself.
  EXPECT_EQ(invite_record_signing_bytes(r, true), base + ",\"mode\":\"request\",\"sig\":\"S\"}");
  // The record's own form has sig before mode.
  EXPECT_EQ(invite_record_json(r), base + ",\"sig\":\"S\",\"mode\":\"request\"}");
  // An absent optional drops its key altogether instead of writing null, so records without a mode
  // keep the shorter text.
  r.mode.reset();
  EXPECT_EQ(invite_record_text(r), "plumwick/v2/invite-record|" + base + "}");
  r.doc = "d-9";
  EXPECT_EQ(invite_record_signing_bytes(r, false),
            "{\"inviteId\":\"i-1\",\"space\":\"s-1\",\"doc\":\"d-9\",\"role\":\"editor\","
            "\"invSignPub\":\"P\",\"expires\":1700000000000,\"maxUses\":5,\"by\":\"u-1\"}");
}

// An unsigned entry with only the required fields and a role; tests add or clear the optional
// ones.
RosterEntryDto entry_by(const std::string& author) {
  RosterEntryDto e;
  e.space = "s-1";
  e.n = 1;
  e.prev = std::string(64, '0');
  e.type = "add";
  e.target = "u-2";
  e.role = "editor";
  e.by = author;
  e.t = 5;
  e.epoch = 2;
  return e;
}

TEST(RosterEntry, SigningText) {
  RosterEntryDto e = entry_by(kUser);
  // Left without its closing brace so that each expectation can append its own tail.
  const std::string head = "{\"v\":1,\"space\":\"s-1\",\"n\":1,\"prev\":\"" + std::string(64, '0') +
                           "\",\"type\":\"add\",\"target\":\"u-2\",\"role\":\"editor\",\"by\":\"" +
                           kUser + "\",\"t\":5,\"epoch\":2";
  EXPECT_EQ(roster_entry_text(e), "plumwick/v2/roster|" + head + "}");
  // The two nullopt values are doc and mode, and neither key shows up in the nested object. The
  // nested invite does keep its own sig, apart from the entry's.
  e.invite = InviteRecordDto{"i", "s-1", std::nullopt, "editor", "P", 9, 1, "u-1", "S", std::nullopt};
  e.invite_sig = "A";
  e.profile = "X";
  e.sig = "Z";
  EXPECT_EQ(roster_entry_signing_bytes(e, true),
            head +
                ",\"invite\":{\"inviteId\":\"i\",\"space\":\"s-1\",\"role\":\"editor\","
                "\"invSignPub\":\"P\",\"expires\":9,\"maxUses\":1,\"by\":\"u-1\",\"sig\":\"S\"},"
                "\"inviteSig\":\"A\",\"profile\":\"X\",\"sig\":\"Z\"}");
}

// Every peer rebuilds these bytes from the parsed values: the escaping is
// fixed (quote, backslash, the five short forms, \u00XX below U+0020) and
// everything else, "/", U+007F and non-ASCII included, goes out as it is.
TEST(RosterEntry, TextsAreEscapedExactly) {
  RosterEntryDto e = entry_by(kUser);
  e.target = std::string("a\"b\\c/d\b\t\n\f\r\x01\x1f\x7f\xc3\xa9\xe2\x82\xac");
  e.t = -7;
  // Absent and empty differ: the cleared role loses its key, while the empty profile is still
  // written as "profile":"".
  e.role.reset();
  e.profile = "";
  EXPECT_EQ(roster_entry_signing_bytes(e, false),
            "{\"v\":1,\"space\":\"s-1\",\"n\":1,\"prev\":\"" + std::string(64, '0') +
                "\",\"type\":\"add\",\"target\":\"a\\\"b\\\\c/d\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xc3\xa9\xe2\x82\xac\","
                "\"by\":\"" + kUser + "\",\"t\":-7,\"epoch\":2,\"profile\":\"\"}");
}

TEST(RosterEntry, SignedByItsAuthorOnly) {
  UserKeys k = keys();
  RosterEntryDto e = entry_by(kUser);
  // The old value must not leak into the result: the text leaves sig out, and signing replaces it.
  e.sig = "stale";
  RosterEntryDto signed_entry = account::sign_roster_entry(k, e);
  EXPECT_TRUE(verify_signature(k.sign.public_b64(), roster_entry_text(signed_entry), signed_entry.sig));
  // The entry's by must be the signer's own id; a mismatch panics instead of returning an error.
  EXPECT_THROW(account::sign_roster_entry(k, entry_by("someone-else")), Panic);
}

}  // namespace account_test
}  // namespace plumwick::crypto
