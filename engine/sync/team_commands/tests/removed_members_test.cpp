// A removed member cannot come back through an invitation that was open
// when they went: the removal revokes the space's open invitations on the
// server too, a revocation that could not be sent goes again with a later
// pass, and the server itself refuses such a return, so that no entry that
// every member's roster check would refuse reaches the roster.
#include <gtest/gtest.h>

#include <functional>

#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/store/invites.h"
#include "engine/store/page_index.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/keys/grants.h"
#include "engine/sync/keys/key_cache.h"
#include "engine/sync/pass/tests/team_pages.h"
#include "engine/sync/teams/directory_records.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::team_ops::testing {
namespace removed_members_test {

constexpr const char* kRevokeRoute = "DELETE /v2/spaces/{space}/invites/{invite}";
constexpr const char* kRotateRoute = "POST /v2/spaces/{space}/keys/rotate";
constexpr const char* kRosterRoute = "POST /v2/spaces/{space}/roster";

struct Invitation {
  std::string id, link;
};

class RemovedMembers : public TeamPages {
 protected:
  static std::string at(const json::Value& v, std::string_view key) {
    const json::Object* o = v.as_object();
    const json::Value* m = o ? o->find(key) : nullptr;
    return m && m->is_string() ? std::string(*m->as_string()) : std::string();
  }
  Invitation invite(std::size_t who, const std::string& space) {
    auto made = op(who, R"({"op":"createInvite","space":")" + space + R"(","role":"editor","maxUses":10})");
    EXPECT_TRUE(made.ok()) << made.code << " " << made.message;
    if (!made.ok()) return {};
    return {at(*made.value->as_object()->find("invite"), "id"), at(*made.value, "appText")};
  }
  OpAnswer accept(std::size_t who, const std::string& link) {
    return op(who, R"({"op":"acceptInvite","text":")" + link + R"("})");
  }
  OpAnswer remove(std::size_t who, const std::string& space, std::size_t target) {
    return op(who, R"({"op":"removeMember","space":")" + space + R"(","user":")" + user(target) + R"("})");
  }
  void make_admin(const std::string& space, std::size_t who) {
    auto done = op(0, R"({"op":"setRole","space":")" + space + R"(","user":")" + user(who) + R"(","role":"admin"})");
    EXPECT_TRUE(done.ok()) << done.code << " " << done.message;
  }
  // The invitation that approving `who`'s request to join sent to their inbox.
  std::string approved_link(const std::string& space, std::size_t who) {
    auto opened = op(0, R"({"op":"openToRequests","space":")" + space + R"(","role":"editor"})");
    EXPECT_TRUE(opened.ok()) << opened.code << " " << opened.message;
    if (!opened.ok()) return "";
    auto asked = accept(who, at(*opened.value, "appText"));
    EXPECT_TRUE(asked.ok()) << asked.code << " " << asked.message;
    auto decided = op(0, R"({"op":"decideRequest","space":")" + space + R"(","user":")" + user(who) + R"(","approve":true})");
    EXPECT_TRUE(decided.ok()) << decided.code << " " << decided.message;
    pass(who);
    std::string link;
    with_repo(who, [&](repo::Repo& r) {
      for (const auto& n : plumwick::directory::inbox_items(r))
        if (at(n.payload, "t") == "invite") link = at(n.payload, "link");
      return 0;
    });
    EXPECT_FALSE(link.empty());
    return link;
  }
  // The invitations of `space` as the server lists them.
  std::vector<proto::InviteInfo> server_invites(std::size_t who, const std::string& space) {
    auto listed = run([&]() {
      auto& server = *accounts[who]->account();
      return transport::list_invites(*server.transport(), server.token(), space);
    });
    EXPECT_TRUE(listed) << listed.error().message();
    return listed ? listed->invites : std::vector<proto::InviteInfo>{};
  }
  std::optional<std::int64_t> revoked_here(std::size_t who, const std::string& space, const std::string& id) {
    std::optional<std::int64_t> out;
    with_repo(who, [&](repo::Repo& r) {
      for (const store::InviteRow& row : repo::rows::list_invites(r, space))
        if (row.id == id) out = row.revoked_at;
      return 0;
    });
    return out;
  }
  bool open_on_server(std::size_t who, const std::string& space, const std::string& id) {
    for (const proto::InviteInfo& i : server_invites(who, space))
      if (i.id == id) return !i.revoked_at;
    return false;
  }
  std::optional<std::int64_t> newest_epoch(std::size_t who, const std::string& space) {
    return account_keys(*accounts[who]->context()).cache().latest_epoch(space);
  }
  // The route handles its next request and then closes the connection
  // without answering.
  void lose_answer(const std::string& route) {
    const std::string f = R"({"route":")" + route + R"(","kind":"drop_after","times":1})";
    auto r = admin->call("POST", "/admin/faults", f, server->admin);
    ASSERT_TRUE(r && r->status / 100 == 2) << (r ? r->body : r.error().message);
  }
  // A page of `space` that Ana made and Bo, an admin, shared with Dee; every
  // device but Dee's has passed since.
  std::string page_shared_by_bo(const std::string& space) {
    const std::string p = with_repo(0, [&](repo::Repo& r) {
      auto id = r.create_page(store::ParentRef::space(space), "P", std::nullopt, std::nullopt, {});
      EXPECT_TRUE(id && r.ensure_page_index() && store::ensure_comments_doc(r.db(), r.page_index(), *id));
      return id.value_or("");
    });
    for (std::size_t who : {0, 1}) pass(who);
    auto shared = op(1, R"({"op":"sharePage","page":")" + p + R"(","user":")" + user(3) + R"(","role":"read","subpages":false})");
    EXPECT_TRUE(shared.ok()) << shared.message;
    for (std::size_t who : {0, 1, 2}) pass(who);
    return p;
  }
  // Who signed the one grant of page `p` on Ana's device.
  std::string signer_of(const std::string& p) {
    const auto grants = kv::grants_get(*stores[0], p);
    return grants.size() == 1 && grants[0].proof ? grants[0].proof->by : std::string();
  }
  // What the device keeps for the revocations of `space`: the queue, then
  // the removals noted before they were sent.
  std::pair<std::optional<std::string>, std::optional<std::string>> kept_for(std::size_t who, const std::string& space) {
    return with_repo(who, [&](repo::Repo& r) {
      return std::pair(repo::rows::sync_kv_get(r, "unrevoked." + space), repo::rows::sync_kv_get(r, "removing." + space));
    });
  }
};

// Ana, Bo, Cy and Dee. In each space Bo holds an invitation that is still
// open when Ana removes him, and he (or someone he hands it to) tries it
// after a pass of Ana's has read the invitation list again: with the
// revocation delivered, and with every revocation lost on its way (then
// the server's own check refuses it). Nobody gets in, and every pass,
// Bo's own included, goes on.
TEST_F(RemovedMembers, NoInvitationOpenAtTheRemovalLetsAnybodyInThroughIt) {
  for (const char* name : {"Ana", "Bo", "Cy", "Dee"}) ASSERT_NO_FATAL_FAILURE(add_account(name));
  struct Try {
    std::size_t who;
    std::string link;
  };
  struct Case {
    const char* name;
    // Bo in the space, and the tries to make once he is removed.
    std::function<std::vector<Try>(const std::string& space)> setup;
  };
  const std::vector<Case> cases = {
      {"the multi-use link he joined through",
       [&](const std::string& space) {
         const Invitation link = invite(0, space);
         EXPECT_TRUE(accept(1, link.link).ok());
         return std::vector<Try>{{1, link.link}};
       }},
      {"a link he made as an admin, tried by him and by a newcomer",
       [&](const std::string& space) {
         EXPECT_TRUE(accept(1, invite(0, space).link).ok());
         make_admin(space, 1);
         const Invitation his = invite(1, space);
         return std::vector<Try>{{1, his.link}, {3, his.link}};
       }},
      {"the invitation of a request approved for him, left unused",
       [&](const std::string& space) {
         const std::string granted = approved_link(space, 1);
         EXPECT_TRUE(accept(1, invite(0, space).link).ok());
         return std::vector<Try>{{1, granted}};
       }},
  };
  for (const bool lost : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (lost ? ", revocations lost" : ", revocations delivered"));
      const std::string space = text_of(op(0, R"({"op":"createSpace","name":"Uno"})"));
      ASSERT_TRUE(accept(2, invite(0, space).link).ok());
      const std::vector<Try> tries = c.setup(space);
      const std::string p = with_repo(0, [&](repo::Repo& r) {
        return r.create_page(store::ParentRef::space(space), "P", std::nullopt, std::nullopt, {}).value_or("");
      });
      for (std::size_t who : {0, 1, 2}) pass(who);
      if (lost) fault(kRevokeRoute, 503, R"({"code":"unavailable","message":"down"})");
      ASSERT_TRUE(remove(0, space, 1).ok());
      pass(0);
      pass(1);
      for (const Try& t : tries) {
        auto back = accept(t.who, t.link);
        EXPECT_EQ(back.code, "invite_revoked") << "account " << t.who << ": " << back.message;
      }
      clear_faults();
      for (std::size_t who : {0, 1, 2, 3}) pass(who);
      type(2, p, "c ");
      pass(2);
      pass(0);
      EXPECT_EQ(title(0, p), "c P");
      EXPECT_EQ(newest_epoch(0, space), 1);
      EXPECT_NE(newest_epoch(1, space), 1);
    }
}

