// Signed grants of single documents: which count, and the local grant list
// and document-key record they are kept in.
#include <gtest/gtest.h>

#include <map>

#include "common/testing/temp_dir.h"
#include "crdt/units/ids.h"
#include "engine/crypto/invites.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/sign.h"
#include "engine/crypto/team_signatures.h"
#include "engine/crypto/tests/key_fixtures.h"
#include "engine/repo/repo.h"
#include "engine/store/shares.h"
#include "engine/sync/account/account_store.h"
#include "engine/sync/teams/grant_check.h"
#include "engine/sync/keys/grants.h"
#include "engine/sync/keys/roster_entry.h"
#include "engine/sync/teams/rotation.h"
#include "engine/sync/keys/sync_kv.h"

namespace plumwick::sync::team {
namespace grants_test {

using proto::DocShareDto;

// A space of owner "me" with an admin, an editor and a commenter; "guest"
// is no member. Document "doc" has key version 4; "page" holds "doc" and
// "sub" below it.
class Grants : public ::testing::Test {
 protected:
  // Signing keys and revocations are looked up in the fixture's maps when a check runs, so a test
  // can add a revocation after setup and the next check sees it.
  void SetUp() override {
    for (const char* id : {"me", "admin", "editor", "commenter", "guest", "other"})
      users.emplace(id, crypto::test::user_named(id));
    auto add = [&](const std::string& user, const std::string& role) {
      RosterMember m;
      m.user = user;
      m.role = role;
      roster.members[user] = m;
    };
    roster.space = "s";
    add("me", "owner");
    add("admin", "admin");
    add("editor", "editor");
    add("commenter", "commenter");
    facts.own_user = "me";
    facts.own_key = key("me");
    // Version 4 is the newest for each document held, including the comments document derived from
    // sub. Other ids give none, which stands for a document whose key this device does not hold.
    facts.latest_version = [](std::string_view doc) -> std::optional<std::int64_t> {
      if (doc == "doc" || doc == "sub" || doc == ids::derived_uuid("sub", "comments")) return 4;
      return std::nullopt;
    };
    facts.sign_key = [this](std::string_view user) -> std::optional<std::string> {
      if (user == "other") return std::nullopt;
      return key(std::string(user));
    };
    // The page is part of its own subtree. Comments documents are not listed, so the check itself
    // has to link sub's comments to sub.
    facts.subtree = [](std::string_view page) -> std::vector<std::string> {
      if (page == "page") return {"page", "doc", "sub"};
      return {};
    };
    facts.revoked_at = [this](std::string_view invite) -> std::optional<std::int64_t> {
      auto it = revoked.find(std::string(invite));
      if (it == revoked.end()) return std::nullopt;
      return it->second;
    };
  }
  std::string key(const std::string& user) { return users.at(user).sign.public_b64(); }
  DocShareDto grant(const std::string& by, const std::string& to = "guest", const std::string& role = "edit",
                    std::int64_t v = 4, const std::string& doc = "doc") {
    // The proof starts with an empty signature because the signed text is built from the share
    // itself; signing comes last, once document, grantee, role and version are set.
    DocShareDto g{doc, to, role, by, 100, crypto::ShareProof{v, by, "", std::nullopt, std::nullopt}};
    g.proof->sig = crypto::b64_std(crypto::sign_detached(users.at(by).sign, share_proof_text(g, by, v)));
    return g;
  }
  // A grant the grantee made itself with a page invitation of `inviter`.
  DocShareDto self_grant(const std::string& inviter, const std::string& grantee = "guest",
                         const std::string& doc = "doc", const std::string& page = "page", std::int64_t max_uses = 2,
                         std::int64_t added_at = 100) {
    auto [request, keys] = crypto::sign_invite(users.at(inviter), "inv", "s", page, "edit", 1000, max_uses, {},
                                               crypto::team::new_invite_keys());
    // An ordinary grant whose signer is also the grantee comes first; the invitation record and an
    // acceptance signed by the same user are then added to its proof.
    DocShareDto g = grant(grantee, grantee, "edit", 4, doc);
    // Set after the signing, so a test can move the time of taking without signing the share
    // again.
    g.added_at = added_at;
    g.proof->invite = request.record;
    g.proof->invite_sig = crypto::sign_invite_accept(keys, users.at(grantee));
    return g;
  }
  bool counts(const DocShareDto& g) { return verify_grant(facts, "s", g, roster); }

