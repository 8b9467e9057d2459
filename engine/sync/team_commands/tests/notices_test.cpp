// Inbox notices to other users against the test server: the sealed notice
// as the recipient's device opens it (every member written, the sender's
// names) and refused keys; a user found by the name their keys claim.
#include "engine/crypto/hpke.h"
#include "engine/crypto/primitives.h"
#include "engine/proto/inbox.h"
#include "engine/repo/repo.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/keys/sync_kv.h"
#include "engine/sync/team_commands/notify_inbox.h"
#include "engine/sync/team_commands/tests/team_fixture.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::team_ops::testing {
namespace notices_test {

class Notices : public TeamServer {
 protected:
  // The notices in `who`'s inbox opened with their box secret, each under
  // the associated data "{who}|{sender}".
  std::vector<std::string> inbox(std::size_t who) {
    auto& server = *accounts[who]->account();
    auto fetched = run([&]() { return transport::get_inbox(*server.transport(), server.token(), 0); });
    EXPECT_TRUE(fetched) << fetched.error().message();
    std::vector<std::string> out;
    if (!fetched) return out;
    for (const proto::InboxItem& item : fetched->items) {
      auto box = crypto::decode_b64_std(item.sealed);
      EXPECT_TRUE(box);
      auto opened = crypto::hpke_open(server.user_keys().box.secret.bytes(), *box, "plumwick/v2/inbox",
                                      user(who) + "|" + item.from);
      EXPECT_TRUE(opened) << opened.error().display();
      if (opened) out.emplace_back(opened->bytes().begin(), opened->bytes().end());
    }
    return out;
  }
  crypto::Bytes box_of(std::size_t who) {
    const auto& k = accounts[who]->account()->user_keys().box.public_key;
    return crypto::Bytes(k.begin(), k.end());
  }
  proto::InviteScreen screen(std::string id, std::string app) {
    proto::InviteScreen s;
    s.invite.id = std::move(id);
    s.app_text = std::move(app);
    return s;
  }
  SyncResult<void> notify(std::size_t from, std::size_t to, crypto::Bytes key, const std::string& space,
                          std::optional<std::string> page, std::optional<std::string> text,
                          std::optional<std::string> request) {
    return run([&]() {
      return notify_inbox(accounts[from], user(to), std::move(key), screen("inv-1", "plumwick:invite:abc"), space,
                          page, text, request);
    });
  }
};

TEST_F(Notices, TheRecipientOpensEveryMemberOfTheNotice) {
  ASSERT_NO_FATAL_FAILURE(add_account("Ana"));
  ASSERT_NO_FATAL_FAILURE(add_account());
  ASSERT_NO_FATAL_FAILURE(add_account());
  const std::string space = text_of(op(0, R"({"op":"createSpace","name":"Team"})"));

  // A space invitation from a sender known by the account's user name.
  ASSERT_TRUE(notify(0, 1, box_of(1), space, std::nullopt, "Team", std::nullopt));
  // A page invitation for an approved request, from a sender with no name.
  ASSERT_TRUE(notify(2, 1, box_of(1), space, "page-1", std::nullopt, "req-9"));

  const std::vector<std::string> got = inbox(1);
  ASSERT_EQ(got.size(), 2u);
  auto expected = [](const std::string& from, const std::string& rest) {
    return R"({"t":"invite","from":")" + from + R"(","at":)" + rest;
  };
  auto after_at = [](const std::string& text) { return text.substr(text.find(",\"link\"")); };
  EXPECT_EQ(got[0].substr(0, expected(user(0), "").size()), expected(user(0), ""));
  EXPECT_EQ(after_at(got[0]), R"(,"link":"plumwick:invite:abc","space":")" + space +
                                  R"(","doc":null,"block":null,"text":"Team","thread":null,"name":"Ana",)"
                                  R"("username":null,"request":null})");
  EXPECT_EQ(after_at(got[1]), R"(,"link":"plumwick:invite:abc","space":")" + space +
                                  R"(","doc":"page-1","block":null,"text":null,"thread":null,"name":null,)"
                                  R"("username":null,"request":"req-9"})");

  // The ids in the associated data are the recipient's, then the sender's:
  // swapped, the notice does not open.
  auto& server = *accounts[1]->account();
  auto fetched = run([&]() { return transport::get_inbox(*server.transport(), server.token(), 0); });
  ASSERT_TRUE(fetched);
  auto box = crypto::decode_b64_std(fetched->items.front().sealed);
  EXPECT_FALSE(crypto::hpke_open(server.user_keys().box.secret.bytes(), *box, "plumwick/v2/inbox",
                                 user(0) + "|" + user(1)));
}