// Every revocation of the removal fails on the server: the invitations stay
// revoked here through the passes that meet the same failure, each of
// which sends them again, until one goes through; then nothing is left to
// send. Cy, who stays, and an invitation made after the removal (which
// brings Bo back, with the current key) work as before.
TEST_F(RemovedMembers, ARevocationTheServerDidNotTakeIsSentAgainAndHoldsMeanwhile) {
  for (const char* name : {"Ana", "Bo", "Cy"}) ASSERT_NO_FATAL_FAILURE(add_account(name));
  const std::string space = text_of(op(0, R"({"op":"createSpace","name":"Uno"})"));
  const Invitation joined = invite(0, space);
  ASSERT_TRUE(accept(1, joined.link).ok());
  ASSERT_TRUE(accept(2, invite(0, space).link).ok());
  const Invitation other = invite(0, space);
  for (std::size_t who : {0, 1, 2}) pass(who);

  fault(kRevokeRoute, 503, R"({"code":"unavailable","message":"down"})");
  const int sent_before = requests_to("DELETE", "/v2/spaces/{space}/invites/{invite}");
  ASSERT_TRUE(remove(0, space, 1).ok());
  for (int round = 0; round < 2; ++round) {
    for (const Invitation* i : {&joined, &other}) {
      EXPECT_TRUE(revoked_here(0, space, i->id)) << round;
      EXPECT_TRUE(open_on_server(0, space, i->id)) << round;
    }
    pass(0);
  }
  // One sent by the removal and one by each pass: a sending stops at its
  // first failure.
  EXPECT_EQ(requests_to("DELETE", "/v2/spaces/{space}/invites/{invite}") - sent_before, 3);
  pass(1);
  EXPECT_EQ(accept(1, joined.link).code, "invite_revoked");

  clear_faults();
  pass(0);
  for (const Invitation* i : {&joined, &other}) {
    EXPECT_TRUE(revoked_here(0, space, i->id));
    EXPECT_FALSE(open_on_server(0, space, i->id));
  }
  const int sent = requests_to("DELETE", "/v2/spaces/{space}/invites/{invite}");
  pass(0);
  EXPECT_EQ(requests_to("DELETE", "/v2/spaces/{space}/invites/{invite}"), sent);

  const std::string p = with_repo(0, [&](repo::Repo& r) {
    return r.create_page(store::ParentRef::space(space), "P", std::nullopt, std::nullopt, {}).value_or("");
  });
  pass(0);
  ASSERT_TRUE(accept(1, invite(0, space).link).ok());
  for (std::size_t who : {0, 1, 2}) pass(who);
  EXPECT_EQ(newest_epoch(1, space), 1);
  EXPECT_EQ(title(1, p), "P");
  type(1, p, "b ");
  type(2, p, "c ");
  for (std::size_t who : {1, 2, 0, 1, 2}) pass(who);
  EXPECT_EQ(title(0, p), title(1, p));
  EXPECT_EQ(title(0, p), title(2, p));
  EXPECT_EQ(title(0, p).size(), std::string("b c P").size());
}

