/*
 * Follows an invitation from its secret to the signed record and the sealed package. One 32-byte
 * secret gives three separate keys: for authentication, for sealing the package and for signing.
 * The package is JSON with a fixed member order, and the reader's strictness is tested on plain
 * text first and then behind the encryption. The signing test uses the inviter's own user key, so
 * it shows which key vouches for the record and which one opens the package.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "engine/crypto/invites.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/tests/key_fixtures.h"

namespace plumwick::crypto {
namespace invites_test {

CryptoError auth(std::string m) { return {CryptoErrorKind::Auth, std::move(m)}; }

TEST(InviteKeys, DerivedFromTheSecret) {
  Bytes secret(32, 0x42);
  auto a = *team::derive_invite_keys(secret);
  auto b = *team::derive_invite_keys(secret);
  EXPECT_EQ(a.public_b64(), b.public_b64());
  EXPECT_EQ(a.auth, b.auth);
  EXPECT_EQ(a.key, b.key);
  // Each key comes from the same secret under its own HKDF label. Changing a label would change
  // the keys derived from secrets that already exist.
  EXPECT_EQ(a.auth, hkdf_key(secret, "plumwick/v2/invite/auth"));
  EXPECT_EQ(a.key, hkdf_key(secret, "plumwick/v2/invite/key"));
  EXPECT_EQ(a.public_b64(),
            user_sign_keypair(hkdf_key(secret, "plumwick/v2/invite/sign").bytes())->public_b64());

  auto fresh1 = team::new_invite_keys();
  auto fresh2 = team::new_invite_keys();
  EXPECT_FALSE(fresh1.secret == fresh2.secret);
  EXPECT_NE(fresh1.public_b64(), fresh2.public_b64());
  EXPECT_FALSE(fresh1.auth == fresh2.auth);
  EXPECT_FALSE(fresh1.key == fresh2.key);

  // One byte short and one byte long: the secret is neither padded nor cut to fit.
  for (std::size_t n : {31u, 33u})
    EXPECT_EQ(team::derive_invite_keys(Bytes(n, 1)).error(),
              (CryptoError{CryptoErrorKind::Invalid, "invite secret must be 256 bits"}));

  // The printed form shows the public key and nothing of the secret keys.
  std::ostringstream os;
  os << a;
  EXPECT_EQ(os.str(), "InviteKeys{" + a.public_b64() + "}");
}

TEST(InvitePackage, WrittenInFixedOrderWithoutNulls) {
  EXPECT_EQ(invite_package_json({}), "{}");
  InvitePackage two;
  // "by" is set before "space", yet is written after it: the order belongs to the format, not to
  // the assignments.
  two.by = "u1";
  two.space = "s1";
  EXPECT_EQ(invite_package_json(two), R"({"space":"s1","by":"u1"})");

  // Fills all eleven members by position, so the text below fixes the place and name of each one.
  InvitePackage full{"s1", 3, "c2s=", std::vector<ChainLinkDto>{{3, "w3"}, {2, "w2"}},
                     std::vector<InviteDocKey>{{"d1", 1, "ZGs="}}, "u1", "pub", "Ana", "Team",
                     "🚀", "ana"};
  std::string text = invite_package_json(full);
  EXPECT_EQ(text,
            R"({"space":"s1","epoch":3,"sk":"c2s=","chain":[{"epoch":3,"wrappedPrev":"w3"},)"
            R"({"epoch":2,"wrappedPrev":"w2"}],"docs":[{"id":"d1","v":1,"dk":"ZGs="}],)"
            R"("by":"u1","bySignPub":"pub","byName":"Ana","title":"Team","icon":"🚀",)"
            R"("byUsername":"ana"})");
  // Reading and writing again gives the same text.
  auto back = parse_invite_package(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, full);
  EXPECT_EQ(invite_package_json(*back), text);
}

TEST(InvitePackage, Reading) {
  // Unknown members are ignored and null is accepted, but a repeated member is refused, also
  // inside a "docs" entry. An array passes when its values fit the first members in order: "s", 2
  // and "k" match the types of space, epoch and sk. The long array has twelve values for eleven
  // members.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"space":"s","other":{"x":1}})", true},
      {R"({"space":null})", true},
      {R"(["s",2,"k"])", true},
      {R"( {} )", true},
      {R"({"sk":"a","sk":"b"})", false},
      {R"({"epoch":"3"})", false},
      {R"({"epoch":1.5})", false},
      {R"({"chain":[{"epoch":1}]})", false},
      {R"({"docs":[{"id":"d","v":1,"dk":"x","id":"e"}]})", false},
      {R"({"docs":{}})", false},
      {R"({} x)", false},
      {R"([1,2,3,4,5,6,7,8,9,10,11,12])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_invite_package(c.text).has_value(), c.ok) << c.text;
}

TEST(Invites, SignAndSeal) {
  auto inviter = test::user_named("alice");
  InvitePackage package;
  package.space = "space-1";
  package.by = "alice";
  package.by_sign_pub = inviter.sign.public_b64();
  auto keys = team::new_invite_keys();
  // Taken before the keys are moved into sign_invite, which hands them back as the second part of
  // its result.
  std::string expected_pub = keys.public_b64();
  auto [request, kept] = sign_invite(inviter, "inv-1", "space-1", std::nullopt, "editor",
                                     1'700'000'000'000, 5, package, std::move(keys));
  const auto& record = request.record;
  EXPECT_EQ(record.invite_id, "inv-1");
  EXPECT_EQ(record.inv_sign_pub, expected_pub);
  EXPECT_EQ(record.by, "alice");
  // A space invitation without a mode leaves both fields absent.
  EXPECT_FALSE(record.doc || record.mode);
  EXPECT_FALSE(request.docs);
  // Signed by the inviter's user key, not by the invitation key.
  EXPECT_TRUE(verify_invite_record(record, inviter.sign.public_b64()));
  EXPECT_FALSE(verify_invite_record(record, kept.public_b64()));
  // The signature covers the use limit: raising it from 5 to 6 breaks verification.
  auto changed = record;
  changed.max_uses = 6;
  EXPECT_FALSE(verify_invite_record(changed, inviter.sign.public_b64()));
  // A public key that cannot be read makes verification fail in the ordinary way.
  EXPECT_FALSE(verify_invite_record(record, "not a key"));

  // The hash of the raw 32 bytes, not of their text.
  EXPECT_EQ(request.auth_hash, sha256_hex(kept.auth.bytes()));
  // Hashing the base64 text would give another value, and a side that hashed the text would not
  // match one that hashed the bytes.
  EXPECT_NE(request.auth_hash, sha256_hex(as_bytes(kept.auth_b64())));
  EXPECT_EQ(request.auth_hash.size(), 64u);

  auto opened = open_invite_package(kept, "inv-1", request.package_enc);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, package);
  // The invitation id is part of the associated data, so the right key under another id does not
  // open the package.
  EXPECT_EQ(open_invite_package(kept, "inv-2", request.package_enc).error(),
            auth("authentication failed"));
  auto padded = "\n  " + request.package_enc + " \t";
  EXPECT_TRUE(open_invite_package(kept, "inv-1", padded));

  // A page invitation with a mode carries both in the signed text.
  auto [page, page_keys] = sign_invite(inviter, "inv-3", "space-1", "page-9", "viewer", 1, 1, {},
                                       team::new_invite_keys(), "link");
  EXPECT_EQ(page.record.doc, "page-9");
  EXPECT_EQ(page.record.mode, "link");
  EXPECT_TRUE(verify_invite_record(page.record, inviter.sign.public_b64()));
  // Dropping the mode must break the signature; otherwise a record could lose its mode unnoticed.
  auto no_mode = page.record;
  no_mode.mode.reset();
  EXPECT_FALSE(verify_invite_record(no_mode, inviter.sign.public_b64()));
}

TEST(Invites, PackageOpenFaults) {
  auto keys = team::new_invite_keys();
  auto aad = label_text("plumwick/v2/invite", {"inv-1"});
  // Seals any text under the real key and label, so that reader faults can be reached behind a
  // valid tag.
  auto seal = [&](std::string_view plain) {
    return b64_std(seal_random_nonce(keys.key.bytes(), as_bytes(aad), as_bytes(plain)));
  };
  std::string good = build_invite_package(keys, "inv-1", {});
  // The key is new on each run, so the text may contain neither "+" nor "/". The copy is then
  // equal to the original, and the check after the table is skipped; the fixed url-safe row in the
  // table covers that rule on each run.
  std::string url_safe = good;
  for (auto& c : url_safe)
    if (c == '+' || c == '/') c = c == '+' ? '-' : '_';
  // 28 bytes are a 12-byte nonce and a 16-byte tag around an empty plaintext: long enough to be
  // tried, so the failure moves from the length check to the tag.
  struct Case {
    const char* name;
    std::string text;
    std::optional<CryptoError> error;  // none: kind Auth with the reader's message
  } cases[] = {
      {"not base64", "%%%", auth("bad encoding")},
      {"url-safe alphabet", "AAAA-_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", auth("bad encoding")},
      {"27 bytes", b64_std(Bytes(27, 0)), auth("sealed data too short")},
      {"28 bytes reach the tag", b64_std(Bytes(28, 0)), auth("authentication failed")},
      {"duplicate member", seal(R"({"sk":"a","sk":"b"})"), std::nullopt},
      {"not json", seal("{"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = open_invite_package(keys, "inv-1", c.text);
    ASSERT_FALSE(r) << c.name;
    if (c.error) {
      EXPECT_EQ(r.error(), *c.error) << c.name;
    } else {
      // The message here comes from the JSON reader, so only the kind is fixed.
      EXPECT_EQ(r.error().kind, CryptoErrorKind::Auth) << c.name;
    }
  }
  if (url_safe != good) {
    EXPECT_EQ(open_invite_package(keys, "inv-1", url_safe).error(), auth("bad encoding"));
  }
  // A member this reader does not know does not stop a sealed package from opening.
  EXPECT_TRUE(open_invite_package(keys, "inv-1", seal(R"({"space":"s","future":true})")));
}

}  // namespace invites_test
}  // namespace plumwick::crypto
