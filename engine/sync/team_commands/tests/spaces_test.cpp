// Space operations against the test server: creation, renaming and
// deletion with their rights, leaving, profiles and the retry of a roster
// append that meets "roster_conflict".
#include "engine/repo/repo.h"
#include "engine/store/spaces.h"
#include "engine/store/sync_rows.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/avatar/avatar_images.h"
#include "engine/avatar/avatar_records.h"
#include "engine/crypto/sealed_texts.h"
#include "engine/media/testing/picture_files.h"
#include "engine/proto/json_body.h"
#include "engine/sync/team_commands/tests/team_fixture.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::team_ops::testing {
namespace spaces_test {

// Drives team operations as JSON text against a test server and checks both the answers and what
// each account's own store holds afterwards. Accounts are named by index in the order they were
// added, so a test adds its accounts before it calls any helper. One helper reads a space's row
// from a single account's store, which lets a test see the space gone for one member; the other
// chains creation, invitation and acceptance. Tests of refusals also count PATCH requests before
// and after, which shows that the refusal came before anything was sent.
class SpaceOps : public TeamServer {
 protected:
  // The row is copied out of the callback, so it outlives the access to the repository. Empty
  // means that this account's store has no such row; a store that cannot be reached also records a
  // failure.
  std::optional<store::SpaceSyncRow> row_of(std::size_t who, const std::string& space) {
    std::optional<store::SpaceSyncRow> out;
    EXPECT_TRUE(stores[who]->with_repo([&](repo::Repo& repo) -> Result<void> {
      out = store::space_by_id(repo.db(), space);
      return {};
    }));
    return out;
  }
  // A space of account 0 with account 1 in it as `role`.
  std::string space_with_member(const std::string& role) {
    const std::string space = text_of(op(0, R"({"op":"createSpace","name":"Team","icon":"🌿"})"));
    // Each raw literal is closed around the inserted value and opened again after it, so the JSON
    // quotes belong to the literals on both sides.
    auto screen = op(0, R"({"op":"createInvite","space":")" + space + R"(","role":")" + role + R"("})");
    EXPECT_TRUE(screen.ok()) << screen.message;
    const std::string link(*screen.value->as_object()->find("appText")->as_string());
    auto accepted = op(1, R"({"op":"acceptInvite","text":")" + link + R"("})");
    EXPECT_TRUE(accepted.ok()) << accepted.message;
    return space;
  }
};

TEST_F(SpaceOps, CreateRenameAndDeleteWithTheirRights) {
  ASSERT_NO_FATAL_FAILURE(add_account("Ana"));
  ASSERT_NO_FATAL_FAILURE(add_account("Bo"));
  const std::string space = text_of(op(0, R"({"op":"createSpace","name":"Team","icon":"🌿"})"));
  // The id has the text form of a version 4 UUID: 36 characters, with the version digit at index
  // 14 because 8 + 1 + 4 + 1 characters come before it.
  ASSERT_EQ(space.size(), 36u);
  EXPECT_EQ(space[14], '4');
  auto row = row_of(0, space);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->kind, "team");
  EXPECT_EQ(row->role, "owner");
  // The creator holds the space's key as soon as the operation returns; no sync pass is run in
  // between.
  EXPECT_TRUE(account_keys(*accounts[0]->context()).cache().space_key(space, 0));

  EXPECT_TRUE(op(0, R"({"op":"updateSpace","space":")" + space + R"(","name":"Renamed"})").ok());
  EXPECT_TRUE(stores[0]->with_repo([&](repo::Repo& repo) -> Result<void> {
    // The space document carries the new name into the row.
    EXPECT_EQ(store::space_info(repo.db(), space).name, std::optional<std::string>("Renamed"));
    return {};
  }));

  // Not a member: the roster does not list the caller.
  auto stranger = op(1, R"({"op":"updateSpace","space":")" + space + R"(","name":"X"})");
  EXPECT_FALSE(stranger.ok());