// Ana's removal of Bo, an admin, lands on the server, but its answer never
// reaches her device, as if it had stopped right after sending: her next
// pass finds the removal in the roster, revokes the invitations that were
// open at it, here and on the server, and signs again the share Bo gave
// Dee. A removal the server refused does neither, and its note goes once
// the roster has moved past it.
TEST_F(RemovedMembers, ARemovalWhoseAnswerWasLostIsFinishedByTheNextPass) {
  for (const char* name : {"Ana", "Bo", "Cy", "Dee"}) ASSERT_NO_FATAL_FAILURE(add_account(name));
  for (const bool landed : {true, false}) {
    SCOPED_TRACE(landed ? "answer lost" : "refused");
    const std::string space = text_of(op(0, R"({"op":"createSpace","name":"Uno"})"));
    const Invitation joined = invite(0, space);
    ASSERT_TRUE(accept(1, joined.link).ok());
    make_admin(space, 1);
    ASSERT_TRUE(accept(2, invite(0, space).link).ok());
    const Invitation other = invite(0, space);
    const std::string p = page_shared_by_bo(space);
    ASSERT_EQ(signer_of(p), user(1));

    if (landed)
      lose_answer(kRotateRoute);
    else
      fault(kRotateRoute, 503, R"({"code":"unavailable","message":"down"})", 1);
    EXPECT_FALSE(remove(0, space, 1).ok());
    clear_faults();
    for (const Invitation* i : {&joined, &other}) EXPECT_TRUE(open_on_server(0, space, i->id));
    pass(0);
    if (!landed) {
      // Nothing was appended after the entry it built on: undecided yet.
      EXPECT_TRUE(kept_for(0, space).second);
      make_admin(space, 2);
      pass(0);
    }
    for (const Invitation* i : {&joined, &other}) {
      EXPECT_EQ(revoked_here(0, space, i->id).has_value(), landed);
      EXPECT_EQ(open_on_server(0, space, i->id), !landed);
    }
    EXPECT_EQ(signer_of(p), user(landed ? 0 : 1));
    EXPECT_EQ(kept_for(0, space), std::pair(std::optional<std::string>(), std::optional<std::string>()));
    EXPECT_EQ(newest_epoch(0, space), landed ? 1 : 0);
    if (landed) {
      pass(1);
      EXPECT_EQ(accept(1, joined.link).code, "invite_revoked");
    }
  }
}

