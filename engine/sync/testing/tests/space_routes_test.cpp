// Spaces, append-only rosters, members and space keys through raw HTTPS
// calls, with real signed roster entries.
#include <gtest/gtest.h>

#include "engine/crypto/account.h"
#include "engine/crypto/records.h"
#include "engine/crypto/team_signatures.h"
#include "engine/proto/changes.h"
#include "engine/proto/docs.h"
#include "engine/proto/json_body.h"
#include "engine/proto/me.h"
#include "engine/proto/members.h"
#include "engine/proto/roster.h"
#include "engine/proto/space_keys.h"
#include "engine/proto/spaces.h"
#include "engine/sync/testing/context.h"
#include "engine/sync/testing/fixture.h"
#include "engine/sync/testing/tests/team_fixture.h"

namespace plumwick::sync_test {
namespace space_routes_test {

// Checks spaces, their rosters, members and key epochs over HTTPS, using roster entries that are
// really signed. A roster is a chain: each entry carries its number and the hash of the one
// before, so a test that extends it must know the last number and hash. Most tests call
// team_with_guest first, which leaves the genesis as entry 0 and the guest's entry as 1, and hash
// the entry it returns to continue from there. Rotation uses the same chain, as it adds a roster
// entry together with the new keys.
class ServerSpaces : public TeamFixture {
 protected:
  // Another `t` gives another genesis for the same id, which is how a test gets a conflicting
  // request. The envelope belongs to epoch 0, where a new space starts.
  proto::CreateSpaceRequest space_request(const std::string& id, std::int64_t t = 5) {
    return {id, "team", crypto::genesis_roster_entry(owner().keys, id, t, 0),
            proto::EnvelopeDto{0, "c2VhbGVk", owner().keys.user_id}, std::string("bWV0YQ==")};
  }
  // Creates space "s1" and adds `guest` as an editor at entry 1.
  proto::RosterEntryDto team_with_guest() {
    proto::CreateSpaceRequest req = space_request("s1");
    EXPECT_EQ(call("POST", "/v2/spaces", json_body(req), owner()).status, 200);
    // The number passed in is that of the entry to follow, here 0 for the genesis, so this one
    // becomes entry 1.
    auto add = crypto::build_roster_entry(owner().keys, 0, hash_of(req.roster_genesis), "s1", "add",
                                                guest().keys.user_id, "editor", 6, 0);
    TestResponse r = call("POST", "/v2/spaces/s1/roster", proto::to_text(add), owner());
    EXPECT_EQ(r.status, 200) << r.body;
    return add;
  }
};

TEST_F(ServerSpaces, CreationTakesOnlyTheCallersGenesisAndRepeatsAsTheFirstAnswer) {
  proto::CreateSpaceRequest req = space_request("s1");
  TestResponse first = call("POST", "/v2/spaces", json_body(req), owner());
  ASSERT_EQ(first.status, 200) << first.body;
  auto info = read<proto::SpaceInfo>(first);
  EXPECT_EQ(info.owner_id, owner().keys.user_id);
  EXPECT_EQ(info.role, "owner");
  EXPECT_EQ(info.meta_enc, "bWV0YQ==");
  // Sending the identical request again is no conflict: it returns the first answer, so a client
  // may repeat a creation whose answer it lost.
  EXPECT_EQ(read<proto::SpaceInfo>(call("POST", "/v2/spaces", json_body(req), owner())), info);
  // The id is the same but t is 99 and not 5, so the genesis differs and the request conflicts.
  EXPECT_EQ(call("POST", "/v2/spaces", json_body(space_request("s1", 99)), owner()).status, 409);

  auto me = read<proto::MeResponse>(call("GET", "/v2/me", {}, owner()));
  // The repeated and the conflicting request must not have added a second membership.
  ASSERT_EQ(me.spaces.size(), 1u);
  EXPECT_EQ(me.spaces[0], (proto::SpaceMembership{"s1", "team", "owner", 0, "active"}));
  EXPECT_TRUE(read<proto::MeResponse>(call("GET", "/v2/me", {}, guest())).spaces.empty());

  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing. The other user comes
    // in as a parameter, which only the last case uses.
    void (*change)(proto::CreateSpaceRequest&, const User& other);
  };
  const Case cases[] = {
      {"genesis of another space", [](proto::CreateSpaceRequest& q, const User&) { q.roster_genesis.space = "s3"; }},
      {"genesis not numbered 0", [](proto::CreateSpaceRequest& q, const User&) { q.roster_genesis.n = 1; }},
      {"genesis with a previous hash", [](proto::CreateSpaceRequest& q, const User&) { q.roster_genesis.prev[0] = 'a'; }},
      {"entry that is not a genesis", [](proto::CreateSpaceRequest& q, const User&) { q.roster_genesis.type = "add"; }},
      {"genesis by another user",
       [](proto::CreateSpaceRequest& q, const User& o) {
         q.roster_genesis = crypto::genesis_roster_entry(o.keys, "s2", 5, 0);
       }},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh request for s2, so no change carries over to the next.
    proto::CreateSpaceRequest bad = space_request("s2");
    c.change(bad, stranger());
    EXPECT_EQ(call("POST", "/v2/spaces", json_body(bad), owner()).status, 400) << c.what;
  }
  // None of the refused requests may have created the space.
  EXPECT_EQ(call("GET", "/v2/spaces/s2/roster?since=0", {}, owner()).status, 404);
}

TEST_F(ServerSpaces, RosterTakesOnlyTheNextEntryAfterTheLastHash) {
  const proto::RosterEntryDto add = team_with_guest();
  const std::string head = hash_of(add);

  struct Case {
    const char* what;
    std::int64_t after;  // the number the entry claims to follow
    std::string prev;
    std::string space;
    const User* author;
    int status;
    const char* code;
  };
  // The one fitting entry would follow number 1 with `head`, in s1, by the owner. Each case
  // departs from that in one respect: for example 0 repeats a number already taken, and 2 skips
  // one.
  const Case cases[] = {
      {"stale number", 0, head, "s1", &owner(), 409, "roster_conflict"},
      {"gap", 2, head, "s1", &owner(), 409, "roster_conflict"},
      {"wrong previous hash", 1, std::string(64, 'f'), "s1", &owner(), 409, "roster_conflict"},
      {"entry of another space", 1, head, "s9", &owner(), 400, "bad_request"},
      {"editor adding a member", 1, head, "s1", &guest(), 403, "role_forbidden"},
  };
  for (const Case& c : cases) {
    auto e = crypto::build_roster_entry(c.author->keys, c.after, c.prev, c.space, "add",
                                              stranger().keys.user_id, "reader", 7, 0);
    // The author also sends the entry, so a refusal is not due to a sender who differs from the
    // signer. That case follows below.
    TestResponse r = call("POST", "/v2/spaces/s1/roster", proto::to_text(e), *c.author);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    EXPECT_NE(r.body.find(c.code), std::string::npos) << c.what << ": " << r.body;
  }
  // An entry signed by the owner but sent by another member is refused.
  auto forged = crypto::build_roster_entry(owner().keys, 1, head, "s1", "add", stranger().keys.user_id, "reader", 7, 0);
  EXPECT_EQ(call("POST", "/v2/spaces/s1/roster", proto::to_text(forged), guest()).status, 403);
  EXPECT_EQ(call("GET", "/v2/spaces/s1/roster?since=0", {}, stranger()).status, 403);

  auto all = read<proto::RosterResponse>(call("GET", "/v2/spaces/s1/roster?since=0", {}, guest()));
  ASSERT_EQ(all.entries.size(), 2u);
  EXPECT_EQ(all.entries[1], add);
  // The hashes run parallel to the entries, and the last one is what the next entry must name.
  EXPECT_EQ(all.hashes, (std::vector<std::string>{hash_of(all.entries[0]), head}));
  EXPECT_EQ(all.latest, 1);
  // Unlike the document listing, `since` is inclusive here: since=1 returns entry 1 itself.
  // `latest` is the number of the last entry, not a count, hence 1 for two entries.
  auto tail = read<proto::RosterResponse>(call("GET", "/v2/spaces/s1/roster?since=1", {}, guest()));
  ASSERT_EQ(tail.entries.size(), 1u);
  EXPECT_EQ(tail.latest, 1);

  // The guest leaves: the entry continues the roster and ends the membership.
  auto leave = crypto::build_roster_entry(guest().keys, 1, head, "s1", "remove", guest().keys.user_id,
                                                std::nullopt, 8, 0);
  TestResponse r = call("POST", "/v2/spaces/s1/roster", proto::to_text(leave), guest());
  ASSERT_EQ(r.status, 200) << r.body;
  auto answer = read<proto::RosterResponse>(r);
  EXPECT_EQ(answer.latest, 2);
  // The answer to a post holds the hash of the new entry only, not those of the whole roster.
  EXPECT_EQ(answer.hashes, std::vector<std::string>{hash_of(leave)});
  EXPECT_EQ(call("GET", "/v2/spaces/s1/members", {}, guest()).status, 403);
}

TEST_F(ServerSpaces, AWithheldRosterEntryIsLeftOutOfTheFaultedAnswerOnly) {
  team_with_guest();
  const std::string fault = R"({"route":"GET /v2/spaces/{space}/roster","kind":"withhold_roster","times":1})";
  // The base class version of call is named because the admin token is a plain string and not a
  // User. Any 2xx status will do.
  ASSERT_EQ(ServerTest::call("POST", "/admin/faults", fault, server->admin).status / 100, 2);
  auto withheld = read<proto::RosterResponse>(call("GET", "/v2/spaces/s1/roster?since=0", {}, guest()));
  EXPECT_EQ(withheld.entries.size(), 1u);
  EXPECT_EQ(withheld.hashes.size(), 1u);
  // `latest` drops along with the entry, so the shortened answer agrees with itself and does not
  // show that something is missing.
  EXPECT_EQ(withheld.latest, 0);
  // The fault was set for one use, so the same request now gets the full roster.
  auto whole = read<proto::RosterResponse>(call("GET", "/v2/spaces/s1/roster?since=0", {}, guest()));
  EXPECT_EQ(whole.entries.size(), 2u);
  EXPECT_EQ(whole.latest, 1);
}

TEST_F(ServerSpaces, AStoredChangeCarriesTheRosterPositionItWasTakenAt) {
  team_with_guest();
  proto::CreateDocsRequest docs{{proto::NewDocDto{"d1", "page", proto::KeyRecord{1, 1, "d3JhcHBlZA==", {}, {}}}}};
  ASSERT_EQ(call("POST", "/v2/spaces/s1/docs", json_body(docs), owner()).status, 200);
  proto::ChangeDto c{"d1", "00000000000000ab", 1, 1, 1, "dev-a", "ZGF0YQ==", "c2ln", {}, {}, {}};
  c.roster_seq = 0;  // a pushed position is not taken
  ASSERT_EQ(call("POST", "/v2/spaces/s1/changes", json_body(proto::PushChangesRequest{{c}}), owner()).status, 200);
  auto page = read<proto::ChangesResponseV2>(call("GET", "/v2/spaces/s1/changes?since=0", {}, owner()));
  ASSERT_EQ(page.changes.size(), 1u);
  // The guest's entry is number 1 and the last one when the change arrives, so the server stores 1
  // in place of the 0 that was sent.
  EXPECT_EQ(page.changes[0].roster_seq, 1);
}

TEST_F(ServerSpaces, MembersFollowTheRosterWithTheirPublishedKeys) {
  team_with_guest();
  auto members = read<proto::MembersResponse>(call("GET", "/v2/spaces/s1/members", {}, guest())).members;
  ASSERT_EQ(members.size(), 2u);
  // The order is that of the roster: the owner from the genesis, then the guest from entry 1.
  EXPECT_EQ(members[0].user_id, owner().keys.user_id);
  EXPECT_EQ(members[0].role, "owner");
  EXPECT_EQ(members[1].user_id, guest().keys.user_id);
  EXPECT_EQ(members[1].role, "editor");
  ASSERT_TRUE(members[1].keys);
  EXPECT_EQ(members[1].keys->sign_pub, crypto::account::sign_user_keys(guest().keys).sign_pub);
  EXPECT_EQ(read<proto::MeResponse>(call("GET", "/v2/me", {}, guest())).spaces[0].role, "editor");

  // Only an admin or the owner renames; only the owner deletes.
  EXPECT_EQ(call("PATCH", "/v2/spaces/s1", R"({"metaEnc":"bmV3"})", guest()).status, 403);
  EXPECT_EQ(call("PATCH", "/v2/spaces/s1", R"({"metaEnc":"bmV3"})", owner()).status, 204);
  EXPECT_EQ(call("DELETE", "/v2/spaces/s1", {}, guest()).status, 403);
  EXPECT_EQ(call("DELETE", "/v2/spaces/s1", {}, owner()).status, 204);
  // Even the former owner gets 404 and not 403, because the space itself no longer exists.
  EXPECT_EQ(call("GET", "/v2/spaces/s1/members", {}, owner()).status, 404);
  EXPECT_TRUE(read<proto::MeResponse>(call("GET", "/v2/me", {}, guest())).spaces.empty());
}

TEST_F(ServerSpaces, RotationMovesToTheNextEpochAndHandsEachUserTheirOwnKeys) {
  const proto::RosterEntryDto add = team_with_guest();
  // The request and its roster entry carry the same epoch. Both members get an envelope of their
  // own, with different texts so that a mix-up would show.
  auto rotation = [&](std::int64_t epoch, const User& by, std::int64_t after, const std::string& prev) {
    proto::KeyRotationRequest q{epoch, "Y2hhaW4=", {{owner().keys.user_id, "b3duZXI="}, {guest().keys.user_id, "Z3Vlc3Q="}}, {}};
    q.roster_entries.push_back(
        crypto::build_roster_entry(by.keys, after, prev, "s1", "rotate", by.keys.user_id, std::nullopt, 9, epoch));
    return proto::to_text(q);
  };
  struct Case {
    const char* what;
    std::string body;
    const User* by;
    int status;
  };
  // The space is at epoch 0 and its roster at entry 1, so only epoch 1 following entry 1 fits. The
  // editor's request has the right numbers and fails on the role alone.
  const Case cases[] = {
      {"same epoch", rotation(0, owner(), 1, hash_of(add)), &owner(), 409},
      {"skipped epoch", rotation(2, owner(), 1, hash_of(add)), &owner(), 409},
      {"stale roster entry", rotation(1, owner(), 0, hash_of(add)), &owner(), 409},
      {"editor rotating", rotation(1, guest(), 1, hash_of(add)), &guest(), 403},
  };
  for (const Case& c : cases)
    EXPECT_EQ(call("POST", "/v2/spaces/s1/keys/rotate", c.body, *c.by).status, c.status) << c.what;
  // A refused rotation must change neither half: the epoch stays 0 and the roster ends at entry 1.
  EXPECT_EQ(read<proto::SpaceKeysResponse>(call("GET", "/v2/spaces/s1/keys", {}, owner())).epoch, 0);
  EXPECT_EQ(read<proto::RosterResponse>(call("GET", "/v2/spaces/s1/roster?since=0", {}, owner())).latest, 1);

  TestResponse r = call("POST", "/v2/spaces/s1/keys/rotate", rotation(1, owner(), 1, hash_of(add)), owner());
  ASSERT_EQ(r.status, 200) << r.body;
  auto mine = read<proto::SpaceKeysResponse>(r);
  EXPECT_EQ(mine.epoch, 1);
  // The owner keeps the envelope from the creation of the space and gains the one for epoch 1.
  EXPECT_EQ(mine.envelopes, (std::vector<proto::EnvelopeDto>{{0, "c2VhbGVk", owner().keys.user_id},
                                                               {1, "b3duZXI=", owner().keys.user_id}}));
  EXPECT_EQ(mine.chain, (std::vector<proto::ChainLinkDto>{{1, "Y2hhaW4="}}));
  auto theirs = read<proto::SpaceKeysResponse>(call("GET", "/v2/spaces/s1/keys", {}, guest()));
  // The guest gets just the epoch 1 envelope, since none was sent for them at epoch 0, and does
  // not see the owner's.
  EXPECT_EQ(theirs.envelopes, (std::vector<proto::EnvelopeDto>{{1, "Z3Vlc3Q=", guest().keys.user_id}}));
  // The rotate entry was added to the roster as number 2.
  EXPECT_EQ(read<proto::RosterResponse>(call("GET", "/v2/spaces/s1/roster?since=0", {}, owner())).latest, 2);
  EXPECT_EQ(read<proto::MeResponse>(call("GET", "/v2/me", {}, guest())).spaces[0].epoch, 1);
}

}  // namespace space_routes_test
}  // namespace plumwick::sync_test
