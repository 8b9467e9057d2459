/*
 * Signs roster entries, invitation acceptances and username claims, then verifies them with one
 * value changed at a time. Verification answers with a plain true or false, also for a signature
 * that cannot be decoded. A roster entry and a claim are signed by a user's own key, an acceptance
 * by the invitation's key. Claims must pass a caller's name rule besides the signature.
 */
#include <gtest/gtest.h>

#include "engine/crypto/team_signatures.h"
#include "engine/crypto/tests/key_fixtures.h"

namespace plumwick::crypto {
namespace team_signatures_test {

TEST(RosterSignatures, GenesisAndLaterEntries) {
  auto owner = test::user_named("owner");
  auto other = test::user_named("other");
  auto genesis = genesis_roster_entry(owner, "space-1", 1000, 1, "sealed-profile");
  EXPECT_EQ(genesis.v, 1);
  EXPECT_EQ(genesis.n, 0);
  // No entry comes before the first one, so 64 zeros stand where a previous hash would be.
  EXPECT_EQ(genesis.prev, std::string(64, '0'));
  EXPECT_EQ(genesis.type, "genesis");
  EXPECT_EQ(genesis.role, "owner");
  EXPECT_EQ(genesis.target, "owner");
  EXPECT_EQ(genesis.by, "owner");
  EXPECT_FALSE(genesis.invite || genesis.invite_sig);
  EXPECT_TRUE(verify_roster_entry(genesis, owner.sign.public_b64()));
  EXPECT_FALSE(verify_roster_entry(genesis, other.sign.public_b64()));

  auto add = build_roster_entry(owner, 7, "ab12", "space-1", "add", "other", "editor", 2000, 1);
  // The builder takes the number of the previous entry and adds one: 7 gives 8.
  EXPECT_EQ(add.n, 8);
  EXPECT_EQ(add.by, "owner");
  EXPECT_TRUE(verify_roster_entry(add, owner.sign.public_b64()));

  // Any changed value, or another entry's signature, verifies false.
  auto changed = add;
  changed.role = "admin";
  EXPECT_FALSE(verify_roster_entry(changed, owner.sign.public_b64()));
  auto swapped = add;
  // A genuine signature by the same owner, but over other values, so it does not carry over.
  swapped.sig = genesis.sig;
  EXPECT_FALSE(verify_roster_entry(swapped, owner.sign.public_b64()));
  auto garbled = add;
  garbled.sig = "x";
  EXPECT_FALSE(verify_roster_entry(garbled, owner.sign.public_b64()));
}

TEST(InviteAcceptance, BindsUserAndKeyToTheInvitation) {
  auto joiner = test::user_named("joiner");
  auto someone = test::user_named("someone");
  auto invite = team::new_invite_keys();
  auto other_invite = team::new_invite_keys();
  InviteRecordDto record;
  record.inv_sign_pub = invite.public_b64();
  InviteRecordDto other_record;
  other_record.inv_sign_pub = other_invite.public_b64();

  // The invitation's key signs the joiner's id and public key. The checks below change the id, the
  // key and the invitation in turn, so an acceptance cannot be reused for another person or
  // invitation.
  auto sig = sign_invite_accept(invite, joiner);
  EXPECT_EQ(invite_accept_text("joiner", joiner.sign.public_b64()),
            "plumwick/v2/invite-accept|joiner|" + joiner.sign.public_b64());
  EXPECT_TRUE(verify_invite_accept(record, "joiner", joiner.sign.public_b64(), sig));
  EXPECT_FALSE(verify_invite_accept(record, "someone", joiner.sign.public_b64(), sig));
  EXPECT_FALSE(verify_invite_accept(record, "joiner", someone.sign.public_b64(), sig));
  EXPECT_FALSE(verify_invite_accept(other_record, "joiner", joiner.sign.public_b64(), sig));
}

TEST(UsernameClaims, SignAndVerify) {
  auto ana = test::user_named("ana-id");
  UsernameRule valid = [](std::string_view name) { return name != "admin" && !name.empty(); };
  // White space at both ends and every leading "@" go, and letters turn to lower case.
  EXPECT_EQ(username::normalize("  @@Ana_B \n"), "ana_b");

  // The name is normalised before it is signed, so the claim carries "ana" and the signature
  // covers that form.
  auto claim = sign_username_claim(ana, " @Ana ", 0);
  EXPECT_EQ(claim.name, "ana");
  EXPECT_EQ(claim.user_id, "ana-id");
  EXPECT_TRUE(verify_username_claim(claim, "ana-id", ana.sign.public_b64(), valid));
  EXPECT_FALSE(verify_username_claim(claim, "other-id", ana.sign.public_b64(), valid));
  EXPECT_FALSE(verify_username_claim(claim, "ana-id", test::user_named("x").sign.public_b64(),
                                     valid));
  // Not repaired: a claim whose name is not in normalised form is refused.
  for (const char* name : {"Ana", "@ana", " ana"}) {
    auto edited = claim;
    edited.name = name;
    // Normalising the name first would give "ana" again and let the signature match; the verifier
    // must compare the name as it stands.
    EXPECT_FALSE(verify_username_claim(edited, "ana-id", ana.sign.public_b64(), valid)) << name;
  }
  // The time is part of the signed text, so a claim cannot be given a later date.
  auto later = claim;
  later.t = 1;
  EXPECT_FALSE(verify_username_claim(later, "ana-id", ana.sign.public_b64(), valid));
  // A refused name fails even with a genuine signature.
  auto reserved = sign_username_claim(ana, "admin", 5);
  EXPECT_FALSE(verify_username_claim(reserved, "ana-id", ana.sign.public_b64(), valid));
  // Without a rule no name is accepted, so a forgotten one refuses claims and does not wave them
  // through.
  EXPECT_FALSE(verify_username_claim(claim, "ana-id", ana.sign.public_b64(), nullptr));
}

}  // namespace team_signatures_test
}  // namespace plumwick::crypto
