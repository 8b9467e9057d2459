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
#include "crdt/page/block_records.h"
#include "crdt/page/doc_state.h"
#include "crdt/sequence/rich_text.h"
#include "engine/crypto/primitives.h"
#include "engine/repo/attachments.h"
#include "engine/repo/repo.h"
#include "engine/repo/syncstore.h"
#include "engine/repo/trash.h"
#include "engine/store/attachments.h"
#include "engine/store/outbox.h"
#include "engine/sync/account/account_store.h"
#include "engine/sync/account/operations.h"
#include "engine/sync/account/setup.h"
#include "engine/sync/pass/scheduler.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/pass/tests/device_pair.h"
#include "engine/sync/testing/fixture.h"

namespace plumwick::sync {
namespace pass_server_test {

namespace asio = boost::asio;

class PassBetweenDevices : public testing::DevicePair {
 protected:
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

// Starting an account starts its servers task beside the scheduler: the
// server's capabilities are learnt without any command asking for them, and
// a stop ends both.
TEST_F(PassBetweenDevices, StartingAnAccountAsksItsServers) {
  const auto& account = a.sync->context()->account;
  EXPECT_FALSE(account->server_view());
  a.sync->start(io.get_executor());
  for (int i = 0; i < 500 && !account->server_view(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto view = account->server_view();
  a.sync->stop();
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->teams);
  std::weak_ptr<SyncContext> weak = a.sync->context();
  a.sync.reset();
  for (int i = 0; i < 500 && !weak.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(weak.expired());
}

}  // namespace pass_server_test
}  // namespace plumwick::sync
