// Join requests against the test server: a space opened to requests, two
// people asking (one through "requestToJoin", one through "acceptInvite"),
// the admin's directory pass listing them verified, an approval and a
// refusal that reach the requesters' own lists, and forged requests that the
// check refuses.
#include "engine/proto/codec.h"
#include "engine/repo/repo.h"
#include "engine/sync/teams/directory_records.h"
#include "engine/sync/directory/directory_pass.h"
#include "engine/sync/directory/inbox.h"
#include "engine/sync/directory/join_requests.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/transport/api.h"
#include "engine/sync/team_commands/tests/team_fixture.h"

namespace plumwick::sync::team_ops::testing {
namespace join_test {

// The index `who` follows the order of the add_account calls, so in these tests 0 is Ana, who
// creates the space and decides on requests, and the others are the people asking.
class JoinRequests : public TeamServer {
 protected:
  SyncContext& ctx(std::size_t who) { return *accounts[who]->context(); }
  // Runs one pass with an empty MeResponse and expects it to succeed, also where the server
  // answers a request list with "not_found".
  void directory_pass(std::size_t who) {
    auto done = run([&]() { return directory_step(ctx(who), proto::MeResponse{}); });
    EXPECT_TRUE(done);
  }
  // Reads what the account has stored locally, not what the server holds. The list therefore
  // changes only after a directory pass or a command of that same account has written it.
  std::vector<proto::Req> requests_of(std::size_t who, const std::string& space) {
    std::vector<proto::Req> out;
    EXPECT_TRUE(stores[who]->with_repo([&](repo::Repo& r) -> Result<void> {
      out = plumwick::directory::join_requests_get(r, space);
      return {};
    }));
    return out;
  }
  std::vector<proto::MyReq> own_requests(std::size_t who) {
    std::vector<proto::MyReq> out;
    EXPECT_TRUE(stores[who]->with_repo([&](repo::Repo& r) -> Result<void> {
      out = plumwick::directory::my_requests_get(r);
      return {};
    }));
    return out;
  }
  // A value that is no object, a missing key and a member that is no string all give "". Comparing
  // with a non-empty text therefore also proves that the member exists.
  static std::string at(const json::Value& v, std::string_view key) {
    const json::Object* o = v.as_object();
    const json::Value* m = o ? o->find(key) : nullptr;
    return m && m->is_string() ? std::string(*m->as_string()) : std::string();
  }
  // Checks as account 0, so Ana's store supplies the pinned keys that the check consults.
  bool verifies(const proto::JoinRequestDto& r) {
    return run([&]() { return directory::verify_join_request(ctx(0), r); });
  }
};

TEST_F(JoinRequests, RequestedApprovedAndRefused) {
  ASSERT_NO_FATAL_FAILURE(add_account("Ana"));
  ASSERT_NO_FATAL_FAILURE(add_account("Bo"));
  ASSERT_NO_FATAL_FAILURE(add_account("Cy"));
  const std::string space = text_of(op(0, R"({"op":"createSpace","name":"Team"})"));
  const std::string open_op = R"({"op":"openToRequests","space":")" + space + R"(","role":"editor"})";
  auto opened = op(0, open_op);
  ASSERT_TRUE(opened.ok()) << opened.code << " " << opened.message;
  const std::string link = at(*opened.value, "appText");
  const std::string link_id = at(*opened.value->as_object()->find("invite"), "id");
  EXPECT_FALSE(opened.value->as_object()->find("code")->is_null());
  // Opened again: the same link.
  EXPECT_EQ(at(*op(0, open_op).value->as_object()->find("invite"), "id"), link_id);
  EXPECT_EQ(op(1, R"({"op":"openToRequests","space":")" + space + R"(","role":"owner"})").code, "not_member");

  auto asked = op(1, R"({"op":"requestToJoin","text":")" + link + R"("})");
  ASSERT_TRUE(asked.ok()) << asked.code << " " << asked.message;
  EXPECT_EQ(at(*asked.value, "requestId"), link_id);
  EXPECT_EQ(at(*asked.value, "title"), "Team");
  EXPECT_EQ(at(*asked.value, "state"), "pending");
  // Accepting a link of request mode does not join the space: the answer says "requested" and
  // carries no recovery phrase. It is compared as text, so the order of its keys matters as well.
  auto via_accept = op(2, R"({"op":"acceptInvite","text":")" + link + R"("})");
  ASSERT_TRUE(via_accept.ok()) << via_accept.code << " " << via_accept.message;
  EXPECT_EQ(json::to_text(*via_accept.value),
            R"({"spaceId":")" + space + R"(","pageId":null,"requested":true,"recoveryPhrase":null})");
  // The request made through "acceptInvite" is in Cy's own list at once, before any directory pass
  // of his.
  EXPECT_EQ(own_requests(2).size(), 1u);

  directory_pass(0);
  // Both requests carry the invitation's id as their request id, so only the user id tells them
  // apart. That is why the decisions below name the user.
  auto listed = requests_of(0, space);
  ASSERT_EQ(listed.size(), 2u);
  for (const proto::Req& r : listed) {
    EXPECT_TRUE(r.verified) << r.user_id;
    EXPECT_EQ(r.role, "editor");
    EXPECT_EQ(r.state, "pending");
    EXPECT_EQ(r.request_id, link_id);
  }

  EXPECT_TRUE(op(0, R"({"op":"decideRequest","space":")" + space + R"(","user":")" + user(1) + R"(","approve":true})").ok());
  // "approve" other than the literal true refuses.
  EXPECT_TRUE(op(0, R"({"op":"decideRequest","space":")" + space + R"(","user":")" + user(2) + R"(","approve":"true"})").ok());
  // Bo's request is no longer pending after the approval, so a second decision finds nothing to
  // decide.
  auto again = op(0, R"({"op":"decideRequest","space":")" + space + R"(","user":")" + user(1) + R"(","approve":true})");
  EXPECT_EQ(again.code, "not_found");
  EXPECT_EQ(again.message, "not_found: no pending request from " + user(1));
  // No directory pass of Ana has run since the decisions, so the commands themselves must have
  // updated her stored list.
  for (const proto::Req& r : requests_of(0, space)) EXPECT_EQ(r.state, r.user_id == user(1) ? "approved" : "rejected");

  // The requesters' lists still need a pass of their own to learn the outcome.
  directory_pass(1);
  directory_pass(2);
  ASSERT_EQ(own_requests(1).size(), 1u);
  EXPECT_EQ(own_requests(1)[0].state, "approved");
  EXPECT_EQ(own_requests(2)[0].state, "rejected");

  // The approval's invitation arrives in Bo's inbox and lets him in.
  ASSERT_TRUE(run([&]() { return inbox_step(ctx(1)); }));
  std::vector<plumwick::directory::Notice> inbox;
  EXPECT_TRUE(stores[1]->with_repo([&](repo::Repo& r) -> Result<void> {
    inbox = plumwick::directory::inbox_items(r);
    return {};
  }));
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(at(inbox[0].payload, "t"), "invite");
  // The notice names the request it answers by the id of the link Bo used, while the link it
  // carries is the one that admits him.
  EXPECT_EQ(at(inbox[0].payload, "request"), link_id);
  EXPECT_EQ(at(inbox[0].payload, "text"), "Team");
  EXPECT_TRUE(inbox[0].verified);  // Bo pinned Ana's key when he asked
  auto joined = op(1, R"({"op":"acceptInvite","text":")" + at(inbox[0].payload, "link") + R"("})");
  ASSERT_TRUE(joined.ok()) << joined.code << " " << joined.message;
  EXPECT_EQ(at(*joined.value, "spaceId"), space);

  // Closed: the link is forgotten; closing again sends nothing.
  const std::string close_op = R"({"op":"openToRequests","space":")" + space + R"(","open":false})";
  EXPECT_EQ(op(0, close_op).value, json::Value());
  EXPECT_EQ(op(0, close_op).value, json::Value());
  // Two closings but one DELETE: the second finds no link left to revoke.
  EXPECT_EQ(requests_to("DELETE", "/v2/spaces/{space}/invites/{invite}"), 1);
  // Cy still holds the old text, and asking with it again fails because the invitation itself is
  // revoked on the server.
  EXPECT_EQ(op(2, R"({"op":"requestToJoin","text":")" + link + R"("})").code, "invite_revoked");
}

TEST_F(JoinRequests, ForgedRequestsDoNotVerify) {
  ASSERT_NO_FATAL_FAILURE(add_account("Ana"));
  ASSERT_NO_FATAL_FAILURE(add_account("Bo"));
  const std::string space = text_of(op(0, R"({"op":"createSpace","name":"Team"})"));
  auto opened = op(0, R"({"op":"openToRequests","space":")" + space + R"(","role":"reader"})");
  ASSERT_TRUE(opened.ok());
  ASSERT_TRUE(op(1, R"({"op":"requestToJoin","text":")" + at(*opened.value, "appText") + R"("})").ok());
  auto& server = *accounts[0]->account();
  // Fetched straight from the server, because the stored list keeps only the verdict and not the
  // signatures that the cases below alter.
  auto listed = run([&]() { return transport::space_requests(*server.transport(), server.token(), space); });
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->requests.size(), 1u);
  const proto::JoinRequestDto good = listed->requests[0];
  // This baseline gives the cases their meaning: each changes one field of a request that
  // verifies, so a refusal comes from that change.
  EXPECT_TRUE(verifies(good));