// The same with a demotion: Ana moves Bo, an admin, down to editor, which
// ends the shares he gave. Its answer lost, her next pass finds the entry
// and signs again the share Bo gave Dee; refused, Bo stays an admin, his
// share keeps its signer, and the note goes once the roster moved past it.
TEST_F(RemovedMembers, ADemotionWhoseAnswerWasLostIsFinishedByTheNextPass) {
  for (const char* name : {"Ana", "Bo", "Cy", "Dee"}) ASSERT_NO_FATAL_FAILURE(add_account(name));
  for (const bool landed : {true, false}) {
    SCOPED_TRACE(landed ? "answer lost" : "refused");
    const std::string space = text_of(op(0, R"({"op":"createSpace","name":"Uno"})"));
    ASSERT_TRUE(accept(1, invite(0, space).link).ok());
    make_admin(space, 1);
    ASSERT_TRUE(accept(2, invite(0, space).link).ok());
    const std::string p = page_shared_by_bo(space);
    const auto role_of_bo = [&]() {
      return with_repo(0, [&](repo::Repo& r) {
        for (const store::MemberRow& m : repo::rows::list_members(r, space))
          if (m.user_id == user(1)) return m.role;
        return std::string();
      });
    };
    const auto noted = [&]() { return with_repo(0, [&](repo::Repo& r) { return repo::rows::sync_kv_get(r, "demoting." + space); }); };
    ASSERT_EQ(signer_of(p), user(1));

    if (landed)
      lose_answer(kRosterRoute);
    else
      fault(kRosterRoute, 503, R"({"code":"unavailable","message":"down"})", 1);
    EXPECT_FALSE(op(0, R"({"op":"setRole","space":")" + space + R"(","user":")" + user(1) + R"(","role":"editor"})").ok());
    clear_faults();
    EXPECT_TRUE(noted());
    pass(0);
    if (!landed) {
      EXPECT_TRUE(noted());
      make_admin(space, 2);
      pass(0);
    }
    EXPECT_EQ(signer_of(p), user(landed ? 0 : 1));
    EXPECT_EQ(role_of_bo(), landed ? "editor" : "admin");
    EXPECT_FALSE(noted());
  }
}

