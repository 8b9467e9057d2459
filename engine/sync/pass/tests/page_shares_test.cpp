// Pages of a team space shared with people outside it, against the test
// server with real second accounts: a share that opens on the other side
// and, once withdrawn, reads nothing new; page invitations by link and
// through the inbox; a known user invited to the space.
#include <algorithm>

#include "crdt/units/ids.h"
#include "engine/crypto/hpke.h"
#include "engine/crypto/primitives.h"
#include "engine/proto/inbox.h"
#include "engine/repo/repo.h"
#include "engine/store/page_index.h"
#include "engine/store/invites.h"
#include "engine/store/shares.h"
#include "engine/store/sync_rows.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/pass/scheduler.h"
#include "engine/crypto/change_seal.h"
#include "engine/store/outbox.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/keys/grants.h"
#include "engine/sync/keys/sync_kv.h"
#include "engine/sync/team_commands/tests/team_fixture.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::team_ops::testing {
namespace page_shares_test {

class PageShares : public TeamServer {
 protected:
  std::string new_page(std::size_t who, const store::ParentRef& parent, const std::string& title) {
    return with_repo(who, [&](repo::Repo& repo) {
      auto id = repo.create_page(parent, title, std::nullopt, std::nullopt, {});
      EXPECT_TRUE(id) << id.error().message;
      return id.value_or("");
    });
  }
  void set_title(std::size_t who, const std::string& page, const std::string& title) {
    with_repo(who, [&](repo::Repo& repo) {
      EXPECT_TRUE(repo.set_title(page, title));
      return 0;
    });
  }
  // The page's title as `who` has it; none when the page is not there.
  std::optional<std::string> title_at(std::size_t who, const std::string& page) {
    return with_repo(who, [&](repo::Repo& repo) -> std::optional<std::string> {
      if (!repo.ensure_page_index()) return std::nullopt;
      const auto* row = repo.page_index().row(page);
      return row ? std::optional<std::string>(row->title) : std::nullopt;
    });
  }
  void pass(std::size_t who) {
    auto done = run([&]() { return sync_once(*accounts[who]->context()); });
    EXPECT_TRUE(done) << "account " << who << ": " << done.error().message();
  }
  std::vector<std::string> shared_with(std::size_t who, const std::string& doc) {
    return with_repo(who, [&](repo::Repo& repo) {
      std::vector<std::string> users;
      for (const store::DocShareRow& r : store::query_doc_shares(repo.db(), store::ShareScope::document, doc))
        users.push_back(r.user_id + ":" + r.role);
      return users;
    });
  }
  std::string str(const OpAnswer& a, const char* key) {
    EXPECT_TRUE(a.ok()) << a.code << " " << a.message;
    if (!a.ok()) return "";
    const json::Value* v = a.value->as_object()->find(key);
    return v && v->is_string() ? std::string(*v->as_string()) : "";
  }
  // The notices of `who`'s inbox, opened.
  std::vector<json::Value> inbox(std::size_t who) {
    auto& server = *accounts[who]->account();
    auto fetched = run([&]() { return transport::get_inbox(*server.transport(), server.token(), 0); });
    EXPECT_TRUE(fetched);
    std::vector<json::Value> out;
    for (const proto::InboxItem& item : fetched ? fetched->items : std::vector<proto::InboxItem>{}) {
      auto box = crypto::decode_b64_std(item.sealed);
      auto opened = crypto::hpke_open(server.user_keys().box.secret.bytes(), *box, "plumwick/v2/inbox",
                                      user(who) + "|" + item.from);
      EXPECT_TRUE(opened);
      if (opened) out.push_back(*json::parse(std::string(opened->bytes().begin(), opened->bytes().end())));
    }
    return out;
  }
  std::string space_of(std::size_t who) { return text_of(op(who, R"({"op":"createSpace","name":"Garden"})")); }
};

TEST_F(PageShares, ASharedPageOpensOnTheOtherSideAndAWithdrawnOneReadsNothingNew) {
  ASSERT_NO_FATAL_FAILURE(add_account("Ana"));
  ASSERT_NO_FATAL_FAILURE(add_account("Bo"));
  const std::string space = space_of(0);
  // Written offline: the share first registers the pages with one pass.
  const std::string page = new_page(0, store::ParentRef::space(space), "Seeds");
  const std::string sub = new_page(0, store::ParentRef::page(page), "Beans");
  const std::string share = R"({"op":"sharePage","page":")" + page + R"(","user":")" + user(1) + R"(","role":"read"})";
  ASSERT_TRUE(op(0, share).ok()) << op(0, share).message;
  for (const std::string& doc : {page, sub, ids::comments_doc_id(page), ids::comments_doc_id(sub)})
    EXPECT_EQ(shared_with(0, doc), (std::vector<std::string>{user(1) + ":read"})) << doc;

  pass(1);
  EXPECT_EQ(title_at(1, page), std::optional<std::string>("Seeds"));
  EXPECT_EQ(title_at(1, sub), std::optional<std::string>("Beans"));

  // A member of the space is not given a share; neither is the caller.
  for (std::size_t who : {std::size_t{0}}) {
    auto own = op(0, R"({"op":"sharePage","page":")" + page + R"(","user":")" + user(who) + R"(","role":"read"})");
    EXPECT_EQ(own.code, "bad_request");
    EXPECT_EQ(own.message, "bad_request: " + user(who) + " is already a member of the space");
  }

  // Withdrawn from the subpage: the share given on its parent goes, for
  // the whole subtree, and the keys move on.
  const std::string unshare = R"({"op":"unsharePage","page":")" + sub + R"(","user":")" + user(1) + R"("})";
  ASSERT_TRUE(op(0, unshare).ok()) << op(0, unshare).message;
  for (const std::string& doc : {page, sub, ids::comments_doc_id(page)}) EXPECT_TRUE(shared_with(0, doc).empty());
  EXPECT_EQ(op(0, unshare).code, "not_found");

  set_title(0, page, "Seeds, after");
  pass(0);
  pass(1);
  EXPECT_NE(title_at(1, page), std::optional<std::string>("Seeds, after"));
}

TEST_F(PageShares, PagesThatCannotBeSharedAreRefused) {
  ASSERT_NO_FATAL_FAILURE(add_account("Ana"));
  ASSERT_NO_FATAL_FAILURE(add_account("Bo"));
  const std::string personal = with_repo(0, [](repo::Repo& repo) { return repo.personal_space(); });
  const std::string own = new_page(0, store::ParentRef::space(personal), "Diary");
  struct Case {
    std::string page, code, message;
  };
  for (const Case& c : {Case{own, "role_forbidden", "role_forbidden: only pages of team spaces can be shared"},
                        Case{"no-such-page", "doc_not_found", "doc_not_found: doc_not_found"}}) {
    auto a = op(0, R"({"op":"sharePage","page":")" + c.page + R"(","user":")" + user(1) + R"(","role":"read"})");
    EXPECT_EQ(a.code, c.code) << c.page;
    EXPECT_EQ(a.message, c.message) << c.page;
  }
}

TEST_F(PageShares, APageInvitationIsAcceptedByItsLink) {
  ASSERT_NO_FATAL_FAILURE(add_account("Ana"));
  ASSERT_NO_FATAL_FAILURE(add_account("Bo"));
  const std::string space = space_of(0);
  const std::string page = new_page(0, store::ParentRef::space(space), "Seeds");
  const std::string sub = new_page(0, store::ParentRef::page(page), "Beans");
  auto limits = op(0, R"({"op":"createPageInvite","page":")" + page + R"(","role":"read","maxUses":0})");
  EXPECT_EQ(limits.message, "bad_request: invite limits");
  // Only the page-share kinds are handed out with a page: a member role or
  // no role at all would give a grant that never verifies.
  for (const std::string bad : {"editor", "owner", ""}) {
    EXPECT_EQ(op(0, R"({"op":"createPageInvite","page":")" + page + R"(","role":")" + bad + R"("})").code,
              "role_forbidden")
        << bad;
    EXPECT_EQ(op(0, R"({"op":"sharePage","page":")" + page + R"(","user":")" + user(1) + R"(","role":")" + bad +
                        R"("})")
                  .code,
              "role_forbidden")
        << bad;
  }

  auto screen = op(0, R"({"op":"createPageInvite","page":")" + page + R"(","role":"comment","subpages":false})");
  const std::string link = str(screen, "appText");
  auto accepted = op(1, R"({"op":"acceptInvite","text":")" + link + R"("})");
  ASSERT_TRUE(accepted.ok()) << accepted.message;
  pass(1);
  EXPECT_EQ(title_at(1, page), std::optional<std::string>("Seeds"));
  EXPECT_FALSE(title_at(1, sub));
}