  struct Case {
    std::string name;
    std::function<void(proto::JoinRequestDto&)> forge;
  };
  // The cases reach different checks. A changed invitation id, space or mode and missing keys fail
  // the field comparison before any signature is looked at; the role "admin" no longer matches the
  // signed record; t + 1 gives a statement the requester did not sign; and invite_sig is a
  // signature over something else.
  for (const Case& c : std::vector<Case>{
           {"statement of another time", [](proto::JoinRequestDto& r) { r.t += 1; }},
           {"signature of another request", [&](proto::JoinRequestDto& r) { r.sig = good.invite_sig; }},
           {"another invitation id", [](proto::JoinRequestDto& r) { r.invite_id += "x"; }},
           {"record of another space", [](proto::JoinRequestDto& r) { r.space_id = "other"; }},
           {"record without its mode", [](proto::JoinRequestDto& r) { r.record.mode.reset(); }},
           {"record re-signed by nobody", [](proto::JoinRequestDto& r) { r.record.role = "admin"; }},
           {"without keys", [](proto::JoinRequestDto& r) { r.keys.reset(); }},
           {"keys of another user", [&](proto::JoinRequestDto& r) { r.user_id = user(0); }},
       }) {
    // Each case starts from a fresh copy, so changes do not add up.
    proto::JoinRequestDto forged = good;
    c.forge(forged);
    EXPECT_FALSE(verifies(forged)) << c.name;
  }