// Revocations still queued, and a removal still noted, for a space this
// device no longer holds go with the space: deleted by its owner, left by
// an admin, or gone because the admin was removed.
TEST_F(RemovedMembers, WhatARemovalKeepsGoesWithTheSpace) {
  for (const char* name : {"Ana", "Bo", "Cy", "Dee"}) ASSERT_NO_FATAL_FAILURE(add_account(name));
  struct Case {
    const char* name;
    std::size_t admin;
    std::function<void(const std::string& space)> end;
  };
  const auto space_op = [&](std::size_t who, const char* name, const std::string& space) {
    auto done = op(who, R"({"op":")" + std::string(name) + R"(","space":")" + space + R"("})");
    EXPECT_TRUE(done.ok()) << done.code << " " << done.message;
  };
  const std::vector<Case> cases = {
      {"deleted", 0, [&](const std::string& space) { space_op(0, "deleteSpace", space); }},
      {"left", 1, [&](const std::string& space) { space_op(1, "leaveSpace", space); }},
      {"removed", 1,
       [&](const std::string& space) {
         EXPECT_TRUE(remove(0, space, 1).ok());
         pass(1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string space = text_of(op(0, R"({"op":"createSpace","name":"Uno"})"));
    ASSERT_TRUE(accept(1, invite(0, space).link).ok());
    make_admin(space, 1);
    for (std::size_t who : {2, 3}) ASSERT_TRUE(accept(who, invite(0, space).link).ok());
    for (std::size_t who : {0, 1, 2, 3}) pass(who);
    // The admin removes Cy while the server takes no revocation, then
    // fails to remove Dee (a removal the roster has not decided yet).
    fault(kRevokeRoute, 503, R"({"code":"unavailable","message":"down"})");
    ASSERT_TRUE(remove(c.admin, space, 2).ok());
    fault(kRotateRoute, 503, R"({"code":"unavailable","message":"down"})", 1);
    EXPECT_FALSE(remove(c.admin, space, 3).ok());
    clear_faults();
    const auto kept = kept_for(c.admin, space);
    ASSERT_TRUE(kept.first && kept.second);
    c.end(space);
    EXPECT_EQ(kept_for(c.admin, space), std::pair(std::optional<std::string>(), std::optional<std::string>()));
  }
}

}  // namespace removed_members_test
}  // namespace plumwick::sync::team_ops::testing