  // Deletion also takes the row out of the caller's own store, so the next check needs no pass
  // either.
  EXPECT_TRUE(op(0, R"({"op":"deleteSpace","space":")" + space + R"("})").ok());
  EXPECT_FALSE(row_of(0, space));
}

TEST_F(SpaceOps, RightsAreCheckedAgainstTheVerifiedRoster) {
  ASSERT_NO_FATAL_FAILURE(add_account("Ana"));
  ASSERT_NO_FATAL_FAILURE(add_account("Bo"));
  const std::string space = space_with_member("editor");
  // Counted after the setup, so that only a PATCH caused by the refused update could change the
  // number.
  const int patches = requests_to("PATCH", "/v2/spaces/{space}");
  auto update = op(1, R"({"op":"updateSpace","space":")" + space + R"(","name":"X"})");
  EXPECT_EQ(update.code, "role_forbidden");
  EXPECT_EQ(update.message, "role_forbidden: role_forbidden");
  EXPECT_EQ(requests_to("PATCH", "/v2/spaces/{space}"), patches);

  // Comparing the code with "" prints the actual code on failure, since a successful operation
  // leaves it empty. From here on account 1 is an admin, and the next two refusals show what an
  // admin still may not do: delete the space or change the owner's role.
  EXPECT_EQ(op(0, R"({"op":"setRole","space":")" + space + R"(","user":")" + user(1) + R"(","role":"admin"})").code, "");
  auto del = op(1, R"({"op":"deleteSpace","space":")" + space + R"("})");
  EXPECT_EQ(del.code, "role_forbidden");
  auto owner_role = op(1, R"({"op":"setRole","space":")" + space + R"(","user":")" + user(0) + R"(","role":"reader"})");
  EXPECT_EQ(owner_role.code, "role_forbidden");
  // Here the caller is the owner, so the refusal depends on the role asked for and not on who
  // asks.
  auto make_owner = op(0, R"({"op":"setRole","space":")" + space + R"(","user":")" + user(1) + R"(","role":"owner"})");
  EXPECT_EQ(make_owner.code, "role_forbidden");
  auto leave_owner = op(0, R"({"op":"leaveSpace","space":")" + space + R"("})");
  EXPECT_EQ(leave_owner.code, "owner_cannot_leave");

  // Leaving removes the row from the member's own store, and an operation on the space by the same
  // account fails from then on.
  EXPECT_TRUE(op(1, R"({"op":"leaveSpace","space":")" + space + R"("})").ok());
  EXPECT_FALSE(row_of(1, space));
  auto after = op(1, R"({"op":"setProfile","space":")" + space + R"(","name":"Bo"})");
  EXPECT_FALSE(after.ok());
}

TEST_F(SpaceOps, ARosterThatNoLongerListsTheCallerIsTampered) {
  ASSERT_NO_FATAL_FAILURE(add_account("Ana"));
  ASSERT_NO_FATAL_FAILURE(add_account("Bo"));
  const std::string space = space_with_member("admin");
  ASSERT_TRUE(op(0, R"({"op":"removeMember","space":")" + space + R"(","user":")" + user(1) + R"("})").ok());
  // The server still answers the removed member with the whole roster.
  auto& owner = *accounts[0]->context()->account;
  // Read with the owner's token, because account 0 is still a member and gets the genuine roster,
  // removal included.
  auto roster = run([&]() { return transport::get_roster(*owner.transport(), owner.token(), space, 0); });
  ASSERT_TRUE(roster);
  // Account 1 now receives status 200 and a genuine roster, so the update below can fail only on
  // what the roster says, not on a refused request.
  fault("GET /v2/spaces/{space}/roster", 200, transport::json_body(*roster));
  const int patches = requests_to("PATCH", "/v2/spaces/{space}");
  auto update = op(1, R"({"op":"updateSpace","space":")" + space + R"(","name":"X"})");
  // The code and the prefix of the message differ here: "tampered" for the code, "integrity" for
  // the text.
  EXPECT_EQ(update.code, "tampered");
  EXPECT_EQ(update.message, "integrity: roster of space " + space +
                                " does not verify: I am not a member according to the verified roster");
  EXPECT_EQ(requests_to("PATCH", "/v2/spaces/{space}"), patches);
}

