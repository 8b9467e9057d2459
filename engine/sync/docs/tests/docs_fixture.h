// One account made on the sync test server from its bootstrap code, with a
// data folder of its own, and the document push's view of it.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "common/testing/temp_dir.h"
#include "crdt/doc/change.h"
#include "engine/crypto/primitives.h"
#include "engine/repo/repo.h"
#include "engine/repo/syncstore.h"
#include "engine/store/outbox.h"
#include "engine/sync/account/account_store.h"
#include "engine/sync/account/setup.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/docs/push.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/transport/api.h"
#include "engine/sync/transport/tests/harness.h"

namespace plumwick::sync::docs::testing {

// Before each test, a local repo is opened, an account is created on the server through it, and
// the push's view `a` is filled from the result. Tests then edit the repo through with_repo, run
// the push's coroutines on rt, and read the outcome back from SQL or from the server. The edits
// and the push go through the same LockedRepo, so both see the same rows. SetUp depends on its
// order, since its later steps use the credentials, account and keys that earlier ones produced.
class DocsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT ends SetUp, and GoogleTest then skips the test body, so bodies may use store
    // and acct without checking them.
    ASSERT_TRUE(server.process);
    auto r = repo::Repo::open(dir.path() / "a", crypto::random_secret<32>(), std::string("Personal"));
    ASSERT_TRUE(r) << r.error().message;
    store = std::make_shared<account::LockedRepo>(std::move(*r));
    auto made = rt.run(account::account_create(store, server.process->bootstrap, "Laptop", "linux", pool.get_executor()));
    ASSERT_TRUE(made) << made.error().message();
    auto opened = account::SyncAccount::open(rt.executor(), store, made->credentials, made->transport);
    ASSERT_TRUE(opened) << opened.error().message;
    acct = *opened;
    space = made->credentials.personal_space_id;
    auto keys = AccountKeys::open(acct);
    ASSERT_TRUE(keys) << keys.error().message;
    // Plain pointers that own nothing: the members store and acct have to outlive every use of a.
    a.store = store.get();
    a.transport = acct->transport().get();
    a.token = [s = acct] { return s->token(); };
    a.user_id = acct->user_id();
    a.identity = std::make_shared<crypto::SigningIdentity>(
        crypto::SigningIdentity{made->credentials.device_cert, acct->device_key()});
    // Points at the cache inside the AccountKeys but shares ownership of the whole object, which
    // therefore outlives the local `keys`.
    a.keys = std::shared_ptr<KeyCache>(*keys, &(*keys)->cache());
    a.signer = [s = acct](std::string_view user) -> std::optional<std::string> {
      if (user == s->user_id()) return s->user_keys().sign.public_b64();
      return std::nullopt;
    };
    // Knows this device alone. server_changes dereferences the answer, so it is meant for changes
    // this device made.
    a.cert = [c = made->credentials.device_cert](std::string_view device) -> std::optional<crypto::DeviceCertDto> {
      if (device == c.d) return c;
      return std::nullopt;
    };
    a.log = [this](std::string_view line) { log.emplace_back(line); };
  }

  template <class F>
  auto with_repo(F&& f) {
    // The locked callback can only return Result<void>, so the value of f travels out through this
    // optional. That is why f must return something, and why set_title ends with a dummy 0.
    std::optional<std::invoke_result_t<F, repo::Repo&>> out;
    auto done = store->with_repo([&](repo::Repo& r) -> Result<void> {
      out.emplace(f(r));
      return {};
    });
    EXPECT_TRUE(done);
    return std::move(*out);
  }
  std::string new_page(const std::string& title) {
    return with_repo([&](repo::Repo& r) {
      auto id = r.create_page(store::ParentRef::space(space), title, std::nullopt, std::nullopt, {});
      EXPECT_TRUE(id) << id.error().message;
      return id.value_or("");
    });
  }
  void set_title(const std::string& page, const std::string& title) {
    with_repo([&](repo::Repo& r) {
      auto done = r.set_title(page, title);
      EXPECT_TRUE(done) << done.error().message;
      return 0;
    });
  }
  std::vector<store::PendingRow> outbox() {
    return with_repo([](repo::Repo& r) { return store::pending_outbox(r.db(), -1).rows; });
  }
  std::int64_t count(const std::string& sql) {
    // -1 stands for a failed query, which no COUNT can return.
    return with_repo([&](repo::Repo& r) { return store::query_int(r.db(), sql).value_or(-1); });
  }
  std::string text(const std::string& sql) {
    return with_repo([&](repo::Repo& r) -> std::string {
      auto q = r.db().prepare(sql);
      // A failed statement, a missing row and a NULL column all read as an empty string.
      if (!q || !q->step().value_or(false)) return "";
      return q->row().opt_text(0).value_or("");
    });
  }
  store::SpaceSyncRow space_row() {
    return with_repo([&](repo::Repo& r) { return store::space_by_id(r.db(), space).value(); });
  }
  // Registers the space's new documents, asserting success.
  void register_docs() {
    // The space row is read anew on each call, so a role changed between two calls takes effect.
    auto n = rt.run(register_new_docs(a, space_row()));
    ASSERT_TRUE(n) << n.error().message();
  }
  // The server's changes of the space, opened and checked with this
  // account's keys.
  std::vector<Change> server_changes() {
    auto listed = rt.run(transport::get_changes(*a.transport, a.token(), space, 0, 500));
    EXPECT_TRUE(listed) << listed.error().message();
    std::vector<Change> out;
    if (!listed) return out;
    for (const crypto::ChangeDto& dto : listed->changes) {
      auto change = crypto::open_change_as<Change>(
          a.signer, a.doc_key_lookup(), dto, *a.cert(dto.device),
          [](std::uint64_t actor, std::int64_t ctr, std::string_view body) {
            return Change::decode_text(body, ActorId(actor), ctr);
          },
          [](const Change& c) { return c.counter_span(); });
      EXPECT_TRUE(change) << change.error().display();
      // A change that does not open fails the test and is left out, so compare sizes before
      // pairing this list with the server's by index.
      if (change) out.push_back(std::move(*change));
    }
    return out;
  }

  transport::testing::Server server;
  transport::testing::Runtime rt;
  boost::asio::thread_pool pool{1};
  plumwick::testing::TempDir dir;
  std::shared_ptr<account::LockedRepo> store;
  std::shared_ptr<account::SyncAccount> acct;
  std::string space;
  // Declared after store and acct, so it is destroyed before them and its plain pointers do not
  // outlast their targets.
  DocsAccount a;
  std::vector<std::string> log;
};

}  // namespace plumwick::sync::docs::testing
