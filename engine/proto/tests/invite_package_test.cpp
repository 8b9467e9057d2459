#include "engine/proto/invite_package.h"

#include <gtest/gtest.h>

#include <map>

#include "engine/crypto/primitives.h"
#include "engine/crypto/tests/key_fixtures.h"

namespace plumwick::proto {
namespace invite_package_test {

class MapKv : public crypto::RepoKv {
 public:
  std::optional<std::string> kv_get(std::string_view key) override {
    auto it = values.find(std::string(key));
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  Result<void> kv_put(std::string_view key, std::string_view value) override {
    values[std::string(key)] = value;
    return {};
  }
  std::map<std::string, std::string> values;
};

class InvitePackageCheck : public ::testing::Test {
 protected:
  // An invitation from alice to space-1 with `package`, as the server hands it back.
  InviteFetchResponse fetched(const crypto::InvitePackage& package, const crypto::UserKeys& signer) {
    auto [request, kept] = crypto::sign_invite(signer, "inv-1", "space-1", std::nullopt, "editor", 1'700'000'000'000, 5,
                                               package, *crypto::team::derive_invite_keys(secret));
    InviteFetchResponse f;
    f.record = request.record;
    f.package_enc = request.package_enc;
    return f;
  }
  crypto::InvitePackage package() {
    crypto::InvitePackage p;
    p.space = "space-1";
    p.by = "alice";
    p.by_sign_pub = alice.sign.public_b64();
    p.sk = "key";
    return p;
  }
  std::string check(const InviteFetchResponse& f, const crypto::TeamContext* account = nullptr, bool own = false) {
    auto r = open_invite(keys, "inv-1", f, account, own);
    return r ? "ok " + r->inviter_key : r.error().display();
  }

  crypto::Bytes secret = crypto::Bytes(32, 0x42);
  crypto::InviteKeys keys = *crypto::team::derive_invite_keys(secret);
  crypto::UserKeys alice = crypto::test::user_named("alice");
  crypto::UserKeys mallory = crypto::test::user_named("mallory");
  MapKv kv;
};

TEST_F(InvitePackageCheck, EachStepRefusesInOrder) {
  const std::string alice_key = "ok " + alice.sign.public_b64();
  EXPECT_EQ(check(fetched(package(), alice)), alice_key);

  // 1. The record must be the link's invitation, before the package is even opened.
  InviteFetchResponse other = fetched(package(), alice);
  other.record.invite_id = "inv-2";
  other.package_enc = "not base64!";
  EXPECT_EQ(check(other), "bad signature: invite record of another invite");

  // 2. Its signing key must be the link's.
  InviteFetchResponse foreign = fetched(package(), alice);
  foreign.record.inv_sign_pub = crypto::team::new_invite_keys().public_b64();
  EXPECT_EQ(check(foreign), "bad signature: invite record does not match the link");

  // 3. The package must open under the link's key.
  InviteFetchResponse damaged = fetched(package(), alice);
  damaged.package_enc = "AAA";
  EXPECT_EQ(check(damaged), "authentication failed: bad encoding");
  damaged.package_enc = crypto::b64_std(crypto::Bytes(27, 1));
  EXPECT_EQ(check(damaged), "authentication failed: sealed data too short");
  damaged.package_enc = crypto::b64_std(crypto::Bytes(60, 1));
  EXPECT_EQ(check(damaged).rfind("authentication failed: ", 0), 0u);

  // 4. A package naming an inviter must name the record's.
  crypto::InvitePackage by_other = package();
  by_other.by = "mallory";
  EXPECT_EQ(check(fetched(by_other, alice)), "bad signature: invite package of another inviter");

  // 5-6. Without the package's key and no trusted one, there is no key.
  crypto::InvitePackage anonymous = package();
  anonymous.by.reset();
  anonymous.by_sign_pub.reset();
  anonymous.space.reset();
  EXPECT_EQ(check(fetched(anonymous, alice)), "bad signature: unknown inviter key");

  // 7. The record must verify with the chosen key.
  InviteFetchResponse changed = fetched(package(), alice);
  changed.record.role = "admin";
  EXPECT_EQ(check(changed), "bad signature: bad invite record signature");
  crypto::InvitePackage claims_mallory = package();
  claims_mallory.by_sign_pub = mallory.sign.public_b64();
  EXPECT_EQ(check(fetched(claims_mallory, alice)), "bad signature: bad invite record signature");

  // 8. A package of another space, only once the signature verified.
  crypto::InvitePackage elsewhere = package();
  elsewhere.space = "space-2";
  EXPECT_EQ(check(fetched(elsewhere, alice)), "authentication failed: invite package of another space");
  elsewhere.by_sign_pub = mallory.sign.public_b64();
  EXPECT_EQ(check(fetched(elsewhere, alice)), "bad signature: bad invite record signature");

  // A package without inviter and space passes 4 and 8 when its key verifies.
  crypto::InvitePackage minimal;
  minimal.by_sign_pub = alice.sign.public_b64();
  EXPECT_EQ(check(fetched(minimal, alice)), alice_key);
}

TEST_F(InvitePackageCheck, TrustedKeyWinsOnTheAccountsOwnServer) {
  crypto::TeamContext account{"me", mallory.sign.public_b64(), &kv};
  kv.values["sync2.tofu.alice"] = alice.sign.public_b64();

  // The package claims mallory's key for alice; alice signed the record.
  crypto::InvitePackage claims_mallory = package();
  claims_mallory.by_sign_pub = mallory.sign.public_b64();
  const InviteFetchResponse f = fetched(claims_mallory, alice);
  EXPECT_EQ(check(f, &account, true), "ok " + alice.sign.public_b64());
  // On another server, or without an account, only the package's claim counts.
  EXPECT_EQ(check(f, &account, false), "bad signature: bad invite record signature");
  EXPECT_EQ(check(f, nullptr, true), "bad signature: bad invite record signature");

  // Someone else signing as alice, with a package claiming their own key, is
  // refused where alice's key is pinned.
  const crypto::UserKeys impostor = *crypto::account::derive_user_keys(crypto::Bytes(32, 9), "alice");
  crypto::InvitePackage forged = package();
  forged.by_sign_pub = impostor.sign.public_b64();
  const InviteFetchResponse g = fetched(forged, impostor);
  EXPECT_EQ(check(g), "ok " + impostor.sign.public_b64());
  EXPECT_EQ(check(g, &account, true), "bad signature: bad invite record signature");

  // The account's own invitations verify with its own key, package key or not.
  crypto::TeamContext self{"alice", alice.sign.public_b64(), &kv};
  kv.values.clear();
  crypto::InvitePackage keyless = package();
  keyless.by_sign_pub.reset();
  EXPECT_EQ(check(fetched(keyless, alice), &self, true), "ok " + alice.sign.public_b64());
  EXPECT_EQ(check(fetched(keyless, alice), &self, false), "bad signature: unknown inviter key");
}

}  // namespace invite_package_test
}  // namespace plumwick::proto
