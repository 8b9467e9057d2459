// A page moved into a team space reaches a member whose device reads that
// space's list before it holds the key the listed version is sealed with:
// the space's key moved to a new epoch and the page got a new key version
// between the member's key and roster check and its read of the list. Once
// the key is there, the page comes over with every change written to it,
// though its author writes nothing more.
#include <gtest/gtest.h>

#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"
#include "engine/sync/docs/pull.h"
#include "engine/sync/pass/pass.h"
#include "engine/sync/pass/scheduler.h"
#include "engine/sync/pass/tests/team_pages.h"

namespace plumwick::sync::team_ops::testing {
namespace late_key_moves_test {

class LateKeyMoves : public TeamPages {
 protected:
  void move(std::size_t who, const std::string& page, const std::string& to) {
    EXPECT_TRUE(with_repo(who, [&](repo::Repo& r) {
      auto done = r.move_page(page, store::ParentRef::space(to), std::nullopt);
      EXPECT_TRUE(done) << done.error().message;
      return done.has_value();
    }));
  }
  std::string space_at(std::size_t who, const std::string& doc) {
    return with_repo(who, [&](repo::Repo& r) {
      auto row = repo::sync_doc(r, doc);
      return row ? row->space_id : std::string("<none>");
    });
  }
  void join(std::size_t who, const std::string& space) {
    auto invite = op(0, R"({"op":"createInvite","space":")" + space + R"(","role":"editor"})");
    ASSERT_TRUE(invite.ok()) << invite.code << " " << invite.message;
    const std::string link(*invite.value->as_object()->find("appText")->as_string());
    auto joined = op(who, R"({"op":"acceptInvite","text":")" + link + R"("})");
    ASSERT_TRUE(joined.ok()) << joined.code << " " << joined.message;
  }
  // One pass of `who` in which `between` runs once the pull of `space` has
  // checked the space's key and roster and before the space's list and
  // changes are read: the pull runs whole, `between` runs, then the list
  // and the changes are read again, as a pull does when others write
  // while it goes on. Then the space `later` is pulled again, as when its
  // turn comes after `space`'s.
  void pass_around_list(std::size_t who, const std::string& space, const std::string& later,
                        std::function<Step<void>()> between) {
    auto ctx = accounts[who]->context();
    PassSteps steps = pass_steps();
    steps.pull = [real = steps.pull, space, later, between](SyncContext& c, PassRecord& r,
                                                             const SpaceRow& row) -> Step<void> {
      auto pulling = real(c, r, row);
      auto pulled = co_await std::move(pulling);
      if (!pulled || row.id != space) co_return pulled;
      auto acting = between();
      if (auto acted = co_await std::move(acting); !acted) co_return acted;
      const std::string id = row.id;
      auto listing = pull_doc_list(c, id);
      if (auto listed = co_await std::move(listing); !listed) co_return listed;
      auto changes = pull_changes(c, r, id);
      if (auto pulled_again = co_await std::move(changes); !pulled_again) co_return pulled_again;
      const std::string next = later;
      const std::optional<SpaceRow> other =
          c.account->store()
              .with_repo([&next](repo::Repo& repo) { return repo::rows::space_by_id(repo, next); })
              .value_or(std::nullopt);
      if (!other) co_return transport::fail(SyncError::internal("no space " + next));
      auto again = real(c, r, *other);
      co_return co_await std::move(again);
    };
    auto done = run([ctx, steps]() {
      return guarded_pass(*ctx, [steps](SyncContext& c) { return sync_pass(c, steps); });
    });
    EXPECT_TRUE(done) << done.error().message();
  }
  Step<void> op_step(std::size_t who, std::string text) {
    json::Value v = *json::parse(text);
    const std::string name = op_name_of(v);
    OpEnv env{accounts[who], io.get_executor(), pool.get_executor()};
    auto call = team_op_future(name, std::move(v), std::move(env));
    auto done = co_await std::move(call);
    if (!done) co_return transport::fail(std::move(done).error());
    co_return SyncResult<void>{};
  }
};

// Ana owns two team spaces; Bo writes in both, Cy in the second. While Bo's
// pass pulls the second space, Ana types into a page of the first (pushed
// there), moves it into the second, removes Cy (the second space's key
// moves to a new epoch) and types again: the page gets a new key version,
// sealed under the new epoch, which Bo's device does not hold yet.
TEST_F(LateKeyMoves, APageMovedBeforeItsKeyIsHeldComesWithEveryChangeOnceTheKeyIs) {
  ASSERT_NO_FATAL_FAILURE(add_account("Ana"));
  ASSERT_NO_FATAL_FAILURE(add_account("Bo"));
  ASSERT_NO_FATAL_FAILURE(add_account("Cy"));
  const std::string t1 = text_of(op(0, R"({"op":"createSpace","name":"Uno"})"));
  const std::string t2 = text_of(op(0, R"({"op":"createSpace","name":"Dos"})"));
  ASSERT_NO_FATAL_FAILURE(join(1, t1));
  ASSERT_NO_FATAL_FAILURE(join(1, t2));
  ASSERT_NO_FATAL_FAILURE(join(2, t2));
  const std::string p = with_repo(0, [&](repo::Repo& r) {
    return r.create_page(store::ParentRef::space(t1), "P", std::nullopt, std::nullopt, {}).value_or("");
  });
  ASSERT_FALSE(p.empty());
  for (std::size_t who : {0, 1, 2}) pass(who);
  pass(1);
  ASSERT_EQ(title(1, p), "P");
  ASSERT_EQ(space_at(1, p), t1);

  SyncContext& ana = *accounts[0]->context();
  const std::string remove_cy = R"({"op":"removeMember","space":")" + t2 + R"(","user":")" + user(2) + R"("})";
  pass_around_list(1, t2, t1, [&]() -> Step<void> {
    type(0, p, "a1 ");
    auto first = sync_once(ana);
    if (auto done = co_await std::move(first); !done) co_return done;
    move(0, p, t2);
    auto moving = sync_once(ana);
    if (auto done = co_await std::move(moving); !done) co_return done;
    auto removing = op_step(0, remove_cy);
    if (auto done = co_await std::move(removing); !done) co_return done;
    type(0, p, "a2 ");
    auto last = sync_once(ana);
    co_return co_await std::move(last);
  });
  ASSERT_EQ(title(0, p), "a2 a1 P");
  // Bo's device keeps the page where it was, readable, though the first
  // space's list shows it gone.
  EXPECT_EQ(space_at(1, p), t1);
  EXPECT_EQ(title(1, p), "P");
  ASSERT_EQ(space_at(0, p), t2);

  // Ana writes nothing more; Bo's next passes fetch the new key.
  for (int i = 0; i < 2; ++i) pass(1);
  EXPECT_EQ(space_at(1, p), t2);
  EXPECT_EQ(title(1, p), "a2 a1 P");

  // Both keep writing there.
  type(1, p, "b1 ");
  pass(1);
  pass(0);
  EXPECT_EQ(title(0, p), "b1 a2 a1 P");
}

}  // namespace late_key_moves_test
}  // namespace plumwick::sync::team_ops::testing
