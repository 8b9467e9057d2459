// Page shares, page invitations and the deletion of a whole space through
// raw HTTPS calls.
#include <gtest/gtest.h>

#include <map>

#include "engine/crypto/invites.h"
#include "engine/proto/doc_keys.h"
#include "engine/proto/docs.h"
#include "engine/proto/invite_fetch.h"
#include "engine/proto/invites.h"
#include "engine/proto/me.h"
#include "engine/proto/changes.h"
#include "engine/proto/snapshots.h"
#include "engine/sync/testing/live_client.h"
#include "engine/sync/testing/tests/team_fixture.h"

namespace plumwick::sync_test {
namespace share_routes_test {

// Runs the sharing, page invitation and space deletion routes against a live server, with spaces
// s1 and s2 and their documents made anew for each test. A test builds grants or an invitation,
// posts them as one user, and then reads the result back as another, because what the owner, a
// share holder and an outsider see differs. Keys, envelopes and signatures in grants and changes
// are fixed texts that the tests compare unchanged, while page invitations are really signed.
// Checks inside a test build on the state left by the earlier ones, so their order matters.
proto::ShareProof proof(std::int64_t v, const User& by) { return {v, by.keys.user_id, "c2ln", std::nullopt, std::nullopt}; }

class ServerShares : public TeamFixture {
 protected:
  // The base SetUp comes first, since creating teams and posting documents need the running server
  // and the accounts.
  void SetUp() override {
    TeamFixture::SetUp();
    create_team("s1");
    create_team("s2");
    // s1 holds d1, d2 and d3; s2 holds d9, so that d1 can move there.
    for (const auto& [space, ids] : {std::pair{"s1", std::vector<std::string>{"d1", "d2", "d3"}},
                                     std::pair{"s2", std::vector<std::string>{"d9"}}}) {
      proto::CreateDocsRequest req;
      // Every document starts with a single key record of version 1, which the key lists expected
      // further down count on.
      for (const std::string& id : ids) req.docs.push_back({id, "page", {1, 0, "d3JhcHBlZA==", {}, {}}});
      ASSERT_EQ(call("POST", std::string("/v2/spaces/") + space + "/docs", json_body(req), owner()).status, 200);
    }
  }
  // The envelopes are keyed by the key version as decimal text, and the server hands them back as
  // numbers. The proof names version 2 and the owner, whoever sends the grant.
  proto::GrantDto grant(const std::string& doc, const User& to, std::string role = "read") {
    return {doc, to.keys.user_id, std::move(role), {{"1", "ZW52MQ=="}, {"2", "ZW52Mg=="}}, proof(2, owner())};
  }
  // All grants travel in one request, so several of them count as one change for the user who
  // receives them. The space must be the one that holds the documents.
  TestResponse share(std::vector<proto::GrantDto> grants, const User& by, const std::string& space = "s1") {
    return call("POST", "/v2/spaces/" + space + "/shares", json_body(proto::GrantsRequest{std::move(grants)}), by);
  }
  std::vector<proto::SharedDoc> shared_with(const User& u) {
    return read<proto::MeResponse>(call("GET", "/v2/me", {}, u)).shared;
  }
  // Lists as the owner, who sees the shares of a document. A missing document records a failure
  // and gives an empty DocInfo, because the ASSERT macros cannot be used in a function that
  // returns a value.
  proto::DocInfo listed(const std::string& space, const std::string& doc) {
    for (const proto::DocInfo& d : read<proto::DocsResponse>(call("GET", "/v2/spaces/" + space + "/docs", {}, owner())).docs)
      if (d.id == doc) return d;
    ADD_FAILURE() << doc << " not listed in " << space;
    return {};
  }
};

TEST_F(ServerShares, GrantsAreListedMovedWithTheirDocumentAndTakenBack) {
  struct Case {
    const char* what;
    proto::GrantDto grant;
    int status;
  };
  // The owner sends each of these, so the refusal concerns the grant and not the sender. d9 does
  // exist, but in s2, and is therefore unknown to s1, where share posts by default.
  const Case refused[] = {
      {"unknown document", grant("d9", guest()), 404},
      {"unknown user", {"d1", "nobody", "read", {}, std::nullopt}, 404},
      {"version that is no number", {"d1", guest().keys.user_id, "read", {{"v1", "eA=="}}, std::nullopt}, 400},
  };
  for (const Case& c : refused) EXPECT_EQ(share({c.grant}, owner()).status, c.status) << c.what;
  EXPECT_EQ(share({grant("d1", guest())}, stranger()).status, 403);
  // None of the refused requests may have stored a share.
  EXPECT_TRUE(shared_with(guest()).empty());

  // Every change of the guest's shares is pushed to the guest, one at a time.
  auto socket = TestSocket::open(server->port, server->pin, guest().token);
  ASSERT_TRUE(socket) << socket.error().message;
  // The greeting has to be read off first, or the first push check would take it for the answer to
  // a grant.
  EXPECT_EQ((*socket)->next()->t, "hello");
  // Expects exactly one "shares" message: the first read takes it, and the second must find
  // nothing within 50 ms. A second push for the same change would fail here and not in a later
  // step.
  auto expect_shares_push = [&](const char* after) {
    auto pushed = (*socket)->next();
    ASSERT_TRUE(pushed) << after << ": " << pushed.error().message;
    EXPECT_EQ(pushed->t, "shares") << after;
    EXPECT_FALSE((*socket)->next(std::chrono::milliseconds(50))) << after;
  };
  // Two grants in one request must lead to one push, not two.
  ASSERT_EQ(share({grant("d1", guest()), grant("d2", guest(), "edit")}, owner()).status, 204);
  expect_shares_push("two grants");
  auto shared = shared_with(guest());
  ASSERT_EQ(shared.size(), 2u);
  EXPECT_EQ(shared[0].doc_id, "d1");
  EXPECT_EQ(shared[0].space_id, "s1");
  EXPECT_EQ(shared[0].role, "read");
  EXPECT_EQ(shared[0].added_by, owner().keys.user_id);

  // A grant given again takes the new role and keeps who added it and when.
  ASSERT_EQ(share({grant("d1", guest(), "comment")}, owner()).status, 204);
  expect_shares_push("a grant given again");
  proto::DocInfo d1 = listed("s1", "d1");
  ASSERT_TRUE(d1.shares);
  ASSERT_EQ(d1.shares->size(), 1u);
  // `shared` still holds the answer from before the second grant, so its added_at is the time of
  // the first one.
  EXPECT_EQ((*d1.shares)[0], (proto::DocShareDto{"d1", guest().keys.user_id, "comment", owner().keys.user_id,
                                                 *shared[0].added_at, proof(2, owner())}));
  // A document without grants has no shares field at all, which differs from an empty list.
  EXPECT_FALSE(listed("s1", "d3").shares);

  // The move brings a new key record for the target space, and the share must follow the document.
  // No push is read here: one sent for the move would still be waiting, and the check after the
  // DELETE would then find two messages.
  ASSERT_EQ(call("POST", "/v2/spaces/s1/docs/d1/move",
                 json_body(proto::DocMoveRequest::of("s2", {{1, 0, "bmV3", {}, {}}})), owner())
                .status,
            200);
  EXPECT_TRUE(listed("s2", "d1").shares);
  shared = shared_with(guest());
  ASSERT_EQ(shared.size(), 2u);
  EXPECT_EQ(shared[0].doc_id, "d1");
  EXPECT_EQ(shared[0].space_id, "s2");

  // The path names s2 because the share now belongs to the space the document moved to.
  EXPECT_EQ(call("DELETE", "/v2/spaces/s2/docs/d1/shares/" + guest().keys.user_id, {}, stranger()).status, 403);
  EXPECT_EQ(call("DELETE", "/v2/spaces/s2/docs/d1/shares/" + guest().keys.user_id, {}, owner()).status, 204);
  expect_shares_push("a grant taken back");
  // Taking back a grant that is already gone is answered with 404, not with a second success.
  EXPECT_EQ(call("DELETE", "/v2/spaces/s2/docs/d1/shares/" + guest().keys.user_id, {}, owner()).status, 404);
  shared = shared_with(guest());
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0].doc_id, "d2");
}

