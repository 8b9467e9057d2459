// Whole passes between two devices of one account against the sync test
// server: what one device writes (new pages, edits, an attachment, pages
// deleted for good) reaches the server through its pass, and the other
// device's pass brings it into its own workspace.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <fstream>
#include <sstream>
#include <thread>

#include "common/testing/temp_dir.h"
#include "crdt/block_records.h"
#include "crdt/doc_state.h"
#include "crdt/rich_text.h"
#include "engine/repo/attachments.h"
#include "engine/repo/repo.h"
#include "engine/repo/syncstore.h"
#include "engine/repo/trash.h"
#include "engine/store/attachments.h"
#include "engine/store/outbox.h"
#include "engine/sync/account/account_store.h"
#include "engine/sync/pass/scheduler.h"
#include "engine/sync/pass/sync_account.h"
#include "engine/sync/testing/devices.h"
#include "engine/sync/testing/fixture.h"

namespace plumwick::sync {
namespace {

namespace asio = boost::asio;

struct Device {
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
  // The page as this device shows it; none when the device has no such page.
  std::optional<PageMeta> page(const std::string& id) {
    return with_repo([&](repo::Repo& r) -> std::optional<PageMeta> {
      r.drop_doc_cache();
      auto state = r.load_doc(id);
      if (!state || !*state) return std::nullopt;
      return (*state)->refresh();
    });
  }
  std::int64_t unsent() {
    return with_repo([](repo::Repo& r) { return static_cast<std::int64_t>(store::pending_outbox(r.db(), -1).rows.size()); });
  }
};

class PassBetweenDevices : public ::testing::Test {
 protected:
  template <class Factory>
  auto run(Factory make) {
    return asio::co_spawn(io, std::move(make), asio::use_future).get();
  }
  void SetUp() override {
    auto p = sync_test::ServerProcess::start();
    ASSERT_TRUE(p) << p.error().message;
    server = std::move(*p);
    io_thread = std::thread([this] { io.run(); });

    auto devices = sync_test::paired_devices(io.get_executor(), pool.get_executor(), *server, dir.path());
    ASSERT_TRUE(devices) << devices.error().message;
    a.store = devices->a.store;
    a.sync = SyncAccount::open(devices->a.account, false);
    b.store = devices->b.store;
    b.sync = SyncAccount::open(devices->b.account, false);
    space = devices->a.credentials.personal_space_id;
  }
  void TearDown() override {
    a.sync.reset();
    b.sync.reset();
    work.reset();
    io_thread.join();
  }

  // One pass of the device as the scheduler runs it; the status it left.
  SyncStatus pass(Device& d) {
    auto ctx = d.sync->context();
    auto done = run([ctx]() { return sync_once(*ctx); });
    EXPECT_TRUE(done) << done.error().message();
    return ctx->status.current();
  }
  std::string new_page(const std::string& title, const std::string& text) {
    return a.with_repo([&](repo::Repo& r) {
      std::vector<BlockRecord> blocks;
      blocks.emplace_back("p", RichText{Run::text_run(text)});
      auto id = r.create_page(store::ParentRef::space(space), title, std::nullopt, std::nullopt, blocks);
      EXPECT_TRUE(id) << id.error().message;
      return id.value_or("");
    });
  }
  void expect_same_page(const std::string& id) {
    SCOPED_TRACE(id);
    const std::optional<PageMeta> there = a.page(id), here = b.page(id);
    ASSERT_TRUE(there && here);
    EXPECT_TRUE(*there == *here);
    EXPECT_EQ(rich_text::plain_text(here->title), rich_text::plain_text(there->title));
  }

  std::unique_ptr<sync_test::ServerProcess> server;
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  std::thread io_thread;
  asio::thread_pool pool{2};
  plumwick::testing::TempDir dir;
  Device a, b;
  std::string space;
};

TEST_F(PassBetweenDevices, PagesEditsDeletionsAndAttachmentsTravel) {
  // New pages and an attachment: one pass sends them all.
  const std::string plan = new_page("Plan", "primera línea");
  const std::string draft = new_page("Borrador", "se irá");
  std::string content(5 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 5);
  const auto [att, meta] = a.with_repo([&](repo::Repo& r) {
    std::istringstream in(content);
    auto added = repo::add_attachment(r, plan, "datos.bin", "application/octet-stream", in, std::nullopt, std::nullopt);
    EXPECT_TRUE(added) << added.error().message;
    return added.value_or(std::pair<std::string, AttachmentMeta>{});
  });

  SyncStatus after = pass(a);
  EXPECT_EQ(after.state, "idle");
  EXPECT_EQ(after.pending, 0);
  EXPECT_EQ(a.unsent(), 0);
  const std::vector<store::AttachmentSyncRow> sent = a.with_repo([](repo::Repo& r) {
    EXPECT_TRUE(r.ensure_page_index());
    return store::attachments_to_sync(r.db(), r.page_index(), store::AttachmentFilter::all);
  });
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].blob_id && sent[0].chunks == 2);

  // The second device's pass brings the pages and the verified file.
  EXPECT_EQ(pass(b).state, "idle");
  expect_same_page(plan);
  expect_same_page(draft);
  const std::filesystem::path file = b.with_repo([](repo::Repo& r) { return r.attachments_dir(); }) / meta.sha256;
  std::ifstream in(file, std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == content);

  // An edit and a page deleted for good on the first device, an edit on the
  // second: both sides end with the same pages.
  ASSERT_TRUE(a.with_repo([&](repo::Repo& r) { return r.set_title(plan, "Plan de hoy").has_value(); }));
  ASSERT_TRUE(a.with_repo([&](repo::Repo& r) { return repo::delete_page_forever(r, draft).has_value(); }));
  EXPECT_EQ(pass(a).state, "idle");
  EXPECT_FALSE(a.with_repo([&](repo::Repo& r) { return repo::sync_doc(r, draft).has_value(); }));
  EXPECT_EQ(pass(b).state, "idle");
  EXPECT_EQ(rich_text::plain_text(b.page(plan).value_or(PageMeta{}).title), "Plan de hoy");
  EXPECT_FALSE(b.page(draft));

  ASSERT_TRUE(b.with_repo([&](repo::Repo& r) { return r.set_title(plan, "Plan de mañana").has_value(); }));
  EXPECT_EQ(pass(b).pending, 0);
  EXPECT_EQ(pass(a).state, "idle");
  expect_same_page(plan);
  EXPECT_EQ(rich_text::plain_text(a.page(plan).value_or(PageMeta{}).title), "Plan de mañana");
}

}  // namespace
}  // namespace plumwick::sync