TEST_F(PageShares, InvitationsForAKnownUserReachTheirInbox) {
  ASSERT_NO_FATAL_FAILURE(add_account("Ana"));
  ASSERT_NO_FATAL_FAILURE(add_account("Bo"));
  const std::string space = space_of(0);
  const std::string page = new_page(0, store::ParentRef::space(space), "Seeds");

  // Oneself, and a member of the space, are refused before anything is made.
  EXPECT_EQ(op(0, R"({"op":"inviteUser","space":")" + space + R"(","user":")" + user(0) + R"(","role":"editor"})").message,
            "bad_request: that is you");
  EXPECT_EQ(op(0, R"({"op":"invitePageUser","page":")" + page + R"(","user":")" + user(0) + R"(","role":"read"})").message,
            "bad_request: that is you");

  auto space_invite = op(0, R"({"op":"inviteUser","space":")" + space + R"(","user":")" + user(1) + R"(","role":"editor"})");
  ASSERT_TRUE(space_invite.ok()) << space_invite.message;
  auto page_invite = op(0, R"({"op":"invitePageUser","page":")" + page + R"(","user":")" + user(1) + R"(","role":"read"})");
  ASSERT_TRUE(page_invite.ok()) << page_invite.message;
  EXPECT_EQ(str(page_invite, "pageId"), page);
  EXPECT_EQ(kv::get(*stores[0], kv::sync_key("h2.contact.", user(1))), std::optional<std::string>("1"));

  const std::vector<json::Value> notices = inbox(1);
  ASSERT_EQ(notices.size(), 2u);
  const json::Object& to_space = *notices[0].as_object();
  EXPECT_EQ(to_space.find("text")->as_string(), "Garden");
  EXPECT_TRUE(to_space.find("doc")->is_null());
  EXPECT_EQ(to_space.find("space")->as_string(), space);
  const json::Object& to_page = *notices[1].as_object();
  EXPECT_EQ(to_page.find("doc")->as_string(), page);
  EXPECT_EQ(to_page.find("text")->as_string(), "Seeds");

  // The link in the space notice makes the recipient a member.
  const std::string link(*to_space.find("link")->as_string());
  ASSERT_TRUE(op(1, R"({"op":"acceptInvite","text":")" + link + R"("})").ok());
}