// Each listed document carries its own key records, in version order, and
// its own shares, also in a list that starts after some of the space's
// documents.
TEST_F(ServerShares, EachListedDocumentCarriesItsOwnKeysAndShares) {
  // Version 3 is posted before version 2, so the order 1, 2, 3 expected below cannot come from the
  // order of arrival.
  for (std::int64_t v : {3, 2})
    ASSERT_EQ(call("POST", "/v2/spaces/s1/docs/d2/keys", json_body(proto::KeyRecord{v, 0, "dg==", {}, {}}), owner()).status,
              204);
  ASSERT_EQ(share({grant("d3", guest()), grant("d3", stranger(), "edit"), grant("d1", stranger())}, owner()).status, 204);
  // This grant lies in the other space and must not show up in any listing of s1.
  ASSERT_EQ(share({grant("d9", guest())}, owner(), "s2").status, 204);
  using Seen = std::map<std::string, std::pair<std::vector<std::int64_t>, std::vector<std::string>>>;
  // Reduces a listing to document id, key versions and share holders. The vectors keep the order
  // of the answer, so comparing them checks the order too. A missing shares field and an empty one
  // look the same here.
  const auto seen = [&](const std::string& since, const User& u) {
    Seen out;
    for (const proto::DocInfo& d : read<proto::DocsResponse>(call("GET", "/v2/spaces/s1/docs?since=" + since, {}, u)).docs) {
      auto& [versions, users] = out[d.id];
      for (const proto::KeyRecord& k : d.wrapped_keys) versions.push_back(k.v);
      for (const proto::DocShareDto& g : d.shares.value_or(std::vector<proto::DocShareDto>{})) users.push_back(g.user_id);
    }
    return out;
  };
  const std::string& g = guest().keys.user_id;
  const std::string& s = stranger().keys.user_id;
  Seen all{{"d1", {{1}, {s}}}, {"d2", {{1, 2, 3}, {}}}, {"d3", {{1}, {g, s}}}};
  EXPECT_EQ(seen("0", owner()), all);
  all.erase("d1");
  // `since` is exclusive: starting at the seq of d1 leaves out d1 itself, and d2 and d3 must still
  // get their own keys and shares, not those of a neighbour.
  EXPECT_EQ(seen(std::to_string(listed("s1", "d1").seq), owner()), all);
  // A guest sees only its own share, with its keys.
  EXPECT_EQ(seen("0", guest()), (Seen{{"d3", {{1}, {}}}}));
  const auto docs = read<proto::DocsResponse>(call("GET", "/v2/spaces/s1/docs?since=0", {}, guest())).docs;
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].share_role, "read");
  // The envelopes sent under the texts "1" and "2" come back as versions 1 and 2, although the
  // document itself has only key version 1.
  EXPECT_EQ(docs[0].share_keys, (std::vector<proto::ShareKeyDto>{{1, "ZW52MQ=="}, {2, "ZW52Mg=="}}));
}