  std::map<std::string, crypto::UserKeys> users;
  std::map<std::string, std::int64_t> revoked;
  Roster roster;
  GrantFacts facts;
};

// A grant counts when its signer is owner, admin or editor, the grantee is no member and the key
// version is exactly the latest: with 4 as the latest, 3 and 5 are both refused. The role word
// must match exactly as well, since "Edit" and "write" fail though properly signed.
TEST_F(Grants, WhoMayGrant) {
  struct Case {
    std::string name;
    DocShareDto grant;
    bool counts;
  };
  auto no_proof = grant("editor");
  no_proof.proof.reset();
  // The signature still covers "edit" while the share now says "read", a role that is fine in
  // itself, so only the signature check can refuse it.
  auto tampered = grant("editor");
  tampered.role = "read";
  auto with_invite = grant("editor");
  with_invite.proof->invite_sig = "c2ln";
  std::vector<Case> cases = {
      {"editor", grant("editor"), true},
      {"admin", grant("admin"), true},
      {"owner, own user", grant("me"), true},
      {"commenter", grant("commenter"), false},
      {"no proof", no_proof, false},
      {"kind write", grant("editor", "guest", "write"), false},
      {"kind Edit", grant("editor", "guest", "Edit"), false},
      {"to a member", grant("me", "commenter", "read"), false},
      {"older key", grant("editor", "guest", "edit", 3), false},
      {"newer key", grant("editor", "guest", "edit", 5), false},
      {"key not held", grant("editor", "guest", "edit", 4, "elsewhere"), false},
      {"signer not known", grant("other"), false},
      {"signer not a member", grant("guest", "other"), false},
      {"changed after signing", tampered, false},
      {"someone else's with an invitation", with_invite, false},
  };
  for (const Case& c : cases) EXPECT_EQ(counts(c.grant), c.counts) << c.name;
}

// The signer of a self-grant is no member, so the grant rests on the invitation: an owner or admin
// must have made it, for the same space and role and for a page whose subtree holds the document.
// An editor may grant directly, but its invitation does not carry a self-grant.
TEST_F(Grants, SelfGrantsThroughAPageInvitation) {
  auto other_space = self_grant("admin");
  other_space.proof->invite->space = "t";
  auto other_role = self_grant("admin");
  other_role.role = "read";
  // Signed again for the new role, so the share's own signature holds and the mismatch with the
  // invitation's "edit" is what refuses it.
  other_role.proof->sig = grant("guest", "guest", "read").proof->sig;
  auto no_page = self_grant("admin");
  no_page.proof->invite->doc.reset();
  auto bad_accept = self_grant("admin");
  // A real signature by the guest, but over the share text instead of the acceptance, so one
  // cannot stand in for the other.
  bad_accept.proof->invite_sig = grant("guest").proof->sig;
  // The invitation expires at 1000 and taking it has a grace of 600'000 ms: a grant added at
  // 601'000 still counts, one at 601'001 does not.
  struct Case {
    std::string name;
    DocShareDto grant;
    bool counts;
  } cases[] = {
      {"admin's invitation", self_grant("admin"), true},
      {"own invitation", self_grant("me"), true},
      {"comments of a sub-page", self_grant("admin", "guest", ids::derived_uuid("sub", "comments")), true},
      {"editor's invitation", self_grant("editor"), false},
      {"another space", other_space, false},
      {"another role", other_role, false},
      {"no page", no_page, false},
      {"outside the page", self_grant("admin", "guest", "doc", "elsewhere"), false},
      {"acceptance of someone else", bad_accept, false},
      {"taken ten minutes after the expiry", self_grant("admin", "guest", "doc", "page", 2, 1000 + 600'001), false},
      {"taken within the grace", self_grant("admin", "guest", "doc", "page", 2, 1000 + 600'000), true},
  };
  for (const Case& c : cases) EXPECT_EQ(counts(c.grant), c.counts) << c.name;

  // Revoked: the grants taken before still count, later ones do not.
  revoked["inv"] = 500;
  EXPECT_TRUE(counts(self_grant("admin", "guest", "doc", "page", 2, 499)));
  EXPECT_FALSE(counts(self_grant("admin", "guest", "doc", "page", 2, 500)));
  revoked.clear();

  // One use: the first grantee counts, a second one does not.
  auto first = self_grant("admin", "guest", "doc", "page", 1, 100);
  auto second = self_grant("admin", "other", "doc", "page", 1, 200);
  // The setup withholds the key of "other"; without this replacement the second grant would be
  // refused for its unknown signer and the use count would not be tested.
  facts.sign_key = [this](std::string_view user) { return std::optional(key(std::string(user))); };
  // The later grant is listed first to show that the time of taking, 100 before 200, decides who
  // gets the single use, not the order of the list.
  facts.grants = {second, first};
  EXPECT_TRUE(counts(first));
  EXPECT_FALSE(counts(second));
}

// The second argument names the grantees that count. "bad" and "plain" are missing from it and go;
// "excluded" is missing too and stays only because of the third argument. The two shares that
// depend on "other", once as signer and once as inviter, stay because that user's keys are not
// known, so nothing can be said against them yet.
TEST_F(Grants, PrunedSharesAreThoseKnownNotToCount) {
  auto unsigned_share = grant("editor", "plain");
  unsigned_share.proof.reset();
  const std::vector<DocShareDto> shares = {grant("editor", "kept"), grant("commenter", "bad"), grant("other", "unreached"),
                                           self_grant("other", "guest"), unsigned_share,
                                           grant("editor", "excluded")};
  auto known = [](std::string_view user) { return user != "other"; };
  EXPECT_EQ(shares_to_prune(shares, {"kept"}, std::string("excluded"), known),
            (std::vector<std::string>{"bad", "plain"}));
}

class GrantList : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = repo::Repo::open(dir.path() / "w", crypto::random_secret<32>(), std::string("Personal"));
    ASSERT_TRUE(r) << r.error().message;
    store = std::make_shared<account::LockedRepo>(std::move(*r));
  }
  std::optional<std::string> get(std::string_view family, std::string_view id) {
    return kv::get(*store, kv::sync_key(family, id));
  }
  void put(std::string_view family, std::string_view id, std::optional<std::string> value) {
    ASSERT_TRUE(kv::set(*store, kv::sync_key(family, id), value));
  }
  static DocShareDto share(const std::string& user, const std::string& role, bool proof) {
    DocShareDto g{"d", user, role, "me", 7, std::nullopt};
    if (proof) g.proof = crypto::ShareProof{3, "me", "c2ln", std::nullopt, std::nullopt};
    return g;
  }
  plumwick::testing::TempDir dir;
  std::shared_ptr<account::LockedRepo> store;
};

// Grants live in two places: plain rows in the share table and their proofs in the "grants." entry
// of the document. Reading joins them and gives a row its proof only while the two agree, so a row
// changed on its own comes back unsigned.
TEST_F(GrantList, ProofsFollowTheirRows) {
  store_doc_shares(*store, "d", {share("a", "edit", true), share("b", "read", false)});
  EXPECT_EQ(kv::grants_get(*store, "d"), (std::vector<DocShareDto>{share("a", "edit", true), share("b", "read", false)}));
  EXPECT_EQ(get("sharesigned", ""), "1");
  const auto stored = get("grants.", "d");

  // The same records in another order: nothing is rewritten.
  store_doc_shares(*store, "d", {share("b", "read", false), share("a", "edit", true)});
  EXPECT_EQ(get("grants.", "d"), stored);

  // A row whose role changed reads back without the old proof.
  EXPECT_TRUE(store->with_repo([&](repo::Repo& repo) -> Result<void> {
    // Writes the table row alone and leaves the proof entry behind, still made for the role
    // "edit".
    return store::replace_doc_shares(repo.db(), "d", {{"d", "a", "read", "me", 7}});
  }));
  EXPECT_EQ(kv::grants_get(*store, "d"), (std::vector<DocShareDto>{share("a", "read", false)}));

  // New proofs merge into the list; a list without proofs drops the entry
  // but never the marker.
  merge_share_proofs(*store, "d", {share("a", "read", true)});
  EXPECT_EQ(kv::grants_get(*store, "d"), (std::vector<DocShareDto>{share("a", "read", true)}));
  store_doc_shares(*store, "d", {share("a", "read", false)});
  EXPECT_EQ(get("grants.", "d"), std::nullopt);
  EXPECT_EQ(get("sharesigned", ""), "1");

  // A proof entry that does not parse costs only the proofs; the rows still read back.
  put("grants.", "d", "[{\"docId\":\"d\"} x");
  EXPECT_EQ(kv::grants_get(*store, "d"), (std::vector<DocShareDto>{share("a", "read", false)}));

  store_doc_shares(*store, "c", {share("u", "read", false)});
  EXPECT_TRUE(store->with_repo([&](repo::Repo& repo) -> Result<void> {
    EXPECT_EQ(last_doc_shared_with(repo, {"c", "d", "e"}, "u"), "c");
    EXPECT_EQ(last_doc_shared_with(repo, {"c", "d", "e"}, "a"), "d");
    EXPECT_EQ(last_doc_shared_with(repo, {"c", "d"}, "nobody"), std::nullopt);
    return {};
  }));
}

// The record is "version:epoch". The steps fit one rule: it is written when the new version is not
// below the stored one and the new epoch is above the stored one, a missing or unreadable part
// counting as 0. So "5:2" ignores 3:9 and takes 5:4, no record takes 0:7 but not 1:0, and "x:2"
// becomes "1:3".
TEST_F(GrantList, KeyRecordOnlyMovesForward) {
  struct Step {
    std::optional<std::string> before;
    std::int64_t v, epoch;
    std::optional<std::string> after;
  } steps[] = {
      {"5:2", 3, 9, "5:2"}, {"5:2", 5, 4, "5:4"}, {std::nullopt, 1, 0, std::nullopt}, {std::nullopt, 0, 7, "0:7"},
      {std::nullopt, -1, 7, std::nullopt}, {"x:2", 1, 3, "1:3"}, {"4", 4, 1, "4:1"},
  };
  for (const Step& s : steps) {
    put("dke.", "d", s.before);
    kv::dke_advance(*store, "d", s.v, s.epoch);
    EXPECT_EQ(get("dke.", "d"), s.after) << s.before.value_or("-") << " " << s.v << ":" << s.epoch;
  }
  // Only the part after the colon matters here: "abc:9" gives 9, a part that does not start as a
  // number gives 0, and signs are accepted, so "1:+3" gives 3 and "7:-2" gives -2.
  struct Read {
    std::optional<std::string> text;
    std::int64_t epoch;
  } reads[] = {{"7:", 0}, {"7", 0}, {"7:x1", 0}, {"7:-2", -2}, {"abc:9", 9}, {std::nullopt, 0}, {"1:+3", 3}};
  for (const Read& r : reads) {
    put("dke.", "d", r.text);
    EXPECT_EQ(kv::dke_epoch(*store, "d"), r.epoch) << r.text.value_or("-");
  }
}

}  // namespace grants_test
}  // namespace plumwick::sync::team