TEST_F(Notices, AKeyThatDoesNotSealIsRefusedBeforeTheServer) {
  ASSERT_NO_FATAL_FAILURE(add_account("Ana"));
  ASSERT_NO_FATAL_FAILURE(add_account());
  const int posts = requests_to("POST", "/v2/users/{user}/inbox");
  crypto::Bytes short_key = box_of(1);
  short_key.pop_back();
  auto sent = notify(0, 1, short_key, "s", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code(), "tampered");
  EXPECT_EQ(sent.error().message(), "tampered: authentication failed: bad X25519 public key");
  EXPECT_EQ(requests_to("POST", "/v2/users/{user}/inbox"), posts);
  // The server's refusal passes unchanged, tried once.
  fault("POST /v2/users/{user}/inbox", 400, R"({"code":"busy","message":"later"})", 1);
  auto refused = notify(0, 1, box_of(1), "s", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "busy");
  EXPECT_EQ(requests_to("POST", "/v2/users/{user}/inbox"), posts + 1);
  EXPECT_TRUE(inbox(1).empty());
}

TEST_F(Notices, AUserIsFoundByTheNameTheirKeysClaim) {
  ASSERT_NO_FATAL_FAILURE(add_account("Ana"));
  ASSERT_NO_FATAL_FAILURE(add_account("Bo"));
  ASSERT_NO_FATAL_FAILURE(add_account("Cy"));
  auto lookup = [&](std::size_t who, const std::string& name) {
    return op(who, R"({"op":"lookupUser","name":")" + name + R"("})");
  };
  ASSERT_TRUE(op(1, R"({"op":"setUsername","name":"Bo.Smith"})").ok());
  ASSERT_TRUE(op(0, R"({"op":"setUsername","name":"ana"})").ok());

  auto found = lookup(0, " @@Bo.Smith ");
  ASSERT_TRUE(found.ok()) << found.message;
  EXPECT_EQ(json::to_text(*found.value),
            R"({"username":"bo.smith","person":{"userId":")" + user(1) +
                R"(","name":"","color":null,"trust":"trusted","me":false,"username":"bo.smith"},"previousUserId":null,)"
                R"("known":false,"alreadyMember":false})");
  EXPECT_EQ(kv::get(*stores[0], kv::sync_key("h2.box.", user(1))),
            std::optional<std::string>(crypto::b64_std(box_of(1))));
  EXPECT_EQ(kv::get(*stores[0], kv::sync_key("h2.pin@", "bo.smith")), std::optional<std::string>(user(1)));
  EXPECT_EQ(kv::get(*stores[0], kv::sync_key("h2.contact.", user(1))), std::optional<std::string>("1"));

  // The name moves to another account: the first one is named, the pin stays.
  ASSERT_TRUE(op(1, R"({"op":"setUsername","name":""})").ok());
  ASSERT_TRUE(op(2, R"({"op":"setUsername","name":"bo.smith"})").ok());
  auto moved = lookup(0, "bo.smith");
  ASSERT_TRUE(moved.ok()) << moved.message;
  EXPECT_EQ((*moved.value)["previousUserId"], json::Value(user(1)));
  EXPECT_EQ((*moved.value)["person"]["userId"], json::Value(user(2)));
  EXPECT_EQ(kv::get(*stores[0], kv::sync_key("h2.pin@", "bo.smith")), std::optional<std::string>(user(1)));

  // One's own name records nothing; a name nobody holds is null; a name
  // that breaks the rules is refused before the server.
  auto own = lookup(0, "ana");
  ASSERT_TRUE(own.ok()) << own.message;
  EXPECT_EQ((*own.value)["person"]["me"], json::Value(true));
  EXPECT_EQ((*own.value)["alreadyMember"], json::Value(true));
  EXPECT_FALSE(kv::get(*stores[0], kv::sync_key("h2.pin@", "ana")));
  auto nobody = lookup(0, "nobody.here");
  ASSERT_TRUE(nobody.ok()) << nobody.message;
  EXPECT_TRUE(nobody.value->is_null());
  EXPECT_EQ(lookup(0, "a..b").message, "username_invalid: username_invalid");
}

}  // namespace notices_test
}  // namespace plumwick::sync::team_ops::testing
