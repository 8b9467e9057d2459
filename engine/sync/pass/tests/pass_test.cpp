// The frame of one pass: the order of its steps, which failures end it and
// which are only logged, and its end.
#include <gtest/gtest.h>

#include <map>

#include "engine/store/sync_rows.h"
#include "engine/sync/pass/pass.h"
#include "engine/sync/base/pass_record.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/pass/tests/pass_fixture.h"

namespace plumwick::sync {
namespace pass_test {

// What the recording steps saw and which of them fail (by name, with the
// space id after a colon for the per-space steps).
struct Script {
  // The steps run on the fixture's io thread while the test body runs on its own, so the steps
  // write these fields under mu. The tests read them without it, which holds only once pass() has
  // returned.
  std::mutex mu;
  std::vector<std::string> ran;
  std::map<std::string, SyncError> failing;
  std::vector<SpaceRow> new_docs_rows;
  std::set<std::string> outbox_held_back;

  // Records the name before looking for a failure, so a step that fails is still the last entry in
  // ran. A name missing from failing succeeds.
  SyncResult<void> note(const std::string& name) {
    std::lock_guard lock(mu);
    ran.push_back(name);
    auto it = failing.find(name);
    if (it != failing.end()) return transport::fail(it->second);
    return {};
  }
};
// The step lambdas capture nothing and reach the current test's Script through this pointer.
// PassFrame sets it for the length of one test; a recording step run outside that would
// dereference null.
Script* script = nullptr;

// The order matters: the personal space comes first, so each per-space step is expected for p and
// then for t.
SpaceList two_spaces() { return {SpaceRow::make("p", "personal", "owner", 0), SpaceRow::make("t", "team", "editor", 2)}; }

PassSteps recording_steps() {
  PassSteps s;
  s.start = [](SyncContext&, PassRecord&) -> Step<PassStart> {
    if (auto r = script->note("start"); !r) co_return transport::fail(r.error());
    co_return PassStart{{}, {"shared-1"}, {}, {}};
  };
  s.memberships = [](SyncContext&, PassRecord&, const PassStart&) -> Step<SpaceList> {
    if (auto r = script->note("memberships"); !r) co_return transport::fail(r.error());
    co_return two_spaces();
  };
  s.moves = [](SyncContext&, PassRecord&) -> Step<std::set<std::string>> {
    if (auto r = script->note("moves"); !r) co_return transport::fail(r.error());
    // Must come out again as the held set given to the outbox step, which shows that the pass
    // carries it from one step to the other.
    co_return std::set<std::string>{"moving-doc"};
  };
  s.pull = [](SyncContext&, PassRecord&, const SpaceRow& row) -> Step<void> { co_return script->note("pull:" + row.id); };
  s.gone_docs = [](SyncContext&, PassRecord&) -> Step<void> { co_return script->note("gone_docs"); };
  s.new_docs = [](SyncContext&, const SpaceRow& row, PassRecord&) -> Step<void> {
    {
      // The inner block releases mu before note() locks it again. std::mutex is not recursive, so
      // holding it across that call would deadlock.
      std::lock_guard lock(script->mu);
      script->new_docs_rows.push_back(row);
    }
    co_return script->note("new_docs:" + row.id);
  };
  s.upload = [](SyncContext&, PassRecord&) -> Step<void> { co_return script->note("upload"); };
  s.blob_refs = [](SyncContext&, PassRecord&, const SpaceList&) -> Step<void> { co_return script->note("blob_refs"); };
  s.outbox = [](SyncContext&, PassRecord&, const std::set<std::string>& held) -> Step<void> {
    {
      std::lock_guard lock(script->mu);
      script->outbox_held_back = held;
    }
    co_return script->note("outbox");
  };
  s.snapshots = [](SyncContext&, PassRecord&) -> Step<void> { co_return script->note("snapshots"); };
  s.deleted = [](SyncContext&, PassRecord&) -> Step<void> { co_return script->note("deleted"); };
  s.download = [](SyncContext&, PassRecord&) -> Step<void> { co_return script->note("download"); };
  s.invitations = [](SyncContext&, const SpaceRow& row) -> Step<void> { co_return script->note("invites:" + row.id); };
  s.new_shares = [](SyncContext&, const std::set<std::string>&) -> Step<void> { co_return script->note("new_shares"); };
  s.avatars = [](SyncContext&, const SpaceList&) -> Step<void> { co_return script->note("avatars"); };
  s.inbox = [](SyncContext&) -> Step<void> { co_return script->note("inbox"); };
  s.directory = [](SyncContext&, const proto::MeResponse&) -> Step<void> { co_return script->note("directory"); };
  return s;
}

// A per-space step finishes all spaces before the next step begins: both pulls come before
// gone_docs. The list serves as the full run and, cut short, as the expected prefix of a failed
// one.
const std::vector<std::string> kAllSteps = {
    "start",      "memberships", "moves",    "pull:p",    "pull:t",     "gone_docs",  "new_docs:p",
    "new_docs:t", "upload",      "blob_refs", "outbox",   "snapshots",  "deleted",    "download",
    "invites:p",  "invites:t",   "new_shares", "avatars", "inbox",      "directory",
};

class PassFrame : public testing::AccountFixture {
 protected:
  void SetUp() override {
    AccountFixture::SetUp();
    script = &s;
  }
  void TearDown() override {
    script = nullptr;
    AccountFixture::TearDown();
  }
  // Blocks until the pass has finished on the io thread, so the lambda's reference captures stay
  // valid throughout. Calling it from the io thread would wait forever.
  SyncResult<void> pass(SyncContext& ctx) {
    return run([&]() { return sync_pass(ctx, steps); });
  }
  Script s;
  // A fresh set for each test, so a test can replace a single step without touching the others.
  PassSteps steps = recording_steps();
};

TEST_F(PassFrame, StepsRunInOrderAndTheEndSignalsAndEmptiesTheHeldBackSet) {
  // The team space has a local row that moved on since the list was made:
  // the new-document step gets the row, the personal space the entry.
  SpaceRow local = SpaceRow::make("t", "team", "editor", 2);
  // The list entry from two_spaces() is made without this value, so a 7 in the recorded row can
  // only come from the stored one.
  local.pulled_seq = 7;
  with_repo([&](repo::Repo& repo) { ASSERT_TRUE(store::upsert_space_sync_row(repo.db(), local)); });
  auto ctx = context();
  ctx->live_held_back.insert("stale-doc");

  ASSERT_TRUE(pass(*ctx));
  EXPECT_EQ(s.ran, kAllSteps);
  ASSERT_EQ(s.new_docs_rows.size(), 2u);
  EXPECT_EQ(s.new_docs_rows[0], SpaceRow::make("p", "personal", "owner", 0));
  EXPECT_EQ(s.new_docs_rows[1].pulled_seq, 7);
  EXPECT_EQ(s.outbox_held_back, std::set<std::string>{"moving-doc"});
  EXPECT_TRUE(ctx->live_held_back.copy().empty());
  EXPECT_TRUE(ctx->pass_end_wake.pending());
  EXPECT_TRUE(ctx->live_push_wake.pending());
}

TEST_F(PassFrame, AnErrorUpToTheDeletedDocumentsEndsThePass) {
  // blob_refs is absent although it runs between upload and outbox: its failure is only logged.
  const struct {
    std::string failing;
    SyncError error;
  } cases[] = {
      {"start", SyncError::offline("connection refused")},
      {"memberships", SyncError::internal("disk I/O error")},
      {"moves", SyncError::integrity("bad roster")},
      {"pull:p", SyncError::server("not_member", "no")},
      {"pull:t", SyncError::key_unavailable("space t")},
      {"gone_docs", SyncError::internal("disk I/O error")},
      {"new_docs:t", SyncError::server("quota_exceeded", "full")},
      {"upload", SyncError::offline("reset")},
      {"outbox", SyncError::server("bad_request", "x")},
      {"snapshots", SyncError::offline("reset")},
      {"deleted", SyncError::server("role_forbidden", "reader")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    // The cases share one Script, so the names and the failure of the previous round are replaced.
    // The context is new each time, because its signals and held-back set must start fresh.
    s.ran.clear();
    s.failing = {{c.failing, c.error}};
    auto ctx = context();
    ctx->live_held_back.insert("stale-doc");
    SyncResult<void> r = pass(*ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    // The expected run is the list up to and including the failing step: "moves" is at index 2, so
    // three names are expected. Each case must use a name found in kAllSteps, or at + 1 would step
    // past the end.
    const auto at = std::find(kAllSteps.begin(), kAllSteps.end(), c.failing);
    EXPECT_EQ(s.ran, std::vector<std::string>(kAllSteps.begin(), at + 1));
    // The pass did not reach its end: nothing was signalled or emptied.
    EXPECT_EQ(ctx->live_held_back.copy(), std::set<std::string>{"stale-doc"});
    EXPECT_FALSE(ctx->pass_end_wake.pending());
  }
}

TEST_F(PassFrame, LaterFailuresAreLoggedAndThePassGoesOn) {
  // All seven fail in the same pass, so each failure must also leave the later ones to run.
  for (const char* name : {"blob_refs", "download", "invites:t", "new_shares", "avatars", "inbox", "directory"})
    s.failing.emplace(name, SyncError::offline("down"));
  auto ctx = context();
  // Drops what set-up has logged, leaving only the lines of this pass to compare.
  lines->take();
  ASSERT_TRUE(pass(*ctx));
  EXPECT_EQ(s.ran, kAllSteps);
  // Compares the whole list in order, so an extra line under this target fails the test too. The
  // labels differ from the step names: "download" is logged as "attachments" and "avatars" as
  // "avatar".
  EXPECT_EQ(lines->messages(kSyncTarget),
            (std::vector<std::string>{"blob refs: server unreachable: down", "attachments: server unreachable: down",
                                      "invites of t: server unreachable: down",
                                      "new shares: server unreachable: down", "avatar: server unreachable: down",
                                      "inbox: server unreachable: down", "directory: server unreachable: down"}));
  EXPECT_TRUE(ctx->pass_end_wake.pending());
}

TEST_F(PassFrame, AnEmptySpaceListStillRunsTheAccountSteps) {
  steps.memberships = [](SyncContext&, PassRecord&, const PassStart&) -> Step<SpaceList> {
    (void)script->note("memberships");
    co_return SpaceList{};
  };
  auto ctx = context();
  ASSERT_TRUE(pass(*ctx));
  // Without spaces the pull, new_docs and invites steps have nothing to run for: the six per-space
  // names drop out of the twenty, and fourteen remain in the same order.
  EXPECT_EQ(s.ran, (std::vector<std::string>{"start", "memberships", "moves", "gone_docs", "upload", "blob_refs", "outbox",
                                             "snapshots", "deleted", "download", "new_shares", "avatars", "inbox",
                                             "directory"}));
}

TEST_F(PassFrame, WithoutTheServerThePassEndsAtItsFirstStep) {
  auto ctx = context();
  // No steps are passed, so the recording ones play no part and s.ran stays empty. The fixture's
  // credentials name a server that is not there, hence the offline code.
  auto r = run([&]() { return sync_pass(*ctx); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "offline");
}

}  // namespace pass_test
}  // namespace plumwick::sync