  // A verified request names its requester only by a user-name claim that
  // verifies too.
  ASSERT_TRUE(op(1, R"({"op":"setUsername","name":"bo.bo"})").ok());
  // Fetched again because the earlier answer was taken before Bo had a user name.
  listed = run([&]() { return transport::space_requests(*server.transport(), server.token(), space); });
  // The order matters: the size is checked before the first request is indexed, and a missing
  // claim stops the test before it is dereferenced.
  ASSERT_TRUE(listed && listed->requests.size() == 1 && listed->requests[0].keys->username);
  proto::JoinRequestDto renamed = listed->requests[0];
  // Only the name changes, not its signature. The request's own check does not read the user name,
  // so the request stays verified while the claim fails.
  renamed.keys->username->name = "eve.eve";
  // The altered answer is served once, so the second pass below gets the real one. Its list
  // differs from the stored one by the user name and replaces it.
  fault("GET /v2/spaces/{space}/requests", 200, proto::to_text(proto::JoinRequestsResponse{{renamed}}), 1);
  directory_pass(0);
  auto stored = requests_of(0, space);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0].verified);
  EXPECT_EQ(stored[0].username, std::nullopt);
  directory_pass(0);
  stored = requests_of(0, space);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].username, "bo.bo");
}

TEST_F(JoinRequests, TheDirectoryPassPacesItsRequests) {
  ASSERT_NO_FATAL_FAILURE(add_account("Ana"));
  const std::string space = text_of(op(0, R"({"op":"createSpace","name":"Team"})"));
  const std::string requests = "/v2/spaces/{space}/requests";
  const std::string members = "/v2/spaces/{space}/members";
  SyncContext& c = ctx(0);
  c.live_connected.store(true);
  directory_pass(0);  // the first pass after start runs every step
  EXPECT_EQ(requests_to("GET", requests), 1);
  // Members are compared with this count rather than a fixed number, since only later growth
  // matters here.
  const int members_seen = requests_to("GET", members);
  EXPECT_GE(members_seen, 1);
  std::optional<std::string> me;
  EXPECT_TRUE(stores[0]->with_repo([&](repo::Repo& r) -> Result<void> {
    me = r.kv_get("sync2.h2.me");
    return {};
  }));
  // Compared as exact text: without a user name the fields are stored as null rather than left
  // out.
  EXPECT_EQ(me, R"({"username":null,"nextChangeAt":null,"supported":true})");

  directory_pass(0);  // live and not asked: neither requests nor members
  EXPECT_EQ(requests_to("GET", requests), 1);
  EXPECT_EQ(requests_to("GET", members), members_seen);
  c.directory.directory_wake.store(true);  // an inbox event
  directory_pass(0);
  EXPECT_EQ(requests_to("GET", requests), 2);
  // Without a live session the requests are asked for on every pass, with no wake needed. The
  // member lists have their own pacing and stay untouched.
  c.live_connected.store(false);
  directory_pass(0);
  EXPECT_EQ(requests_to("GET", requests), 3);
  EXPECT_EQ(requests_to("GET", members), members_seen);

  // A server without join requests: the pass stops for good.
  fault("GET " + requests, 404, R"({"code":"not_found","message":"not_found"})", 1);
  directory_pass(0);
  EXPECT_TRUE(c.directory.requests_unsupported.load());
  // Makes the member poll due again. Otherwise an unchanged member count could be the result of
  // pacing and would not show that the pass has stopped.
  c.directory.members_polled_at.store(0);
  directory_pass(0);
  // Four requests in all: the first pass, the wake, the pass without a live session and the one
  // answered with 404. The last pass adds none.
  EXPECT_EQ(requests_to("GET", requests), 4);
  EXPECT_EQ(requests_to("GET", members), members_seen);
}

}  // namespace join_test
}  // namespace plumwick::sync::team_ops::testing
