// Pages written before their workspace had an account: creating the account
// (first device) or joining it (second device) moves them onto the
// account's user and personal space inside the changes still queued, so
// each page travels as one change, and both devices end with the same pages.
#include <gtest/gtest.h>

#include "crdt/page/block_records.h"
#include "crdt/sequence/rich_text.h"
#include "crdt/sequence/rich_text_edit.h"
#include "engine/sync/pass/tests/device_pair.h"

namespace plumwick::sync {
namespace pages_before_account_test {

class PagesBeforeAccount : public testing::DevicePair {
 protected:
  // DevicePair's set-up makes devices at once: these are made by the test.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_server());
    io_threads.emplace_back([this] { io.run(); });
  }

  static std::string new_page(testing::PairedDevice& d, const store::ParentRef& parent, const std::string& title) {
    return d.with_repo([&](repo::Repo& r) {
      std::vector<BlockRecord> blocks;
      blocks.emplace_back("p", rich_text::from_text(title + ": " + std::string(600, 'x')));
      auto id = r.create_page(parent, title, std::nullopt, std::nullopt, blocks);
      EXPECT_TRUE(id) << id.error().message;
      return id.value_or("");
    });
  }
  static store::ParentRef top(testing::PairedDevice& d) {
    return d.with_repo([](repo::Repo& r) { return store::ParentRef::space(r.personal_space()); });
  }
  // The page's row in the device's page tree: (space, parent).
  static std::pair<std::string, store::ParentRef> place(testing::PairedDevice& d, const std::string& id) {
    return d.with_repo([&](repo::Repo& r) {
      EXPECT_TRUE(r.ensure_page_index());
      const store::PageRow* row = r.page_index().row(id);
      return row ? std::pair(row->space_id, row->parent) : std::pair(std::string(), store::ParentRef{});
    });
  }
  void expect_same_pages(const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
      SCOPED_TRACE(id);
      const std::optional<PageMeta> here = a.page(id), there = b.page(id);
      ASSERT_TRUE(here && there);
      EXPECT_TRUE(*here == *there);
      EXPECT_EQ(place(a, id), place(b, id));
    }
  }
};

TEST_F(PagesBeforeAccount, TravelAsOneChangeEachAndConverge) {
  auto made_a = sync_test::open_workspace(dir.path() / "a");
  ASSERT_TRUE(made_a) << made_a.error().message;
  a.store = *made_a;
  const std::string plan = new_page(a, top(a), "Plan");
  const std::string step = new_page(a, store::ParentRef::page(plan), "Paso");
  auto first = sync_test::create_account(io.get_executor(), pool.get_executor(), *server, a.store);
  ASSERT_TRUE(first) << first.error().message;
  const std::string user = first->credentials.user_id, space = first->credentials.personal_space_id;

  auto made_b = sync_test::open_workspace(dir.path() / "b");
  ASSERT_TRUE(made_b) << made_b.error().message;
  b.store = *made_b;
  const std::string note = new_page(b, top(b), "Nota");
  auto second = sync_test::pair_device(io.get_executor(), pool.get_executor(), *first, b.store);
  ASSERT_TRUE(second) << second.error().message;
  a.sync = SyncRunner::open(std::move(first->account), false);
  b.sync = SyncRunner::open(std::move(second->account), false);

  // Each page waits as the one change that made it, now made by the
  // account's user; the joined device's page sits in the account's space.
  for (auto [d, id] : {std::pair{&a, plan}, std::pair{&a, step}, std::pair{&b, note}}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(sync_test::outbox_rows(*d->store, id), 1);
    const std::optional<PageMeta> page = d->page(id);
    ASSERT_TRUE(page && page->created);
    EXPECT_EQ(page->created->by, user);
  }
  EXPECT_EQ(place(b, note), std::pair(space, store::ParentRef::space(space)));
  EXPECT_EQ(place(a, step), std::pair(space, store::ParentRef::page(plan)));

  EXPECT_EQ(pass(a).state, "idle");
  EXPECT_EQ(pass(b).pending, 0);
  EXPECT_EQ(pass(a).state, "idle");
  expect_same_pages({plan, step, note});

  // Later edits on each side meet.
  ASSERT_TRUE(a.with_repo([&](repo::Repo& r) { return r.set_title(note, "Nota de A").has_value(); }));
  ASSERT_TRUE(b.with_repo([&](repo::Repo& r) { return r.set_title(step, "Paso de B").has_value(); }));
  EXPECT_EQ(pass(a).pending, 0);
  EXPECT_EQ(pass(b).pending, 0);
  EXPECT_EQ(pass(a).state, "idle");
  expect_same_pages({plan, step, note});
  EXPECT_EQ(rich_text::plain_text(b.page(note).value_or(PageMeta{}).title), "Nota de A");
  EXPECT_EQ(rich_text::plain_text(a.page(step).value_or(PageMeta{}).title), "Paso de B");
}

}  // namespace pages_before_account_test
}  // namespace plumwick::sync