TEST_F(ServerShares, AShareHolderReachesOnlyTheDocumentsSharedWithThem) {
  // Both documents get a change and a snapshot, so an answer with one item proves filtering and
  // not a lack of data.
  for (const char* doc : {"d1", "d2"}) {
    proto::ChangeDto change{doc, "00000000000000ab", 1, 2, 1, "dev-a", "ZGF0YQ==", "c2ln", {}, {}, {}};
    ASSERT_EQ(call("POST", "/v2/spaces/s1/changes", json_body(proto::PushChangesRequest{{change}}), owner()).status,
              200);
    ASSERT_EQ(call("PUT", std::string("/v2/spaces/s1/docs/") + doc + "/snapshots",
                   json_body(proto::SnapshotDto{doc, "compact", 1, 1, "dev-a", "c25hcA==", "c2ln", {}, {}}), owner())
                  .status,
              200);
  }
  ASSERT_EQ(share({grant("d1", guest())}, owner()).status, 204);

  auto docs = read<proto::DocsResponse>(call("GET", "/v2/spaces/s1/docs?since=0", {}, guest())).docs;
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].id, "d1");
  EXPECT_EQ(docs[0].share_role, "read");
  EXPECT_EQ(docs[0].share_keys, (std::vector<proto::ShareKeyDto>{{1, "ZW52MQ=="}, {2, "ZW52Mg=="}}));
  EXPECT_FALSE(docs[0].shares);  // the other grants are the members' business
  auto changes = read<proto::ChangesResponseV2>(call("GET", "/v2/spaces/s1/changes?since=0", {}, guest())).changes;
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].doc, "d1");
  // Naming d2 in the query is no error for the guest. It is left out, and d1 is still answered.
  auto snaps = read<proto::SnapshotsResponse>(
      call("GET", "/v2/spaces/s1/snapshots?docs=d1,d2&kind=compact", {}, guest())).snapshots;
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(snaps[0].doc, "d1");
  EXPECT_TRUE(read<proto::SnapshotsResponse>(call("GET", "/v2/spaces/s1/docs/d2/snapshots", {}, guest())).snapshots.empty());
  // A share opens only the space its document is in: the stranger holds none in s1, and the guest
  // holds none in s2.
  const std::pair<const char*, const User*> refused[] = {{"/v2/spaces/s1/docs", &stranger()},
                                                         {"/v2/spaces/s2/docs", &guest()},
                                                         {"/v2/spaces/s1/members", &stranger()},
                                                         {"/v2/spaces/s2/members", &guest()}};
  for (const auto& [target, user] : refused) EXPECT_EQ(call("GET", target, {}, *user).status, 403) << target;
  // The members, with their published keys, are the share holder's to see:
  // whoever of them wrote to the shared document is checked by them.
  EXPECT_EQ(call("GET", "/v2/spaces/s1/members", {}, guest()).status, 200);

  // Only an "edit" share lets its holder push, and only to that document.
  auto push = [&](const char* doc) {
    proto::ChangeDto c{doc, "00000000000000cd", 1, 2, 1, "dev-b", "ZGF0YQ==", "c2ln", {}, {}, {}};
    return call("POST", "/v2/spaces/s1/changes", json_body(proto::PushChangesRequest{{c}}), guest());
  };
  // With nothing but a "read" share the whole request is refused. Once the guest may edit one
  // document, the refusal moves into the result of the single change, as the push to d2 shows.
  EXPECT_EQ(push("d1").status, 403);
  ASSERT_EQ(share({grant("d1", guest(), "edit")}, owner()).status, 204);
  auto results = read<proto::PushChangesResponse>(push("d1")).results;
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, "ok");
  results = read<proto::PushChangesResponse>(push("d2")).results;
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].code, "role_forbidden");
}

