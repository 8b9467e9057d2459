// Invitations against the test server: a link and a code accepted on other
// accounts, what a preview says of a revoked, used or forged invitation,
// removal with a new space key (kept only once the server took it), and
// safety numbers seen from both sides.
#include "engine/crypto/key_store.h"
#include "engine/repo/repo.h"
#include "engine/store/invites.h"
#include "engine/store/key_store.h"
#include "engine/store/sync_rows.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/team_commands/invite_text.h"
#include "engine/sync/team_commands/join_account.h"
#include "engine/sync/team_commands/read_invite.h"
#include "engine/sync/keys/sync_kv.h"
#include "engine/sync/keys/tofu.h"
#include "engine/proto/json_body.h"
#include "engine/sync/transport/api.h"
#include "engine/sync/team_commands/tests/team_fixture.h"

namespace plumwick::sync::team_ops::testing {
namespace invites_test {

// Accounts are addressed by the order in which a test adds them: in the first test 0 is Ana, 1 is
// Bo and 2 is Cy. The helpers record a failed expectation and return an empty value instead of
// stopping the test.
class InviteOps : public TeamServer {
 protected:
  std::string member(const OpAnswer& a, const std::string& key) {
    EXPECT_TRUE(a.ok()) << a.code << " " << a.message;
    if (!a.ok() || !a.value->as_object()) return "";
    const json::Value* v = a.value->as_object()->find(key);
    return v && v->is_string() ? std::string(*v->as_string()) : "";
  }
  // The text is pasted into the JSON unescaped, so it must hold no quotes or backslashes. The
  // operation itself has to succeed even for an invitation that can't be used; what is wrong with
  // it is in the answer's "problem".
  json::Value preview(std::size_t who, const std::string& text) {
    auto a = op(who, R"({"op":"previewInvite","text":")" + text + R"("})");
    EXPECT_TRUE(a.ok()) << a.code << " " << a.message;
    return a.value.value_or(json::Value());
  }
  // Reads the key cache in memory, while stored_space_key below reads the saved rows. Tests ask
  // both, because a key could be in one and not in the other.
  std::optional<std::int64_t> newest_epoch(std::size_t who, const std::string& space) {
    return account_keys(*accounts[who]->context()).cache().latest_epoch(space);
  }
  // Counts only rows that the workspace's local key could open, and matches kind, space and epoch
  // together. If the rows can't be loaded, the key counts as not found.
  bool stored_space_key(std::size_t who, const std::string& space, std::int64_t epoch) {
    bool found = false;
    EXPECT_TRUE(stores[who]->with_repo([&](repo::Repo& repo) -> Result<void> {
      store::WorkspaceKeyStore table(repo.db(), &*repo.local_key());
      auto rows = crypto::key_store_load_keys(table);
      if (rows)
        for (const auto& r : rows->opened)
          if (r.kind == "space" && r.ref == space && r.ver == epoch) found = true;
      return {};
    }));
    return found;
  }
};

// Follows one space from creation to removal. Ana invites Bo by link and Cy by code, then removes
// Cy, which moves the space key from epoch 0 to epoch 1.
TEST_F(InviteOps, ALinkAndACodeAreAcceptedAndAMemberIsRemoved) {
  ASSERT_NO_FATAL_FAILURE(add_account("Ana"));
  ASSERT_NO_FATAL_FAILURE(add_account("Bo"));
  ASSERT_NO_FATAL_FAILURE(add_account("Cy"));
  const std::string space = text_of(op(0, R"({"op":"createSpace","name":"Team"})"));

  // No maxUses is given: the checks further down rely on such an invitation being good for one
  // use.
  auto link_screen = op(0, R"({"op":"createInvite","space":")" + space + R"(","role":"editor","label":"for Bo"})");
  const std::string link = member(link_screen, "appText");
  ASSERT_EQ(link.rfind("plumwick:invite:", 0), 0u);
  const std::string invite_id(*link_screen.value->as_object()->find("invite")->as_object()->find("id")->as_string());

  json::Value p = preview(1, link);
  EXPECT_EQ(*p.as_object()->find("kind"), json::Value("space"));
  EXPECT_EQ(*p.as_object()->find("title"), json::Value("Team"));
  EXPECT_EQ(*p.as_object()->find("invitedByName"), json::Value("Ana"));
  EXPECT_EQ(*p.as_object()->find("hasAccount"), json::Value(true));
  EXPECT_EQ(*p.as_object()->find("alreadyJoined"), json::Value(false));
  EXPECT_EQ(*p.as_object()->find("invitedByVerified"), json::Value(false));

  // Bo's profile name is sent along with the acceptance. The invitation is for a space that needs
  // no approval, so "requested" is false and he is a member at once.
  auto joined = op(1, R"({"op":"acceptInvite","text":")" + link + R"(","profile":"Bo B."})");
  EXPECT_EQ(member(joined, "spaceId"), space);
  EXPECT_EQ(*joined.value->as_object()->find("requested"), json::Value(false));
  EXPECT_EQ(*preview(1, link).as_object()->find("alreadyJoined"), json::Value(true));
  // The one use is gone: a third account sees it used and cannot take it.
  EXPECT_EQ(*preview(2, link).as_object()->find("problem"), json::Value("invite_used"));
  EXPECT_EQ(op(2, R"({"op":"acceptInvite","text":")" + link + R"("})").code, "invite_used");

  // A code for a second invitation, resolved and accepted by the third.
  auto second = op(0, R"({"op":"createInvite","space":")" + space + R"(","role":"commenter","maxUses":2})");
  // This invitation allows two uses and Cy takes one, so one is left when Cy is removed. That is
  // what makes it an open invitation the removal has to deal with.
  const std::string second_id(*second.value->as_object()->find("invite")->as_object()->find("id")->as_string());
  auto code = op(0, R"({"op":"createCode","space":")" + space + R"(","invite":")" + second_id + R"("})");
  const std::string shown = member(code, "code");
  // Nine characters are two groups of four with a hyphen between them: 4 + 1 + 4, which puts the
  // hyphen at index 4.
  ASSERT_EQ(shown.size(), 9u);
  EXPECT_EQ(shown[4], '-');
  // Asking for the links again must show the code already made, not a new one.
  auto links = op(0, R"({"op":"inviteLinks","space":")" + space + R"(","invite":")" + second_id + R"("})");
  EXPECT_EQ(*links.value->as_object()->find("code")->as_object()->find("code"), json::Value(shown));
  std::string typed = shown;
  // The code is lower-cased here and gets a space on each side below, as a person might type it;
  // resolving must accept that. The cast to unsigned char is needed because tolower is undefined
  // for negative values other than EOF.
  for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // What resolving returns is itself invitation text, so it goes straight into acceptInvite.
  const std::string resolved = text_of(op(2, R"({"op":"resolveCode","code":" )" + typed + R"( "})"));
  auto third = op(2, R"({"op":"acceptInvite","text":")" + resolved + R"("})");
  EXPECT_EQ(member(third, "spaceId"), space);

  // Roles, then the removal of the reader with a new space key.
  EXPECT_TRUE(op(0, R"({"op":"setRole","space":")" + space + R"(","user":")" + user(2) + R"(","role":"reader"})").ok());
  EXPECT_TRUE(op(0, R"({"op":"removeMember","space":")" + space + R"(","user":")" + user(2) + R"("})").ok());
  // The first key has epoch 0, so one removal gives 0 + 1 = 1. The new key must be both in Ana's
  // cache and in her saved rows.
  EXPECT_EQ(newest_epoch(0, space), 1);
  EXPECT_TRUE(stored_space_key(0, space, 1));
  // The second invitation was still open: it is revoked here with the old key.
  EXPECT_TRUE(stores[0]->with_repo([&](repo::Repo& repo) -> Result<void> {
    for (const auto& row : store::list_invites(repo.db(), space))
      if (row.id == second_id) {
        EXPECT_TRUE(row.revoked_at);
      }
    return {};
  }));
  // The remaining member gets the new epoch; the removed one gets nothing.
  auto keys_for = [&](std::size_t who) {
    // Asks the server directly with the account's own token, so the answer shows what the server
    // hands to that member and not what the account has cached.
    return run([&]() {
      auto& server = *accounts[who]->account();
      return transport::get_space_keys(*server.transport(), server.token(), space);
    });
  };
  auto kept = keys_for(1);
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(kept->epoch, 1);
  // The server refuses Cy, whose cache still holds the epoch 0 key from joining. Removal keeps the
  // new key from him; it does not take back the old one.
  EXPECT_FALSE(keys_for(2));
  EXPECT_EQ(newest_epoch(2, space), 0);
  (void)invite_id;
}

// Guards the order inside a removal: the new space key may be kept locally only after the server
// has accepted the rotation. Otherwise Ana would hold an epoch 1 that no other member can get.
TEST_F(InviteOps, AFailedRotationKeepsTheOldEpoch) {
  ASSERT_NO_FATAL_FAILURE(add_account("Ana"));
  ASSERT_NO_FATAL_FAILURE(add_account("Bo"));
  const std::string space = text_of(op(0, R"({"op":"createSpace","name":"Team"})"));
  const std::string link = member(op(0, R"({"op":"createInvite","space":")" + space + R"(","role":"reader"})"), "appText");
  ASSERT_TRUE(op(1, R"({"op":"acceptInvite","text":")" + link + R"("})").ok());

  // Only the rotate request is made to fail, and only after Bo has joined, so the space and the
  // invitation are set up on a server that works normally.
  fault("POST /v2/spaces/{space}/keys/rotate", 503, R"({"code":"unavailable","message":"down"})", 50);
  auto failed = op(0, R"({"op":"removeMember","space":")" + space + R"(","user":")" + user(1) + R"("})");
  EXPECT_FALSE(failed.ok());
  // Neither the cache nor the saved rows may have moved. Checking just one would miss a key that
  // was written before the server answered.
  EXPECT_EQ(newest_epoch(0, space), 0);
  EXPECT_FALSE(stored_space_key(0, space, 1));
  (void)admin->call("DELETE", "/admin/faults", {}, server->admin);

  // Tried again, it goes through on the epoch still in use.
  EXPECT_TRUE(op(0, R"({"op":"removeMember","space":")" + space + R"(","user":")" + user(1) + R"("})").ok());
  // The result is epoch 1 and not 2, which shows that the failed attempt used up no epoch number.
  EXPECT_EQ(newest_epoch(0, space), 1);
}

// Covers three different answers: a record that belongs to another invitation, text that is no
// invitation, and an invitation that was revoked.
TEST_F(InviteOps, PreviewNamesWhatIsWrong) {
  ASSERT_NO_FATAL_FAILURE(add_account("Ana"));
  ASSERT_NO_FATAL_FAILURE(add_account("Bo"));
  const std::string space = text_of(op(0, R"({"op":"createSpace","name":"Team"})"));
  // Five uses are allowed and none is taken, so the refusals at the end can come only from the
  // revocation, not from the invitation being used up.
  auto screen = op(0, R"({"op":"createInvite","space":")" + space + R"(","role":"reader","maxUses":5})");
  const std::string link = member(screen, "appText");
  const std::string id(*screen.value->as_object()->find("invite")->as_object()->find("id")->as_string());

  // A server that answers another invitation's record for this link.
  auto other = op(0, R"({"op":"createInvite","space":")" + space + R"(","role":"reader"})");
  auto other_ref = invite_reference(member(other, "appText"));
  auto own_ref = invite_reference(link);
  ASSERT_TRUE(other_ref && own_ref);
  // The secret in the link is decoded and turned into the invitation's keys, since fetching a
  // record requires the auth value derived from it. Bo's transport can do this with the link
  // alone.
  auto own_secret = crypto::decode_b64(own_ref->k);
  ASSERT_TRUE(own_secret);
  auto own_keys = crypto::team::derive_invite_keys(own_secret->bytes());
  ASSERT_TRUE(own_keys);
  // Fetches a genuine record, so the forged answer below is well formed and properly signed. Its
  // one flaw is that it belongs to a different invitation.
  auto own_record = run([&]() {
    return transport::fetch_invite(*accounts[1]->account()->transport(), id, own_keys->auth_b64());
  });
  ASSERT_TRUE(own_record);
  // The path is a pattern, so the fault also answers the request for the other invitation, with
  // this invitation's record and status 200.
  fault("GET /v2/invites/{invite}", 200, transport::json_body(*own_record), 1);
  auto refused = op(1, R"({"op":"previewInvite","text":")" + crypto::invite_link(*other_ref) + R"("})");
  EXPECT_EQ(refused.code, "tampered");
  // The whole message is compared, so a record refused for some other reason would not pass as
  // this case.
  EXPECT_EQ(refused.message, "tampered: bad signature: invite record of another invite");
  EXPECT_EQ(op(1, R"({"op":"previewInvite","text":"https://example.org/nothing"})").code, "not_an_invite");

  EXPECT_TRUE(op(0, R"({"op":"revokeInvite","space":")" + space + R"(","invite":")" + id + R"("})").ok());
  // The same word turns up in two places: a preview succeeds and carries it in "problem", while
  // acceptInvite fails with it as the error code.
  EXPECT_EQ(*preview(1, link).as_object()->find("problem"), json::Value("invite_revoked"));
  EXPECT_EQ(op(1, R"({"op":"acceptInvite","text":")" + link + R"("})").code, "invite_revoked");
  // Links for a revoked invitation are answered with null, not with an error.
  EXPECT_TRUE(op(0, R"({"op":"inviteLinks","space":")" + space + R"(","invite":")" + id + R"("})").value->is_null());
}

// Bo joins first because each side needs the other's key before a number can be worked out.
TEST_F(InviteOps, SafetyNumbersAgreeOnBothSides) {
  ASSERT_NO_FATAL_FAILURE(add_account("Ana"));
  ASSERT_NO_FATAL_FAILURE(add_account("Bo"));
  const std::string space = text_of(op(0, R"({"op":"createSpace","name":"Team"})"));
  const std::string link = member(op(0, R"({"op":"createInvite","space":")" + space + R"(","role":"reader"})"), "appText");
  ASSERT_TRUE(op(1, R"({"op":"acceptInvite","text":")" + link + R"("})").ok());
  // The owner learns the joiner's key from the roster.
  ASSERT_TRUE(op(0, R"({"op":"setRole","space":")" + space + R"(","user":")" + user(1) + R"(","role":"editor"})").ok());
  const std::string mine = text_of(op(0, R"({"op":"safetyNumber","user":")" + user(1) + R"("})"));
  const std::string theirs = text_of(op(1, R"({"op":"safetyNumber","user":")" + user(0) + R"("})"));
  // The number is 60 characters long, and it must not depend on who asks: Ana asking about Bo and
  // Bo asking about Ana get the same text to compare.
  EXPECT_EQ(mine.size(), 60u);
  EXPECT_EQ(mine, theirs);
  // There is no number for oneself or for an unknown user. Both are answered with null and not
  // with an error.
  EXPECT_TRUE(op(0, R"({"op":"safetyNumber","user":")" + user(0) + R"("})").value->is_null());
  EXPECT_TRUE(op(0, R"({"op":"safetyNumber","user":"nobody"})").value->is_null());

  EXPECT_TRUE(op(0, R"({"op":"setVerified","user":")" + user(1) + R"("})").ok());
  // What is stored for a verified user is the pinned value itself, not a simple flag, so the mark
  // belongs to that particular pin. Leaving out "verified" means true.
  EXPECT_EQ(kv::get(*stores[0], "sync2.tofu?" + user(1)), tofu::pin_get(*stores[0], user(1)));
  EXPECT_TRUE(op(0, R"({"op":"setVerified","user":")" + user(1) + R"(","verified":false})").ok());
  // Withdrawing the mark deletes the entry instead of storing a false value.
  EXPECT_FALSE(kv::get(*stores[0], "sync2.tofu?" + user(1)));
}

// Starts from a workspace with no account and goes through the steps in order: make the account
// from the link, open a runner on its credentials, then accept the invitation with that runner.
TEST_F(InviteOps, AnAccountIsMadeFromAnInvitation) {
  ASSERT_NO_FATAL_FAILURE(add_account("Ana"));
  const std::string space = text_of(op(0, R"({"op":"createSpace","name":"Team"})"));
  const std::string link = member(op(0, R"({"op":"createInvite","space":")" + space + R"(","role":"editor"})"), "appText");

  auto r = repo::Repo::open(dir.path() / "fresh", crypto::random_secret<32>(), std::string("Personal"));
  ASSERT_TRUE(r);
  // The same store is passed to the account creation, to the runner and to the second attempt, so
  // each sees what the one before it saved.
  auto store = std::make_shared<account::LockedRepo>(std::move(*r));
  auto made = run([&]() {
    // The environment holds a null account because none exists yet; only the executors are used to
    // run the work.
    return account_join_create(OpEnv{nullptr, io.get_executor(), pool.get_executor()}, store, link, "Pad", "linux");
  });
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_FALSE(made->phrase.empty());
  // The link is the only argument that leads to the server, and the new credentials must end up
  // with the test server's own certificate pin.
  EXPECT_EQ(made->credentials.cert_sha256, server->pin);
  auto opened = SyncRunner::open(io.get_executor(), store, made->credentials, made->transport, false);
  ASSERT_TRUE(opened);
  // Making the account does not join the space. The invitation has a single use, and that use must
  // still be there for this step.
  auto joined = op_as(*opened, R"({"op":"acceptInvite","text":")" + link + R"("})");
  EXPECT_EQ(member(joined, "spaceId"), space);

  // A workspace that has an account already is refused before anything is sent.
  auto again = run([&]() {
    return account_join_create(OpEnv{nullptr, io.get_executor(), pool.get_executor()}, store, link, "Pad", "linux");
  });
  ASSERT_FALSE(again);
  // The refusal comes from the account saved in the store by the first call, even though the link
  // and the other arguments are the same.
  EXPECT_EQ(again.error().code(), "already_configured");
}

// Needs no server or fixture, since the endpoints are computed from the reference alone.
TEST(InviteEndpoints, TheListedAddressesArePinnedAndTheServerIsNot) {
  using E = sync::ServerEndpoint;
  using Urls = std::optional<std::vector<std::string>>;
  const std::string pin(64, 'c');
  struct Case {
    std::string s;
    Urls u;
    std::optional<std::string> f;
    std::vector<E> want;
  };
  const Case cases[] = {
      // A web link: the server alone, unpinned.
      {"https://pub.example/", std::nullopt, std::nullopt, {{"https://pub.example", std::nullopt}}},
      // A fingerprint and no list: the server pinned, and no second entry.
      {"https://10.0.0.2:8443", std::nullopt, pin, {{"https://10.0.0.2:8443", pin}}},
      // Read away from the local network: the public server stays unpinned.
      {"https://pub.example",
       Urls{{" https://10.0.0.2:8443/ ", "https://10.0.0.3:8443"}},
       pin,
       {{"https://10.0.0.2:8443", pin}, {"https://10.0.0.3:8443", pin}, {"https://pub.example", std::nullopt}}},
      // The server among the listed addresses keeps its pin and comes once.
      {"https://10.0.0.2:8443", Urls{{"https://10.0.0.2:8443"}}, pin, {{"https://10.0.0.2:8443", pin}}},
      // A blank fingerprint pins nothing.
      {"https://pub.example",
       Urls{{"https://10.0.0.2:8443"}},
       " ",
       {{"https://10.0.0.2:8443", std::nullopt}, {"https://pub.example", std::nullopt}}},
  };
  for (const Case& c : cases) {
    crypto::InviteRef ref;
    ref.s = c.s;
    ref.u = c.u;
    ref.f = c.f;
    // Whole lists are compared, so a wrong order, a repeated address or a pin on the wrong entry
    // fails the case.
    EXPECT_EQ(invite_endpoints(ref), c.want) << c.s;
  }
}

}  // namespace invites_test
}  // namespace plumwick::sync::team_ops::testing
