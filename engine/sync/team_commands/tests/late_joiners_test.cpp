// Someone who joins a team space through an invitation made before the
// space's key moved to a new epoch reads and writes everything the members
// wrote under the newer key, while a removed member and an invitation that
// was revoked get nothing of it.
#include <gtest/gtest.h>

#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/keys/key_cache.h"
#include "engine/sync/pass/scheduler.h"
#include "engine/sync/pass/tests/team_pages.h"
#include "engine/sync/team_commands/accept_invite.h"
#include "engine/sync/team_commands/read_invite.h"

namespace plumwick::sync::team_ops::testing {
namespace late_joiners_test {

class LateJoiners : public TeamPages {
 protected:
  // A pass that may stop at what is sealed under a key not given yet, and
  // at nothing else.
  void pass_waiting_for_keys(std::size_t who) {
    auto done = run([&]() { return sync_once(*accounts[who]->context()); });
    if (!done) {
      EXPECT_EQ(done.error().kind(), SyncError::Kind::key_unavailable) << done.error().message();
    }
  }
  std::string page(std::size_t who, const std::string& space, const std::string& name) {
    return with_repo(who, [&](repo::Repo& r) {
      return r.create_page(store::ParentRef::space(space), name, std::nullopt, std::nullopt, {}).value_or("");
    });
  }
  // The invitation's link, made by `who`.
  std::string invite(std::size_t who, const std::string& space) {
    auto made = op(who, R"({"op":"createInvite","space":")" + space + R"(","role":"editor"})");
    EXPECT_TRUE(made.ok()) << made.code << " " << made.message;
    return made.ok() ? std::string(*made.value->as_object()->find("appText")->as_string()) : "";
  }
  OpAnswer accept(std::size_t who, const std::string& link) {
    return op(who, R"({"op":"acceptInvite","text":")" + link + R"("})");
  }
  OpAnswer remove(std::size_t who, const std::string& space, std::size_t target) {
    return op(who, R"({"op":"removeMember","space":")" + space + R"(","user":")" + user(target) + R"("})");
  }
  // The epochs of `space` whose keys account `who` holds.
  std::vector<std::int64_t> epochs_held(std::size_t who, const std::string& space) {
    std::vector<std::int64_t> out;
    for (const auto& [epoch, keys] : account_keys(*accounts[who]->context()).cache().space_epochs(space))
      out.push_back(epoch);
    return out;
  }
};

// Ana invites Bo, then removes Cy and Dee in turn: the space's key moves
// twice before Bo accepts, with the key of the first epoch; Bo's device read
// the invitation between the two, so its first submission meets a roster
// that moved on and goes again on the new head. Ana's device
// moves the space to a new epoch for Bo; Bo reads what Ana wrote under each
// epoch, both write on, and neither removed member gets a newer key. A
// removal revokes the open invitations, here too: Bo's stays open on the
// server only because no revocation reaches it until he has joined (as
// when the removals were made by a device of an older version).
TEST_F(LateJoiners, AnInvitationAcceptedAfterRotationsOpensEveryEpoch) {
  for (const char* name : {"Ana", "Bo", "Cy", "Dee"}) ASSERT_NO_FATAL_FAILURE(add_account(name));
  const std::string space = text_of(op(0, R"({"op":"createSpace","name":"Uno"})"));
  ASSERT_TRUE(accept(2, invite(0, space)).ok());
  ASSERT_TRUE(accept(3, invite(0, space)).ok());
  const std::string link = invite(0, space);
  fault("DELETE /v2/spaces/{space}/invites/{invite}", 503, R"({"code":"unavailable","message":"down"})");
  const std::string before = page(0, space, "antes");
  pass(0);
  ASSERT_TRUE(remove(0, space, 2).ok());
  const std::string between = page(0, space, "entre");
  pass(0);
  pass(3);
  ASSERT_EQ(epochs_held(3, space), (std::vector<std::int64_t>{0, 1}));
  const OpEnv bo{accounts[1], io.get_executor(), pool.get_executor()};
  auto read = run([&]() -> Step<std::optional<ParsedInvite>> {
    auto parsing = parse_invite_text(bo, link);
    auto parsed = co_await std::move(parsing);
    if (!parsed) co_return transport::fail(std::move(parsed).error());
    co_return std::optional<ParsedInvite>(std::move(*parsed));
  });
  ASSERT_TRUE(read && *read) << read.error().message();
  ASSERT_TRUE(remove(0, space, 3).ok());
  const std::string after = page(0, space, "despues");
  pass(0);

  const int accepts = requests_to("POST", "/v2/invites/{invite}/accept");
  auto joined = run([&]() { return accept_invite(accounts[1], **read, std::nullopt); });
  ASSERT_TRUE(joined) << joined.error().message();
  EXPECT_EQ(requests_to("POST", "/v2/invites/{invite}/accept"), accepts + 2);
  clear_faults();
  pass_waiting_for_keys(1);
  pass(0);
  pass(1);
  EXPECT_EQ(epochs_held(0, space), (std::vector<std::int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(epochs_held(1, space), (std::vector<std::int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(title(1, before), "antes");
  EXPECT_EQ(title(1, between), "entre");
  EXPECT_EQ(title(1, after), "despues");

  type(1, after, "b ");
  pass(1);
  type(0, after, "a ");
  pass(0);
  pass(1);
  pass(0);
  EXPECT_EQ(title(0, after), title(1, after));
  EXPECT_EQ(title(1, after).size(), std::string("a b despues").size());

  // Nothing more moves: Bo holds the current key.
  pass(0);
  EXPECT_EQ(epochs_held(0, space).back(), 3);
  for (std::size_t removed : {2, 3}) pass_waiting_for_keys(removed);
  EXPECT_EQ(epochs_held(2, space), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(epochs_held(3, space), (std::vector<std::int64_t>{0, 1}));
}

// An invitation revoked before the key moved admits nobody, and the space
// does not move again for it.
TEST_F(LateJoiners, ARevokedInvitationGetsNoKey) {
  for (const char* name : {"Ana", "Bo", "Cy"}) ASSERT_NO_FATAL_FAILURE(add_account(name));
  const std::string space = text_of(op(0, R"({"op":"createSpace","name":"Uno"})"));
  ASSERT_TRUE(accept(2, invite(0, space)).ok());
  auto made = op(0, R"({"op":"createInvite","space":")" + space + R"(","role":"editor"})");
  ASSERT_TRUE(made.ok()) << made.code << " " << made.message;
  const json::Object& view = *made.value->as_object();
  const std::string link(*view.find("appText")->as_string());
  const std::string id(*view.find("invite")->as_object()->find("id")->as_string());
  auto revoked = op(0, R"({"op":"revokeInvite","space":")" + space + R"(","invite":")" + id + R"("})");
  ASSERT_TRUE(revoked.ok()) << revoked.code << " " << revoked.message;
  ASSERT_TRUE(remove(0, space, 2).ok());
  const std::string p = page(0, space, "P");
  pass(0);

  auto refused = accept(1, link);
  EXPECT_EQ(refused.code, "invite_revoked");
  pass(0);
  EXPECT_EQ(epochs_held(0, space), (std::vector<std::int64_t>{0, 1}));
  EXPECT_TRUE(epochs_held(1, space).empty());
  EXPECT_EQ(title(1, p), "<none>");
}

}  // namespace late_joiners_test
}  // namespace plumwick::sync::team_ops::testing