TEST_F(ServerShares, APageInvitationSharesOnlyTheDocumentsItNames) {
  auto [body, keys] = crypto::sign_invite(owner().keys, "p1", "s1", std::string("d1"), "edit", now_ms() + 60'000, 2, {},
                                          crypto::team::new_invite_keys());
  // d1 is the document given to sign_invite and d2 comes in through `docs`, so the invitation
  // covers these two and not d3.
  body.docs = std::vector<std::string>{"d2"};
  ASSERT_EQ(call("POST", "/v2/spaces/s1/invites", json_body(body), owner()).status, 200);
  const std::string sig = crypto::sign_invite_accept(keys, guest().keys);
  // Every acceptance built here names the guest and carries the guest's signature, whoever sends
  // it. Only the envelopes vary.
  auto acceptance = [&](std::vector<proto::DocEnvelopeDto> envelopes) {
    return proto::InviteAcceptRequest{keys.auth_b64(), std::nullopt,
                                      proto::ShareAcceptDto{"d1", guest().keys.user_id, sig}, std::nullopt,
                                      std::move(envelopes)};
  };
  // An envelope for a document outside the invitation refuses the whole acceptance. The invitation
  // stays usable, as the next request shows.
  EXPECT_EQ(call("POST", "/v2/invites/p1/accept", json_body(acceptance({{"d3", 1, "eA==", {}}})), guest()).status, 403);
  TestResponse ok = call("POST", "/v2/invites/p1/accept",
                         json_body(acceptance({{"d1", 1, "djE=", {}}, {"d1", 2, "djI=", proof(2, guest())},
                                               {"d2", 1, "ZDI=", proof(1, guest())}})),
                         guest());
  ASSERT_EQ(ok.status, 200) << ok.body;
  // d1 came with two envelopes but is listed once.
  EXPECT_EQ(read<proto::AcceptInviteResponse>(ok).docs, (std::vector<std::string>{"d1", "d2"}));
  auto shared = shared_with(guest());
  ASSERT_EQ(shared.size(), 2u);
  EXPECT_EQ(shared[0].role, "edit");
  // The share counts as added by the owner who signed the invitation, while its proof is the one
  // the guest sent along.
  EXPECT_EQ(shared[0].added_by, owner().keys.user_id);
  EXPECT_EQ(listed("s1", "d1").shares->at(0).proof, proof(2, guest()));
  // The stranger sends an acceptance made out to the guest, which must not work for another
  // account.
  EXPECT_EQ(call("POST", "/v2/invites/p1/accept", json_body(acceptance({})), stranger()).status, 403);
}