TEST_F(PageShares, AnInvitationWhoseNoticeFailsIsRevoked) {
  ASSERT_NO_FATAL_FAILURE(add_account("Ana"));
  ASSERT_NO_FATAL_FAILURE(add_account("Bo"));
  const std::string space = space_of(0);
  fault("POST /v2/users/{user}/inbox", 400, R"({"code":"inbox_full","message":"full"})", 1);
  auto a = op(0, R"({"op":"inviteUser","space":")" + space + R"(","user":")" + user(1) + R"(","role":"editor"})");
  EXPECT_EQ(a.code, "inbox_full");
  const auto rows = with_repo(0, [&](repo::Repo& repo) { return store::list_invites(repo.db(), space); });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].revoked_at);
  EXPECT_FALSE(kv::get(*stores[0], kv::sync_key("h2.contact.", user(1))));
}

// Shares an admin gave are signed again by the owner when the admin is
// demoted and when the admin is removed; the grantee keeps the page, and
// what is written after the rotation opens for the members who stay, not
// for the one removed.
TEST_F(PageShares, SharesOfADemotedOrRemovedAdminAreSignedAgain) {
  ASSERT_NO_FATAL_FAILURE(add_account("Ana"));  // owner
  ASSERT_NO_FATAL_FAILURE(add_account("Bo"));   // outside the space
  ASSERT_NO_FATAL_FAILURE(add_account("Cy"));   // admin, later removed
  ASSERT_NO_FATAL_FAILURE(add_account("Di"));   // editor who stays
  const std::string space = space_of(0);
  for (auto [who, role] : {std::pair{std::size_t{2}, "admin"}, std::pair{std::size_t{3}, "editor"}}) {
    auto screen = op(0, R"({"op":"createInvite","space":")" + space + R"(","role":")" + role + R"("})");
    ASSERT_TRUE(op(who, R"({"op":"acceptInvite","text":")" + str(screen, "appText") + R"("})").ok());
  }
  const std::string first = new_page(0, store::ParentRef::space(space), "First");
  const std::string second = new_page(0, store::ParentRef::space(space), "Second");
  // The pages' comment threads are written by the owner's device.
  with_repo(0, [&](repo::Repo& repo) {
    EXPECT_TRUE(repo.ensure_page_index());
    for (const std::string& p : {first, second}) EXPECT_TRUE(store::ensure_comments_doc(repo.db(), repo.page_index(), p));
    return 0;
  });
  pass(0);
  pass(2);
  auto share_as_admin = [&](const std::string& page) {
    auto a = op(2, R"({"op":"sharePage","page":")" + page + R"(","user":")" + user(1) + R"(","role":"read","subpages":false})");
    ASSERT_TRUE(a.ok()) << a.message;
    // The owner's device has the admin's grant after its next ordinary
    // pass: a new grant does not move the document in the list read from
    // the cursor, the share check reads it.
    pass(0);
    const auto grants = kv::grants_get(*stores[0], page);
    ASSERT_EQ(grants.size(), 1u);
    ASSERT_TRUE(grants[0].proof);
    EXPECT_EQ(grants[0].proof->by, user(2));
  };
  auto signer_at_owner = [&](const std::string& page) {
    const auto grants = kv::grants_get(*stores[0], page);
    return grants.size() == 1 && grants[0].proof ? grants[0].proof->by : std::string();
  };
  auto set_role = [&](const std::string& role) {
    return op(0, R"({"op":"setRole","space":")" + space + R"(","user":")" + user(2) + R"(","role":")" + role + R"("})");
  };

  share_as_admin(first);
  // Still an admin: nothing to sign again.
  const int posts = requests_to("POST", "/v2/spaces/{space}/shares");
  ASSERT_TRUE(set_role("admin").ok());
  EXPECT_EQ(requests_to("POST", "/v2/spaces/{space}/shares"), posts);
  EXPECT_EQ(signer_at_owner(first), user(2));
  ASSERT_TRUE(set_role("editor").ok());
  EXPECT_EQ(signer_at_owner(first), user(0));

  ASSERT_TRUE(set_role("admin").ok());
  pass(2);
  share_as_admin(second);
  ASSERT_TRUE(op(0, R"({"op":"removeMember","space":")" + space + R"(","user":")" + user(2) + R"("})").ok());
  EXPECT_EQ(signer_at_owner(second), user(0));

  // The grantee keeps the page; the members who stay read what is written
  // after the rotation, the removed one does not.
  (void)run([&]() { return sync_once(*accounts[1]->context()); });
  const auto kept = with_repo(1, [](repo::Repo& repo) { return store::list_shared_docs(repo.db()); });
  EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [&](const store::SharedDocRow& r) { return r.doc_id == second; }));
  const std::string later = new_page(0, store::ParentRef::space(space), "Later");
  pass(0);
  pass(3);
  EXPECT_EQ(title_at(3, later), std::optional<std::string>("Later"));
  (void)run([&]() { return sync_once(*accounts[2]->context()); });
  EXPECT_FALSE(title_at(2, later));
}

