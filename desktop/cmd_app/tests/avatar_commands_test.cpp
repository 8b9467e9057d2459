// The profile photo commands over a real account workspace.
#include <gtest/gtest.h>

#include <fstream>

#include "desktop/lib/commands.h"
#include "desktop/tests/state_fixture.h"
#include "engine/avatar/avatar_records.h"
#include "engine/media/testing/picture_files.h"
#include "engine/repo/repo.h"

namespace plumwick::desktop {
namespace avatar_commands_test {

// Runs the avatar handlers straight from the command table and checks both their JSON answers and
// the record they leave in the account's repo. SetUp adds and opens one account; the tests write a
// generated PNG into the fixture's directory, build the arguments and hand them to the handler
// through call(). Stored state is read back through mine(), which goes around the commands, so a
// wrong answer and a wrong record show up separately. The set test is one sequence whose later
// steps depend on the avatar stored by earlier ones.
struct AvatarCommands : ::testing::Test {
  void SetUp() override {
    account = fx.add_account();
    ws = fx.open(account);
  }
  CommandResult call(const std::string& name, json::Object fields) {
    const CommandTable::Entry* entry = table->find(name);
    EXPECT_TRUE(entry && entry->handler) << name;
    const json::Value args(std::move(fields));
    Call c{*fx.st, name, Args(name, args)};
    return entry->handler(c);
  }
  std::string picture_file(const std::string& name, std::uint32_t w, std::uint32_t h) {
    const auto png = media::testing::png_file(media::testing::gradient_picture(w, h));
    const auto path = fx.dir.file(name);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file, so the PNG is complete before a command gets its path.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
    return path.string();
  }
  json::Object set_args(const std::string& id, const std::string& path) {
    json::Object o;
    o.insert("account", json::Value(id));
    o.insert("path", json::Value(path));
    return o;
  }
  avatar::MyAvatar mine() {
    return ws->with_repo([](repo::Repo& r) { return avatar::avatar_load_mine(r); }).value();
  }

  // Members are destroyed in reverse order, so ws drops its hold on the account before fx, which
  // it came from, is torn down.
  testing::StateFixture fx;
  std::shared_ptr<const CommandTable> table = build_command_table();
  std::string account;
  AccountPtr ws;
};

TEST_F(AvatarCommands, SetRemoveAndView) {
  EXPECT_EQ(json::to_text(call("avatars_view", {}).value()), "{}");
  // Unknown account: refused before the file is looked at.
  EXPECT_EQ(call("avatar_set", set_args("nobody", "/no/such/file.png")).error().message, "unknown account nobody");
  EXPECT_EQ(call("avatar_remove", set_args("nobody", "")).error().message, "unknown account nobody");
  EXPECT_EQ(call("avatar_set", set_args(account, picture_file("tiny.png", 10, 10))).error().message, "too_small");
  // The refused calls stored nothing: the record still equals a default one.
  EXPECT_EQ(mine(), avatar::MyAvatar{});

  json::Object with_null = set_args(account, picture_file("photo.png", 300, 200));
  // An explicit null crop is accepted, as when the caller has no crop to give.
  with_null.insert("crop", json::Value());
  ASSERT_TRUE(call("avatar_set", std::move(with_null)));
  const auto set = mine();
  ASSERT_TRUE(set.h);
  EXPECT_TRUE(set.pending);

  json::Object cropped = set_args(account, picture_file("photo.png", 300, 200));
  json::Object crop;
  crop.insert("x", json::Value(0.1));
  crop.insert("y", json::Value(0.1));
  crop.insert("size", json::Value(0.3));
  cropped.insert("crop", json::Value(std::move(crop)));
  ASSERT_TRUE(call("avatar_set", std::move(cropped)));
  // Both calls use the same generated 300 x 200 picture, so the crop alone accounts for the
  // different h.
  EXPECT_NE(mine().h, set.h);
  json::Object half = set_args(account, picture_file("photo.png", 300, 200));
  json::Object no_size;
  no_size.insert("x", json::Value(0.1));
  no_size.insert("y", json::Value(0.1));
  half.insert("crop", json::Value(std::move(no_size)));
  // A crop needs its size too: x and y alone make the call fail.
  EXPECT_FALSE(call("avatar_set", std::move(half)));

  auto view = call("avatars_view", {});
  ASSERT_TRUE(view);
  const json::Object* users = view->as_object();
  ASSERT_TRUE(users);
  ASSERT_EQ(users->size(), 1u);
  const std::string text = json::to_text(*view);
  EXPECT_NE(text.find(R"("h":")" + *mine().h + "\""), std::string::npos);
  EXPECT_NE(text.find(R"("small":"data:image/webp;base64,)"), std::string::npos);
  EXPECT_NE(text.find(R"("large":"data:image/webp;base64,)"), std::string::npos);

  ASSERT_TRUE(call("avatar_remove", set_args(account, "")));
  const auto removed = mine();
  EXPECT_FALSE(removed.h);
  // After a removal h is empty but pending is true, so an empty h does not mean that nothing is
  // pending.
  EXPECT_TRUE(removed.pending);
  EXPECT_EQ(json::to_text(call("avatars_view", {}).value()), "{}");
}

TEST_F(AvatarCommands, PreviewOfAPickedPicture) {
  json::Object args;
  args.insert("path", json::Value(picture_file("wide.png", 1500, 300)));
  auto preview = call("avatar_preview", std::move(args));
  ASSERT_TRUE(preview) << preview.error().message;
  const std::string text = json::to_text(*preview);
  EXPECT_TRUE(text.starts_with(R"({"url":"data:image/jpeg;base64,)")) << text.substr(0, 60);
  // The 1500 x 300 picture is reduced to a width of 1280 with its proportions kept: 300 * 1280 /
  // 1500 = 256.
  EXPECT_TRUE(text.ends_with(R"(","w":1280,"h":256})")) << text.substr(text.size() - 40);
  json::Object missing;
  missing.insert("path", json::Value(fx.dir.file("gone.png").string()));
  EXPECT_EQ(call("avatar_preview", std::move(missing)).error().message, "No such file or directory");
}

}  // namespace avatar_commands_test
}  // namespace plumwick::desktop