TEST_F(SpaceOps, NewSpacesAndJoinsCarryTheOwnPhoto) {
  ASSERT_NO_FATAL_FAILURE(add_account("Ana"));
  ASSERT_NO_FATAL_FAILURE(add_account("Bo"));
  // Filled in account order, so hashes[0] and hashes[1] match user(0) and user(1) in the final
  // comparison.
  std::vector<std::string> hashes;
  for (std::size_t who : {0u, 1u}) {
    // The widths differ, 120 and 130, so the two accounts have different pictures and a photo
    // under the wrong author would show. Both are set before the space exists, since the entries
    // written at creation and acceptance are the ones examined.
    auto photo = avatar::make_avatar_images(media::testing::gradient_picture(120 + 10 * who, 90), std::nullopt);
    ASSERT_TRUE(photo) << photo.error().message;
    ASSERT_TRUE(stores[who]->with_repo([&](repo::Repo& r) { return avatar::avatar_set_local(r, *photo); }));
    hashes.push_back(photo->hash);
  }
  const std::string space = space_with_member("editor");
  auto& owner = *accounts[0]->context()->account;
  auto roster = run([&]() { return transport::get_roster(*owner.transport(), owner.token(), space, 0); });
  ASSERT_TRUE(roster);
  // Profiles in the roster are sealed; this key opens them in the loop below.
  const auto keys = account_keys(*accounts[0]->context()).cache().space_key(space, 0);
  ASSERT_TRUE(keys);
  // The space's first entry and the accepted invitation's, each with its
  // author's photo, without a blob yet.
  std::map<std::string, std::string> photos;
  for (const crypto::RosterEntryDto& e : roster->entries) {
    // Entries need not carry a profile; those without one say nothing about photos.
    if (!e.profile) continue;
    auto profile = crypto::open_profile(*keys, e.by, *e.profile);
    ASSERT_TRUE(profile) << e.type;
    ASSERT_TRUE(profile->avatar_att) << e.type;
    auto ref = avatar::avatar_ref_parse(*profile->avatar_att);
    ASSERT_TRUE(ref);
    EXPECT_FALSE(ref->blob);
    photos[e.by] = ref->h;
  }
  // Comparing whole maps also fails on a missing author or on an additional one.
  EXPECT_EQ(photos, (std::map<std::string, std::string>{{user(0), hashes[0]}, {user(1), hashes[1]}}));
}

TEST_F(SpaceOps, ARosterConflictIsRetriedTwice) {
  ASSERT_NO_FATAL_FAILURE(add_account("Ana"));
  const std::string space = text_of(op(0, R"({"op":"createSpace","name":"Team"})"));
  const std::string conflict = R"({"code":"roster_conflict","message":"the roster moved"})";
  // Two conflicts, then the server answers normally: the first try and the first retry fail, the
  // second retry gets through.
  fault("POST /v2/spaces/{space}/roster", 409, conflict, 2);
  EXPECT_TRUE(op(0, R"({"op":"setProfile","space":")" + space + R"(","name":"Ana","color":"#ff0000"})").ok());
  // The row stands at 2 after the creation and one profile change; the two refused appends did not
  // move it.
  EXPECT_EQ(row_of(0, space)->roster_n, 2);

  // Three conflicts use up the first try and both retries, so the server's own code and message
  // reach the caller.
  fault("POST /v2/spaces/{space}/roster", 409, conflict, 3);
  auto third = op(0, R"({"op":"setProfile","space":")" + space + R"(","name":"Ana"})");
  EXPECT_EQ(third.code, "roster_conflict");
  EXPECT_EQ(third.message, "roster_conflict: the roster moved");
}

}  // namespace spaces_test
}  // namespace plumwick::sync::team_ops::testing