TEST_F(ServerShares, DeletingASpaceLeavesNothingOfIt) {
  // A share, an invitation, a code, a change and a blob are stored first, so that each check after
  // the deletion has something that could have been left behind.
  ASSERT_EQ(share({grant("d1", guest())}, owner()).status, 204);
  auto [invite, keys] = crypto::sign_invite(owner().keys, "i1", "s1", std::nullopt, "reader", now_ms() + 60'000, 1, {},
                                            crypto::team::new_invite_keys());
  ASSERT_EQ(call("POST", "/v2/spaces/s1/invites", json_body(invite), owner()).status, 200);
  ASSERT_EQ(call("POST", "/v2/spaces/s1/invites/i1/code",
                 json_body(proto::InviteCodeCreateRequest{"code1", "eA==", now_ms() + 60'000}), owner())
                .status,
            200);
  proto::ChangeDto change{"d1", "00000000000000ab", 1, 2, 1, "dev-a", "ZGF0YQ==", "c2ln", {}, {}, {}};
  ASSERT_EQ(call("POST", "/v2/spaces/s1/changes", json_body(proto::PushChangesRequest{{change}}), owner()).status, 200);
  ASSERT_EQ(call("PUT", "/v2/spaces/s1/blobs/b1/0", "bytes", owner()).status, 204);

  EXPECT_EQ(call("DELETE", "/v2/spaces/s1", {}, guest()).status, 403);
  ASSERT_EQ(call("DELETE", "/v2/spaces/s1", {}, owner()).status, 204);
  EXPECT_TRUE(shared_with(guest()).empty());
  // Goes through the client directly, since this call needs an extra header and carries no token.
  // The header holds the right key, so the 404 means that the invitation is gone.
  auto fetched = client->call("GET", "/v2/invites/i1", {}, {}, {{"X-Plumwick-Invite-Auth", keys.auth_b64()}});
  EXPECT_EQ(fetched->status, 404);
  EXPECT_EQ(client->call("GET", "/v2/invite-codes/code1")->status, 404);

  // The same id made again is a new, empty space.
  create_team("s1");
  EXPECT_TRUE(read<proto::DocsResponse>(call("GET", "/v2/spaces/s1/docs", {}, owner())).docs.empty());
  auto changes = read<proto::ChangesResponseV2>(call("GET", "/v2/spaces/s1/changes?since=0", {}, owner()));
  EXPECT_TRUE(changes.changes.empty());
  EXPECT_EQ(changes.latest_seq, 0);
  EXPECT_TRUE(read<proto::InviteListResponse>(call("GET", "/v2/spaces/s1/invites", {}, owner())).invites.empty());
  EXPECT_EQ(call("GET", "/v2/spaces/s1/blobs/b1/0", {}, owner()).status, 404);
}

TEST_F(ServerShares, NumbersInQueriesAndPathsAreStrictDecimals) {
  // Covers trailing letters, a leading space, a leading zero, a plus sign, a fraction, minus zero,
  // an exponent, a number beyond 64 bits and a bad number in a path.
  const char* refused[] = {
      "/v2/spaces/s1/roster?since=1x", "/v2/spaces/s1/roster?since=%201", "/v2/spaces/s1/docs?since=01",
      "/v2/spaces/s1/docs?since=%2B1", "/v2/spaces/s1/changes?since=0&limit=5.0", "/v2/spaces/s1/changes?since=-0",
      "/v2/me/inbox?since=1e3",        "/v2/me/inbox?since=99999999999999999999", "/v2/spaces/s1/blobs/b1/1x",
  };
  for (const char* target : refused) {
    TestResponse r = call("GET", target, {}, owner());
    EXPECT_EQ(r.status, 400) << target;
    EXPECT_EQ(member_of("code", r.body), "bad_request") << target;
  }
  // A minus sign is allowed before a number other than zero, down to -9223372036854775808, the
  // lowest signed 64-bit value.
  for (const char* target : {"/v2/spaces/s1/roster?since=0", "/v2/spaces/s1/docs?since=-1",
                             "/v2/spaces/s1/changes?since=-9223372036854775808&limit=10", "/v2/me/inbox?since=12"})
    EXPECT_EQ(call("GET", target, {}, owner()).status, 200) << target;
}

}  // namespace share_routes_test
}  // namespace plumwick::sync_test
