// Invitations, codes and join requests through raw HTTPS calls, with real
// signed invitation records, roster entries and acceptance signatures.
#include <gtest/gtest.h>

#include "engine/crypto/invite_codes.h"
#include "engine/crypto/invites.h"
#include "engine/crypto/team_signatures.h"
#include "engine/proto/invite_fetch.h"
#include "engine/proto/invites.h"
#include "engine/proto/join_requests.h"
#include "engine/proto/members.h"
#include "engine/proto/roster.h"
#include "engine/proto/space_keys.h"
#include "engine/sync/testing/live_client.h"
#include "engine/sync/testing/tests/team_fixture.h"

namespace plumwick::sync_test {
namespace invite_routes_test {

// Each test starts with the team space "s1", which has the owner as its only member; guest and
// stranger have accounts but no membership. An invitation is signed by make_invite() and
// registered by invite(), and then either accepted directly, with a roster entry the joiner signs,
// or claimed as a join request that an admin decides. Signing, building and sending are separate
// steps so that a test can spoil one part of an otherwise valid request.
class ServerInvites : public TeamFixture {
 protected:
  void SetUp() override {
    TeamFixture::SetUp();
    create_team("s1");
  }
  // An invitation to "s1" registered by the owner.
  struct Invite {
    proto::InviteCreateRequest body;
    crypto::InviteKeys keys;
  };
  // Only signs the invitation; the server doesn't know of it until the body is posted. Tests use
  // this to alter a body after signing, or to get well-formed keys that belong to no registered
  // invitation. The default expiry is worked out anew at each call and lies an hour ahead.
  Invite make_invite(const std::string& id, std::string role = "editor", std::int64_t max_uses = 1,
                     std::int64_t expires = now_ms() + 3'600'000, std::optional<std::string> mode = std::nullopt) {
    auto [body, keys] = crypto::sign_invite(owner().keys, id, "s1", std::nullopt, role, expires, max_uses, {},
                                            crypto::team::new_invite_keys(), mode);
    return {std::move(body), std::move(keys)};
  }
  // Registers an editor invitation as the owner. A failure is reported without stopping the test,
  // because the invitation has to be returned.
  Invite invite(const std::string& id, std::int64_t max_uses = 1, std::int64_t expires = now_ms() + 3'600'000,
                std::optional<std::string> mode = std::nullopt) {
    Invite i = make_invite(id, "editor", max_uses, expires, std::move(mode));
    TestResponse r = call("POST", "/v2/spaces/s1/invites", json_body(i.body), owner());
    EXPECT_EQ(r.status, 200) << r.body;
    return i;
  }
  // Sent without an account token: the header with the auth value is all that a caller needs to
  // read an invitation.
  TestResponse fetch(const std::string& id, const std::string& auth) {
    auto r = client->call("GET", "/v2/invites/" + id, {}, {}, {{"X-Plumwick-Invite-Auth", auth}});
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : TestResponse{};
  }
  // The space form of an acceptance by `u`, continuing the roster's head,
  // its entry naming `epoch`.
  proto::InviteAcceptRequest acceptance(const Invite& i, const User& u, std::int64_t epoch = 0) {
    // The head is read from the server at each call, so an acceptance fits the roster only until
    // the next entry is appended. Build it right before sending it, and never keep one across
    // another change of the roster.
    auto head = read<proto::InviteFetchResponse>(fetch(i.body.record.invite_id, i.keys.auth_b64()));
    // The builder takes the number and hash of the entry before: with only the first entry, number
    // 0, in the roster, the joiner's entry becomes 1. An absent head counts as -1. The entry is
    // signed with the joiner's own keys and carries the invitation's record and an acceptance made
    // with the invitation's keys, which together stand in for an admin's signature.
    auto entry = crypto::build_roster_entry(u.keys, head.roster_latest.value_or(-1), head.roster_hash.value_or(""),
                                            "s1", "add", u.keys.user_id, i.body.record.role, now_ms(), epoch,
                                            i.body.record, crypto::sign_invite_accept(i.keys, u.keys));
    return {i.keys.auth_b64(), entry, std::nullopt, proto::EnvelopeDto{0, "c2VhbGVk", u.keys.user_id}, std::nullopt};
  }
  // The body is passed in, not built here, so that a test can change it between building and
  // sending.
  TestResponse accept(const Invite& i, const proto::InviteAcceptRequest& body, const User& u) {
    return call("POST", "/v2/invites/" + i.body.record.invite_id + "/accept", json_body(body), u);
  }
  // A join request by `u` through `i`, its claim made at t = 1234.
  TestResponse claim(const Invite& i, const User& u) {
    // The fixed time lets the test recognise this claim in the list the admin sees.
    proto::InviteClaimRequest body{i.keys.auth_b64(), crypto::sign_invite_accept(i.keys, u.keys), 1234, "c2ln"};
    return call("POST", "/v2/invites/" + i.body.record.invite_id + "/requests", json_body(body), u);
  }
};

TEST_F(ServerInvites, CreationNeedsAnAdminAndTheAdminsSignedRecord) {
  // The changes are plain function pointers, so the lambdas can't capture anything and get the
  // other user as an argument.
  struct Case {
    const char* what;
    void (*change)(proto::InviteCreateRequest&, const User& other);
    bool by_guest;
    int status;
  };
  // The changes are made after signing. For a record naming another author the answer is 403 and
  // not the 400 of a signature that doesn't verify, so the two refusals can be told apart. The
  // last case changes nothing: there only the caller is wrong.
  const Case cases[] = {
      {"record of another space", [](proto::InviteCreateRequest& q, const User&) { q.record.space = "s9"; }, false, 400},
      {"record by another user", [](proto::InviteCreateRequest& q, const User& o) { q.record.by = o.keys.user_id; },
       false, 403},
      {"signature that does not verify", [](proto::InviteCreateRequest& q, const User&) { q.record.role = "admin"; },
       false, 400},
      {"authHash that is no digest", [](proto::InviteCreateRequest& q, const User&) { q.auth_hash = "abc"; }, false, 400},
      {"caller not a member", [](proto::InviteCreateRequest&, const User&) {}, true, 403},
  };
  for (const Case& c : cases) {
    Invite i = make_invite("bad");
    c.change(i.body, stranger());
    EXPECT_EQ(call("POST", "/v2/spaces/s1/invites", json_body(i.body), c.by_guest ? guest() : owner()).status,
              c.status)
        << c.what;
  }
  // Even the owner can't invite somebody as owner, although this record is properly signed and
  // unaltered.
  EXPECT_EQ(call("POST", "/v2/spaces/s1/invites", json_body(make_invite("own", "owner").body), owner()).status, 403);

  const Invite i = invite("i1");
  // The same body is posted a second time and answered with the invitation's data, not refused as
  // a repeat.
  auto info = read<proto::InviteInfo>(call("POST", "/v2/spaces/s1/invites", json_body(i.body), owner()));
  // The creation time is chosen by the server, so it is taken from the answer itself; all other
  // members are compared with known values, among them 1 allowed use and 0 made.
  EXPECT_EQ(info, (proto::InviteInfo{"i1", "s1", std::nullopt, "editor", owner().keys.user_id, info.created_at,
                                     i.body.record.expires, 1, 0, std::nullopt}));
  // Exactly one invitation is listed: the refused ones left nothing behind, and the repeated one
  // wasn't stored twice.
  EXPECT_EQ(read<proto::InviteListResponse>(call("GET", "/v2/spaces/s1/invites", {}, owner())).invites,
            std::vector<proto::InviteInfo>{info});
  EXPECT_EQ(call("GET", "/v2/spaces/s1/invites", {}, guest()).status, 403);
}

TEST_F(ServerInvites, FetchNeedsTheAuthValueAndShowsUsesAndTheRosterHead) {
  const Invite i = invite("i1");
  // No value, a value that is too short and a proper value of another invitation all get the same
  // answer, and an unknown id below gets the same status. A caller without the right value doesn't
  // learn from it that the id exists.
  for (const std::string& auth : {std::string(), std::string("AAAA"), make_invite("x").keys.auth_b64()}) {
    TestResponse r = fetch("i1", auth);
    EXPECT_EQ(r.status, 404) << auth;
    EXPECT_EQ(member_of("code", r.body), "invite_not_found");
  }
  EXPECT_EQ(fetch("nope", i.keys.auth_b64()).status, 404);
  auto f = read<proto::InviteFetchResponse>(fetch("i1", i.keys.auth_b64()));
  EXPECT_EQ(f.record, i.body.record);
  EXPECT_EQ(f.package_enc, i.body.package_enc);
  EXPECT_EQ(f.server_urls, std::vector<std::string>{server->url});
  EXPECT_EQ(f.uses, 0);
  EXPECT_EQ(f.revoked, false);
  // The roster's first entry has number 0, so 0 means one entry here and not an empty roster. A
  // joiner continues from this number and hash.
  EXPECT_EQ(f.roster_latest, 0);
  EXPECT_EQ(f.roster_hash, genesis_hash);
}

TEST_F(ServerInvites, AcceptanceAppendsTheJoinersOwnEntryForThisInvitation) {
  const Invite i = invite("i1");
  const Invite other = invite("i2");
  struct Case {
    const char* what;
    void (*change)(proto::InviteAcceptRequest&, const Invite& other);
    int status;
    const char* code;
  };
  // Each case spoils one member of a valid acceptance. The stale number 0 is already taken by the
  // roster's first entry, where 1 would be right, and is told apart by its 409: a joiner who was
  // merely overtaken can read the head again and retry. The case of the wrong key uses a real
  // signature, but one made for another purpose.
  const Case cases[] = {
      {"stale roster number", [](proto::InviteAcceptRequest& q, const Invite&) { q.roster_entry->n = 0; }, 409,
       "roster_conflict"},
      {"another role", [](proto::InviteAcceptRequest& q, const Invite&) { q.roster_entry->role = "admin"; }, 403,
       "forbidden"},
      {"record of another invitation",
       [](proto::InviteAcceptRequest& q, const Invite& o) { q.roster_entry->invite = o.body.record; }, 403, "forbidden"},
      {"acceptance signed with another invitation's key",
       [](proto::InviteAcceptRequest& q, const Invite& o) { q.roster_entry->invite_sig = o.body.record.sig; }, 403,
       "forbidden"},
      {"no envelope", [](proto::InviteAcceptRequest& q, const Invite&) { q.envelope.reset(); }, 400, "bad_request"},
      {"wrong auth value", [](proto::InviteAcceptRequest& q, const Invite& o) { q.invite_auth = o.keys.auth_b64(); },
       404, "invite_not_found"},
  };
  for (const Case& c : cases) {
    // Built afresh for each case, so that no change carries over to the next.
    proto::InviteAcceptRequest body = acceptance(i, guest());
    c.change(body, other);
    TestResponse r = accept(i, body, guest());
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    EXPECT_EQ(member_of("code", r.body), c.code) << c.what;
  }

  // The invitation allows a single use, so this success also proves that none of the refusals
  // above counted as one. The number 1 in the answer shows that they added nothing to the roster
  // either.
  TestResponse ok = accept(i, acceptance(i, guest()), guest());
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(read<proto::AcceptInviteResponse>(ok), (proto::AcceptInviteResponse{"s1", "editor", std::nullopt, 1}));
  auto members = read<proto::MembersResponse>(call("GET", "/v2/spaces/s1/members", {}, guest())).members;
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[1].role, "editor");
  // The new member can read the space's keys at once, and finds the envelope sent with the
  // acceptance stored under the own user id.
  auto keys = read<proto::SpaceKeysResponse>(call("GET", "/v2/spaces/s1/keys", {}, guest()));
  EXPECT_EQ(keys.envelopes, (std::vector<proto::EnvelopeDto>{{0, "c2VhbGVk", guest().keys.user_id}}));
  EXPECT_EQ(read<proto::InviteFetchResponse>(fetch("i1", i.keys.auth_b64())).uses, 1);
}

TEST_F(ServerInvites, RevokedUsedUpAndExpiredInvitationsAreRefusedButStillFetched) {
  // One use is the default, so the guest's acceptance below uses it up.
  const Invite used = invite("used");
  ASSERT_EQ(accept(used, acceptance(used, guest()), guest()).status, 200);
  const Invite revoked = invite("revoked", 5);
  ASSERT_EQ(call("DELETE", "/v2/spaces/s1/invites/revoked", {}, owner()).status, 204);
  // Revoking again is no error, so a repeated request does no harm; only an id the space never had
  // gives 404.
  EXPECT_EQ(call("DELETE", "/v2/spaces/s1/invites/revoked", {}, owner()).status, 204);
  EXPECT_EQ(call("DELETE", "/v2/spaces/s1/invites/unknown", {}, owner()).status, 404);
  // Registering accepts an expiry that has already passed; the time matters only when the
  // invitation is used.
  const Invite expired = invite("expired", 5, now_ms() - 1);
  const Invite requests = invite("requests", 5, now_ms() + 3'600'000, "request");

  struct Case {
    const Invite* invite;
    int status;
    const char* code;
  };
  // The stranger is no member and each acceptance is correctly built, so the state of the
  // invitation is the only reason to refuse. An invitation of the "request" mode is valid but
  // can't be accepted directly, hence 400 and not 410.
  for (const Case& c : {Case{&used, 410, "invite_used"}, Case{&revoked, 410, "invite_revoked"},
                        Case{&expired, 410, "invite_expired"}, Case{&requests, 400, "bad_request"}}) {
    const std::string& id = c.invite->body.record.invite_id;
    TestResponse r = accept(*c.invite, acceptance(*c.invite, stranger()), stranger());
    EXPECT_EQ(r.status, c.status) << id << ": " << r.body;
    EXPECT_EQ(member_of("code", r.body), c.code) << id;
    // That a spent invitation can still be fetched matters to the helper too: acceptance() reads
    // the roster's head through this route.
    EXPECT_EQ(fetch(id, c.invite->keys.auth_b64()).status, 200) << id;
  }
  EXPECT_EQ(read<proto::InviteFetchResponse>(fetch("revoked", revoked.keys.auth_b64())).revoked, true);
  auto list = read<proto::InviteListResponse>(call("GET", "/v2/spaces/s1/invites", {}, owner())).invites;
  ASSERT_EQ(list.size(), 4u);
  // The list is in order of creation: used, revoked, expired, requests. Expiry isn't recorded as a
  // revocation, so the third has no time of revoking.
  EXPECT_EQ(list[0].uses, 1);
  EXPECT_TRUE(list[1].revoked_at.has_value());
  EXPECT_FALSE(list[2].revoked_at.has_value());
}

// The guest joins, is removed with a rotation to epoch 1 and tries to come
// back through an invitation made before; a stranger joins late through it,
// leaves, and comes back. Whatever every member's roster check would refuse
// (a return through an invitation older than the removal, whichever epoch
// its entry names; an entry older than its author's leaving; an epoch the
// space has not had) is refused and the roster stays as it was.
TEST_F(ServerInvites, AJoinerEntryThatTheMembersWouldRefuseNeverReachesTheRoster) {
  // Ten uses are allowed so that running out of them can't be the reason for any refusal below.
  const Invite old = invite("old", 10);
  // Kept in a variable because the next entry has to name the hash of the one sent here.
  proto::InviteAcceptRequest joined = acceptance(old, guest());
  ASSERT_EQ(accept(old, joined, guest()).status, 200);
  const std::int64_t t = now_ms();
  // The joiner's entry is number 1, so this one becomes 2 and the removal, chained to its hash, 3.
  // The order matters: each entry names the number and hash of the one before, so neither can be
  // built or sent out of turn.
  const auto rotate = crypto::build_roster_entry(owner().keys, 1, hash_of(*joined.roster_entry), "s1", "rotate",
                                                 owner().keys.user_id, std::nullopt, t, 1);
  const auto remove = crypto::build_roster_entry(owner().keys, rotate.n, hash_of(rotate), "s1", "remove",
                                                 guest().keys.user_id, std::nullopt, t, 1);
  // Both entries go in one request with the new epoch 1. Only the owner gets an envelope for it,
  // so the removed guest receives no key of the new epoch.
  const proto::KeyRotationRequest rotation{1, "Y2hhaW4=", {{owner().keys.user_id, "c2VhbGVk"}}, {rotate, remove}};
  ASSERT_EQ(call("POST", "/v2/spaces/s1/keys/rotate", json_body(rotation), owner()).status, 200);

  auto roster_length = [&]() {
    return read<proto::RosterResponse>(call("GET", "/v2/spaces/s1/roster", {}, owner())).entries.size();
  };
  struct Case {
    const char* what;
    const User* who;
    std::int64_t epoch;
    int status;
  };
  // The acceptance is built on the current head, so its number and hash are right and only the
  // rule under test can refuse it. Comparing the length before and after shows that nothing was
  // appended. The 410 uses the code invite_revoked although the invitation itself is still open to
  // others.
  auto refused = [&](const Case& c) {
    const std::size_t before = roster_length();
    TestResponse r = accept(old, acceptance(old, *c.who, c.epoch), *c.who);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    EXPECT_EQ(member_of("code", r.body), c.status == 410 ? "invite_revoked" : "bad_request") << c.what;
    EXPECT_EQ(roster_length(), before) << c.what;
  };
  // The space is at epoch 1 by now: 2 hasn't been reached and -1 was never an epoch, so both are
  // bad requests for anybody. The epochs 0 and 1 exist, and the guest is refused at both because
  // the invitation is older than the removal.
  for (const Case& c : {Case{"the removed guest, at the invitation's epoch", &guest(), 0, 410},
                        Case{"the removed guest, at the current epoch", &guest(), 1, 410},
                        Case{"a stranger at an epoch still to come", &stranger(), 2, 400},
                        Case{"a stranger at an epoch before the first", &stranger(), -1, 400}})
    refused(c);

  // A late joiner is no returner: the stranger comes in at epoch 0, leaves
  // at epoch 1, and may come back only at an epoch from then on.
  ASSERT_EQ(accept(old, acceptance(old, stranger()), stranger()).status, 200);
  // The roster has grown since the entries above: the stranger's is number 4. The head is read
  // again so that the leaving entry continues from it as number 5.
  auto head = read<proto::RosterResponse>(call("GET", "/v2/spaces/s1/roster", {}, owner()));
  // The stranger signs the own removal, and this is what sets it apart from the guest's, which the
  // owner signed.
  const auto leave = crypto::build_roster_entry(stranger().keys, head.latest, head.hashes.back(), "s1",
                                                "remove", stranger().keys.user_id, std::nullopt, now_ms(), 1);
  ASSERT_EQ(call("POST", "/v2/spaces/s1/roster", json_body(leave), stranger()).status, 200);
  refused({"the stranger who left, at an epoch before the leaving", &stranger(), 0, 410});
  // The same old invitation works at epoch 1 for the stranger, who left, while it failed at epoch
  // 1 for the guest, who was removed. Only a removal by somebody else calls for a newer
  // invitation.
  EXPECT_EQ(accept(old, acceptance(old, stranger(), 1), stranger()).status, 200);

  // An invitation made after the removal lets the guest back in.
  const Invite fresh = invite("fresh");
  // The entry has to name epoch 1, the one of the removal; the helper's default would be 0.
  TestResponse back = accept(fresh, acceptance(fresh, guest(), 1), guest());
  EXPECT_EQ(back.status, 200) << back.body;
}

// The guest, made an admin, invites; while demoted to editor, the
// invitation neither lets anybody join nor makes an account; once the guest
// is an admin again, it does.
TEST_F(ServerInvites, AnInvitationWhoseAuthorCanNoLongerInviteAdmitsNobody) {
  proto::RosterEntryDto head = read<proto::RosterResponse>(call("GET", "/v2/spaces/s1/roster", {}, owner())).entries[0];
  // Each call continues from `head` and stores the new entry there, so the calls chain: number 1
  // adds the guest, 2 demotes and 3 promotes again. This holds only while nothing else is appended
  // in between. The refused acceptance further down must therefore leave the roster alone, or the
  // third call would be out of date.
  auto set_role = [&](const char* type, const char* role) {
    head = crypto::build_roster_entry(owner().keys, head.n, hash_of(head), "s1", type, guest().keys.user_id,
                                      std::string_view(role), now_ms(), 0);
    ASSERT_EQ(call("POST", "/v2/spaces/s1/roster", json_body(head), owner()).status, 200);
  };
  set_role("add", "admin");
  // Signed here and not through make_invite(), because that helper signs with the owner's keys and
  // the author has to be the guest.
  auto [body, keys] = crypto::sign_invite(guest().keys, "theirs", "s1", std::nullopt, "editor", now_ms() + 3'600'000, 5,
                                          {}, crypto::team::new_invite_keys(), std::nullopt);
  const Invite theirs{std::move(body), std::move(keys)};
  ASSERT_EQ(call("POST", "/v2/spaces/s1/invites", json_body(theirs.body), guest()).status, 200);
  // The invitation was registered while the guest was an admin and isn't touched by the demotion.
  // What changes is the answer: the author's role is looked at again each time somebody uses the
  // invitation.
  set_role("role", "editor");

  TestResponse refused = accept(theirs, acceptance(theirs, stranger()), stranger());
  EXPECT_EQ(refused.status, 410) << refused.body;
  EXPECT_EQ(member_of("code", refused.body), "invite_revoked");
  // Making an account from an invitation goes by another route than accepting it, so the author's
  // role has to be checked there as well. The request is sent without a token, as the newcomer has
  // no account yet.
  crypto::UserKeys newcomer = crypto::account::new_account_root();
  proto::CreateAccountRequest made{std::nullopt, "theirs", theirs.keys.auth_b64(),
                                   crypto::account::sign_user_keys(newcomer), new_device(newcomer, "inv-0"), {}};
  auto r = client->call("POST", "/v2/accounts", json_body(made));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 410) << r->body;
  EXPECT_EQ(member_of("code", r->body), "invite_revoked");

