// Profile photos through whole passes of two devices of one account against
// the sync test server: a photo set before any pass is published once, the
// other device takes it over, a removal is published too, and the downloads
// of other members' photos stop at 40 a pass.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <thread>

#include "common/testing/temp_dir.h"
#include "engine/avatar/avatar_files.h"
#include "engine/avatar/avatar_images.h"
#include "engine/avatar/avatar_records.h"
#include "engine/crypto/primitives.h"
#include "engine/media/testing/picture_files.h"
#include "engine/repo/repo.h"
#include "engine/sync/account/account_store.h"
#include "engine/sync/account/operations.h"
#include "engine/sync/account/setup.h"
#include "engine/sync/pass/context.h"
#include "engine/sync/pass/scheduler.h"
#include "engine/sync/pass/sync_log.h"
#include "engine/sync/pass/sync_account.h"
#include "engine/sync/pass/tests/pass_fixture.h"
#include "engine/sync/testing/fixture.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync {
namespace {

namespace asio = boost::asio;

struct PhotoDevice {
  std::shared_ptr<account::LockedRepo> store;
  std::shared_ptr<SyncAccount> sync;

  template <class F>
  auto with_repo(F body) {
    std::invoke_result_t<F, repo::Repo&> out{};
    EXPECT_TRUE(store->with_repo([&](repo::Repo& r) -> Result<void> {
      out = body(r);
      return {};
    }));
    return out;
  }
  avatar::MyAvatar mine() {
    return with_repo([](repo::Repo& r) { return avatar::avatar_load_mine(r); });
  }
};

class AvatarPasses : public ::testing::Test {
 protected:
  template <class Factory>
  auto run(Factory make) {
    return asio::co_spawn(io, std::move(make), asio::use_future).get();
  }
  void SetUp() override {
    log::set_backend(lines);
    auto p = sync_test::ServerProcess::start();
    ASSERT_TRUE(p) << p.error().message;
    server = std::move(*p);
    io_thread = std::thread([this] { io.run(); });
    a.store = folder("a");
    auto made = run([&]() { return account::account_create(a.store, server->bootstrap, "Laptop", "linux", pool.get_executor()); });
    ASSERT_TRUE(made) << made.error().message();
    auto a_open = SyncAccount::open(io.get_executor(), a.store, made->credentials, made->transport, false);
    ASSERT_TRUE(a_open) << a_open.error().message();
    a.sync = *a_open;
    space = made->credentials.personal_space_id;
    me = made->credentials.user_id;
    auto code = run([&]() { return account::pairing_code_create(a.sync->account()); });
    ASSERT_TRUE(code) << code.error().message();
    b.store = folder("b");
    auto paired = run([&]() { return account::account_enrol(b.store, code->text, std::nullopt, "Phone", "linux", pool.get_executor()); });
    ASSERT_TRUE(paired) << paired.error().message();
    auto b_open = SyncAccount::open(io.get_executor(), b.store, paired->credentials, paired->transport, false);
    ASSERT_TRUE(b_open) << b_open.error().message();
    b.sync = *b_open;
  }
  void TearDown() override {
    a.sync.reset();
    b.sync.reset();
    work.reset();
    if (io_thread.joinable()) io_thread.join();
    log::set_backend(nullptr);
  }
  std::shared_ptr<account::LockedRepo> folder(const std::string& name) {
    auto r = repo::Repo::open(dir.path() / name, crypto::random_secret<32>(), std::string("Personal"));
    EXPECT_TRUE(r) << r.error().message;
    return std::make_shared<account::LockedRepo>(std::move(*r));
  }
  void pass(PhotoDevice& d) {
    auto ctx = d.sync->context();
    auto done = run([ctx]() { return sync_once(*ctx); });
    EXPECT_TRUE(done) << done.error().message();
  }
  // The profile entries of the personal space's roster.
  std::size_t profile_entries() {
    auto& account = *a.sync->context()->account;
    auto roster = run([&]() { return transport::get_roster(*account.transport(), SyncAccount::token(account), space, 0); });
    EXPECT_TRUE(roster) << roster.error().message();
    std::size_t n = 0;
    if (roster)
      for (const auto& e : roster->entries) n += e.type == "profile";
    return n;
  }

  std::shared_ptr<testing::LogLines> lines = std::make_shared<testing::LogLines>();
  std::unique_ptr<sync_test::ServerProcess> server;
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  std::thread io_thread;
  asio::thread_pool pool{2};
  plumwick::testing::TempDir dir;
  PhotoDevice a, b;
  std::string space, me;
};

TEST_F(AvatarPasses, PublishedOnceTakenOverAndRemoved) {
  auto photo = avatar::make_avatar_images(media::testing::gradient_picture(120, 90), std::nullopt);
  ASSERT_TRUE(photo) << photo.error().message;
  // Set before the account's first pass, as when offline.
  ASSERT_TRUE(a.with_repo([&](repo::Repo& r) { return avatar::avatar_set_local(r, *photo); }));
  EXPECT_TRUE(a.mine().pending);
  pass(a);
  EXPECT_FALSE(a.mine().pending);
  EXPECT_EQ(profile_entries(), 1u);
  const auto published = a.with_repo([&](repo::Repo& r) { return avatar::avatar_load_ref(r, space, me); });
  ASSERT_TRUE(published);
  EXPECT_EQ(published->h, photo->hash);
  EXPECT_TRUE(published->blob);
  pass(a);
  EXPECT_EQ(profile_entries(), 1u);

  pass(b);
  const auto taken = b.mine();
  EXPECT_EQ(taken.h, photo->hash);
  EXPECT_FALSE(taken.pending);
  EXPECT_EQ(b.with_repo([&](repo::Repo& r) { return avatar::avatar_read_file(r, photo->hash, false); }), photo->large);

  ASSERT_TRUE(a.with_repo([&](repo::Repo& r) { return avatar::avatar_set_local(r, std::nullopt); }));
  pass(a);
  EXPECT_EQ(profile_entries(), 2u);
  EXPECT_FALSE(a.mine().pending);
  EXPECT_FALSE(a.with_repo([&](repo::Repo& r) { return avatar::avatar_load_ref(r, space, me); }));
  pass(b);
  EXPECT_FALSE(b.mine().h);
}

TEST_F(AvatarPasses, AtMostFortyDownloadsAPass) {
  std::vector<avatar::AvatarMemberRef> members;
  for (int i = 0; i < 100; ++i) {
    std::vector<std::uint8_t> small(40, static_cast<std::uint8_t>(i));
    std::copy_n("RIFF", 4, small.begin());
    std::copy_n("WEBP", 4, small.begin() + 8);
    const std::string h = crypto::sha256_hex(std::vector<std::uint8_t>(1, static_cast<std::uint8_t>(i)));
    const avatar::AvatarRef ref{h, small, avatar::AvatarBlob{std::string(42, 'B') + char('A' + i % 26), "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", 100}};
    members.push_back({"u" + std::to_string(i), avatar::avatar_ref_to_text(ref)});
  }
  a.with_repo([&](repo::Repo& r) {
    avatar::avatar_refs_replace(r, "elsewhere", members);
    return 0;
  });
  (void)lines->take();
  pass(a);
  std::size_t tries = 0;
  for (const std::string& m : lines->messages(kSyncTarget))
    tries += m.starts_with("avatar ") && m.find(" of elsewhere: ") != std::string::npos;
  EXPECT_EQ(tries, avatar::kFetchesPerPass);
}

}  // namespace
}  // namespace plumwick::sync