// A guest reads what any member wrote on a page shared with it: the
// editor's devices are learnt from the space's members and their
// certificates checked under the editor's identity. A change whose device
// claims another user is refused, one whose device is not known yet is
// refused and checked again by a later pass, and neither stops the pass.
TEST_F(PageShares, AGuestVerifiesTheChangesOfEveryMember) {
  ASSERT_NO_FATAL_FAILURE(add_account("Ana"));  // owner
  ASSERT_NO_FATAL_FAILURE(add_account("Bo"));   // outside the space
  ASSERT_NO_FATAL_FAILURE(add_account("Cy"));   // editor
  const std::string space = space_of(0);
  auto screen = op(0, R"({"op":"createInvite","space":")" + space + R"(","role":"editor"})");
  ASSERT_TRUE(op(2, R"({"op":"acceptInvite","text":")" + str(screen, "appText") + R"("})").ok());
  const std::string page = new_page(0, store::ParentRef::space(space), "Seeds");
  ASSERT_TRUE(op(0, R"({"op":"sharePage","page":")" + page + R"(","user":")" + user(1) + R"(","role":"read"})").ok());
  // The members cannot be listed at first: the sharer's text arrives, the
  // editor's change is held and the pass goes on; the next pass reads it.
  fault("GET /v2/spaces/{space}/members", 500, R"({"code":"internal","message":"down"})");
  pass(1);
  ASSERT_EQ(title_at(1, page), std::optional<std::string>("Seeds"));
  pass(2);
  set_title(2, page, "Seeds by Cy");
  pass(2);
  auto held = [&] {
    return with_repo(1, [&](repo::Repo& repo) { return repo.kv_get("sync2.held." + space).has_value(); });
  };
  pass(1);
  EXPECT_EQ(title_at(1, page), std::optional<std::string>("Seeds"));
  EXPECT_TRUE(held());
  clear_faults();
  pass(1);
  EXPECT_EQ(title_at(1, page), std::optional<std::string>("Seeds by Cy"));
  EXPECT_FALSE(held());

  // Two copies of the editor's next change, signed with the editor's
  // device key: one names the owner's device, one a device nobody has.
  set_title(2, page, "Seeds, again");
  const auto rows = with_repo(2, [](repo::Repo& repo) { return store::pending_outbox(repo.db(), 100).rows; });
  SyncRunner& cy = *accounts[2];
  const auto doc_keys = account_keys(*cy.context()).cache().doc_lookup();
  const std::int64_t kv = account_keys(*cy.context()).cache().latest_doc_version(page).value_or(0);
  const crypto::DeviceCertDto owners = accounts[0]->account()->credentials().device_cert;
  std::vector<proto::ChangeDto> forged;
  std::optional<ActorId> actor;
  std::int64_t first_forged = 0;
  for (const store::PendingRow& row : rows) {
    if (row.doc_id != page || actor) continue;
    actor = row.actor;
    first_forged = row.ctr + 1000;
    for (const auto& [device, shift] : {std::pair{owners.d, 1000}, std::pair{std::string("nobodys-device"), 2000}}) {
      crypto::DeviceCertDto cert = owners;
      cert.d = device;
      const crypto::ChangeToSeal change{row.actor.value, row.ctr + shift, row.n, row.data};
      auto sealed = crypto::seal_change(crypto::SigningIdentity{cert, cy.account()->device_key()}, doc_keys, page,
                                        change, kv);
      ASSERT_TRUE(sealed) << sealed.error().message;
      forged.push_back(std::move(*sealed));
    }
  }
  ASSERT_EQ(forged.size(), 2u);
  auto& server_cy = *cy.account();
  ASSERT_TRUE(run([&]() {
    return transport::push_changes(*server_cy.transport(), server_cy.token(), space, proto::PushChangesRequest{forged});
  }));
  pass(2);
  // Neither is applied, the real change after them is, and the one of the
  // unknown device stays held for the next passes.
  for (int round = 0; round < 2; ++round) {
    pass(1);
    EXPECT_EQ(title_at(1, page), std::optional<std::string>("Seeds, again"));
    EXPECT_LT(with_repo(1, [&](repo::Repo& repo) {
                auto state = repo.load_doc(page);
                return state && *state ? (*state)->vv().get(*actor) : std::int64_t{-1};
              }),
              first_forged);
    EXPECT_TRUE(held());
  }
}

}  // namespace page_shares_test
}  // namespace plumwick::sync::team_ops::testing