  // Nothing was revoked for good: with the role back, the same invitation admits the stranger.
  set_role("role", "admin");
  TestResponse joined = accept(theirs, acceptance(theirs, stranger()), stranger());
  EXPECT_EQ(joined.status, 200) << joined.body;
}

TEST_F(ServerInvites, AnAccountIsMadeFromAnInvitationThatCanStillBeUsed) {
  const Invite i = invite("i1");
  const Invite revoked = invite("revoked");
  ASSERT_EQ(call("DELETE", "/v2/spaces/s1/invites/revoked", {}, owner()).status, 204);
  struct Case {
    std::string id;
    std::string auth;
    int status;
    const char* code;
  };
  // The first case pairs a usable invitation with the auth value of another and gets the answer of
  // an unknown id. The second has the right value, so it may learn the real reason, that the
  // invitation is revoked.
  const Case cases[] = {
      {"i1", revoked.keys.auth_b64(), 404, "invite_not_found"},
      {"revoked", revoked.keys.auth_b64(), 410, "invite_revoked"},
      {"i1", i.keys.auth_b64(), 200, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    // New keys and a new device name, inv-0 to inv-2, for each case keep a refused attempt from
    // affecting the next.
    crypto::UserKeys keys = crypto::account::new_account_root();
    proto::CreateAccountRequest req{std::nullopt, c.id, c.auth, crypto::account::sign_user_keys(keys),
                                    new_device(keys, "inv-" + std::to_string(n++)), {}};
    auto r = client->call("POST", "/v2/accounts", json_body(req));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.id << ": " << r->body;
    EXPECT_EQ(member_of("code", r->body), c.code) << c.id;
  }
  // Making the account uses nothing: the invitation is used when accepted.
  EXPECT_EQ(read<proto::InviteFetchResponse>(fetch("i1", i.keys.auth_b64())).uses, 0);
}

TEST_F(ServerInvites, CodesLeadToTheirInvitationUntilItIsRevoked) {
  invite("i1");
  const std::string path = "/v2/spaces/s1/invites/i1/code";
  // The code is valid for a minute, far less than the hour of its invitation; the two expire
  // independently.
  const proto::InviteCodeCreateRequest code{"lookup-id_1", "d3JhcHBlZA==", now_ms() + 60'000};
  auto made = read<proto::InviteCodeInfo>(call("POST", path, json_body(code), owner()));
  EXPECT_EQ(made, (proto::InviteCodeInfo{"i1", code.expires_at}));
  EXPECT_EQ(call("POST", path, json_body(code), owner()).status, 200);  // sent again: the same code
  // Unlike an invitation, a code that has already expired is refused when it is made.
  EXPECT_EQ(call("POST", path, json_body(proto::InviteCodeCreateRequest{"x", "eA==", now_ms() - 1}), owner()).status,
            400);
  EXPECT_EQ(call("POST", "/v2/spaces/s1/invites/none/code", json_body(code), owner()).status, 404);
  EXPECT_EQ(call("POST", path, json_body(code), guest()).status, 403);

  // The escapes decode to lookup-id_1. The call carries no token, since whoever types in a code
  // may not have an account yet.
  auto found = client->call("GET", "/v2/invite-codes/lookup%2Did%5F1");
  ASSERT_TRUE(found);
  // The answer gives the wrapped text back unchanged, with the invitation's id and the server's
  // address and pin, but not the invitation's auth value in a member of its own.
  EXPECT_EQ(read<proto::InviteCodeResponse>(*found),
            (proto::InviteCodeResponse{"i1", code.wrapped, code.expires_at, {server->url}, std::nullopt, server->pin}));
  EXPECT_EQ(client->call("GET", "/v2/invite-codes/other")->status, 404);
  ASSERT_EQ(call("DELETE", "/v2/spaces/s1/invites/i1", {}, owner()).status, 204);
  // Revoking the invitation takes its code along: the lookup no longer finds it, and the very code
  // that could be sent again before is now refused with 410.
  EXPECT_EQ(client->call("GET", "/v2/invite-codes/lookup%2Did%5F1")->status, 404);
  EXPECT_EQ(call("POST", path, json_body(code), owner()).status, 410);
}

TEST_F(ServerInvites, JoinRequestsWaitForOneDecisionOfAnAdmin) {
  // The mode "request" is what makes this invitation take claims. The direct one below refuses
  // them with 400, just as an invitation for requests refuses an acceptance.
  const Invite link = invite("link", 2, now_ms() + 3'600'000, "request");
  const Invite direct = invite("direct");
  EXPECT_EQ(claim(direct, stranger()).status, 400);
  TestResponse first = claim(link, stranger());
  ASSERT_EQ(first.status, 200) << first.body;
  auto mine = read<proto::MyJoinRequestDto>(first);
  EXPECT_EQ(mine.state, "pending");
  EXPECT_EQ(mine.space_id, "s1");
  // The whole answer is compared, so asking again neither opens a second request nor alters the
  // first.
  EXPECT_EQ(read<proto::MyJoinRequestDto>(claim(link, stranger())), mine);  // asked again: the same request

  auto listed = read<proto::JoinRequestsResponse>(call("GET", "/v2/spaces/s1/requests", {}, owner())).requests;
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].user_id, stranger().keys.user_id);
  EXPECT_EQ(listed[0].record, link.body.record);
  EXPECT_EQ(listed[0].t, 1234);
  ASSERT_TRUE(listed[0].keys);
  EXPECT_EQ(listed[0].keys->sign_pub, stranger().keys.sign.public_b64());
  // A use is counted when the request is made, before anybody has decided, and only once although
  // the stranger asked twice.
  EXPECT_EQ(read<proto::InviteFetchResponse>(fetch("link", link.keys.auth_b64())).uses, 1);

  const std::string decide = "/v2/spaces/s1/requests/" + stranger().keys.user_id;
  // The last member names another invitation of the space, "direct". It has to exist: with "none"
  // the decision is refused as a bad request and the request stays pending, which is why the valid
  // approval after it still succeeds.
  const proto::JoinDecisionRequest approve{"link", true, std::string("direct")};
  EXPECT_EQ(call("GET", "/v2/spaces/s1/requests", {}, stranger()).status, 403);
  EXPECT_EQ(call("POST", decide, json_body(proto::JoinDecisionRequest{"link", true, std::string("none")}), owner())
                .status,
            400);
  EXPECT_EQ(call("POST", decide, json_body(approve), owner()).status, 204);
  // A request is decided once. Even the same decision sent again is a conflict, unlike the
  // repeated claim above.
  EXPECT_EQ(call("POST", decide, json_body(approve), owner()).status, 409);
  EXPECT_EQ(call("POST", "/v2/spaces/s1/requests/nobody", json_body(approve), owner()).status, 404);
  // The stranger is still no member and can't list the space's requests, so the outcome is read
  // from the caller's own list.
  auto own = read<proto::MyJoinRequestsResponse>(call("GET", "/v2/me/requests", {}, stranger())).requests;
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].state, "approved");
  EXPECT_TRUE(own[0].decided_at.has_value());
}

TEST_F(ServerInvites, TeamChangesArePushedToTheUsersTheyConcern) {
  const Invite i = invite("i1");
  const Invite link = invite("link", 5, now_ms() + 3'600'000, "request");
  // Opened in the order of `users`, so that the indexes below mean 0 for the owner, 1 for the
  // guest and 2 for the stranger.
  std::vector<std::unique_ptr<TestSocket>> sockets;
  for (const User& u : users) {
    auto s = TestSocket::open(server->port, server->pin, u.token);
    ASSERT_TRUE(s) << s.error().message;
    // The greeting has to be taken off first, or expect_push() would read it in place of the first
    // push. All sockets are open before anything changes, so no push is missed.
    auto hello = (*s)->next();
    ASSERT_TRUE(hello && hello->t == "hello");
    sockets.push_back(std::move(*s));
  }
  // Takes exactly one message from that user's socket and waits up to five seconds for it. Each
  // call uses up a push, so the calls have to follow the order in which the changes are made.
  auto expect_push = [&](std::size_t user, const char* kind, const char* after) {
    auto e = sockets[user]->next(std::chrono::seconds(5));
    ASSERT_TRUE(e) << after << ": " << e.error().message;
    EXPECT_EQ(e->t, kind) << after;
  };
  ASSERT_EQ(accept(i, acceptance(i, guest()), guest()).status, 200);
  expect_push(0, "roster", "an acceptance, to the owner");
  expect_push(1, "roster", "an acceptance, to the joiner");
  ASSERT_EQ(claim(link, stranger()).status, 200);
  expect_push(0, "roster", "a join request, to an admin");
  // A refusal needs no second invitation, so the last member stays empty here, where an approval
  // names one.
  ASSERT_EQ(call("POST", "/v2/spaces/s1/requests/" + stranger().keys.user_id,
                 json_body(proto::JoinDecisionRequest{"link", false, std::nullopt}), owner())
                .status,
            204);
  expect_push(2, "roster", "a decision, to the requester");
  // The guest, an editor, heard nothing of the request: its next push is the
  // one of deleting the space.
  ASSERT_EQ(call("DELETE", "/v2/spaces/s1", {}, owner()).status, 204);
  expect_push(1, "roster", "a deleted space, to a member");
}

}  // namespace invite_routes_test
}  // namespace plumwick::sync_test
