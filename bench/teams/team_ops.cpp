// Team operations against the sync test server, through the `team_op` body
// as the command runs it.
//
// remove_member_50: one member of a 50-member space whose documents number
// 500 is removed: the roster fetched and verified, the new key sealed for
// the 48 who stay (their published keys fetched), the rotation posted, the
// invitation list read again for the invitations to revoke, the roster
// verified again, and the 100 page shares the removed member had
// given to someone outside the space signed again by the owner (the
// grantee's keys fetched, one request of grants). Reference: as many plain
// authenticated requests (GET of a user's keys) as the operation makes,
// through the same connection.
//
// accept_invite_ms: a new member accepts a space invitation: the text read,
// the invitation fetched and checked, the signed "add" entry posted.
// Reference: two plain authenticated requests (GET of a user's keys), as
// many as the operation sends, through the same connection.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <thread>

#include "bench/figure.h"
#include "bench/teams/figures.h"
#include "common/testing/temp_dir.h"
#include "engine/crypto/doc_keys.h"
#include "engine/crypto/pairing.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/team_signatures.h"
#include "engine/repo/repo.h"
#include "engine/store/sqlite.h"
#include "engine/sync/account/account_store.h"
#include "engine/sync/account/setup.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/pass/sync_runner.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/team_commands/team_op.h"
#include "engine/sync/teams/grant_check.h"
#include "engine/sync/keys/grants.h"
#include "engine/sync/keys/roster_entry.h"
#include "engine/sync/testing/fixture.h"
#include "engine/sync/testing/test_accounts.h"
#include "engine/sync/transport/api.h"

namespace plumwick::bench {
namespace {

namespace asio = boost::asio;
using sync::team_ops::OpEnv;

struct Bench {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread io_thread{[this] { io.run(); }};
  asio::thread_pool pool{2};
  plumwick::testing::TempDir dir;
  std::unique_ptr<sync_test::ServerProcess> server;
  std::vector<std::shared_ptr<sync::SyncRunner>> accounts;

  ~Bench() {
    accounts.clear();
    work.reset();
    io_thread.join();
  }
  template <class Factory>
  auto run(Factory make) {
    return asio::co_spawn(io, std::move(make), asio::use_future).get();
  }
  std::shared_ptr<sync::SyncRunner> add_account() {
    auto r = repo::Repo::open(dir.path() / ("a" + std::to_string(accounts.size())), crypto::random_secret<32>(),
                              std::string("Personal"));
    must(r.has_value(), "workspace");
    auto store = std::make_shared<account::LockedRepo>(std::move(*r));
    auto made = run([&]() { return account::account_create(store, server->bootstrap, "Desk", "linux", pool.get_executor()); });
    must(made.has_value(), "account");
    auto opened = sync::SyncRunner::open(io.get_executor(), store, made->credentials, made->transport, false);
    must(opened.has_value(), "sync side");
    accounts.push_back(*opened);
    return *opened;
  }
  json::Value op(const std::shared_ptr<sync::SyncRunner>& who, const std::string& text) {
    auto v = json::parse(text);
    must(v.has_value(), "op text");
    auto r = run([&]() {
      return sync::team_ops::team_op_future(sync::team_ops::op_name_of(*v), *v,
                                            OpEnv{who, io.get_executor(), pool.get_executor()});
    });
    if (!r) std::fprintf(stderr, "%s\n", r.error().message().c_str());
    must(r.has_value(), "team operation");
    return std::move(*r);
  }
  // `n` plain authenticated requests through the account's connection.
  double plain_requests(const std::shared_ptr<sync::SyncRunner>& who, int n, const std::string& user) {
    auto& server_account = *who->account();
    return time_ms([&] {
      for (int i = 0; i < n; ++i) {
        auto keys = run([&]() { return transport::get_user_keys(*server_account.transport(), server_account.token(), user); });
        must(keys.has_value(), "reference request");
      }
    });
  }
};

std::string str(const json::Value& v) { return v.string_ptr() ? *v.string_ptr() : std::string(); }

void remove_member_50(Bench& b) {
  constexpr int kMembers = 50;
  constexpr int kDocs = 500;
  constexpr int kShared = 100;
  auto owner = b.add_account();
  const std::string space = str(b.op(owner, R"({"op":"createSpace","name":"Fifty"})"));
  auto& server_account = *owner->account();
  sync_test::TestClient client(b.server->port, b.server->pin);
  const auto bootstrap = crypto::pairing::decode_pairing_code(b.server->bootstrap);
  must(bootstrap.has_value(), "bootstrap code");
  std::vector<std::string> members;
  std::optional<crypto::UserKeys> target_keys;
  for (int i = 1; i < kMembers; ++i) {
    auto a = sync_test::create_account(client, bootstrap->code, "member-device-" + std::to_string(i));
    must(!a.token.empty(), "member account");
    members.push_back(a.keys.user_id);
    if (i + 1 == kMembers) target_keys.emplace(std::move(a.keys));
  }
  auto outsider = sync_test::create_account(client, bootstrap->code, "outsider-device");
  must(!outsider.token.empty(), "outsider account");
  // The owner adds the 49 others.
  auto roster = b.run([&]() { return transport::get_roster(*server_account.transport(), server_account.token(), space, 0); });
  must(roster.has_value(), "roster");
  crypto::RosterEntryDto head = roster->entries.back();
  for (const std::string& m : members) {
    head = crypto::build_roster_entry(server_account.user_keys(), head.n, sync::team::roster_entry_hash(head), space,
                                      "add", m, std::string_view("editor"), head.t + 1, 0);
    auto posted = b.run([&]() { return transport::post_roster(*server_account.transport(), server_account.token(), space, head); });
    must(posted.has_value(), "add entry");
  }
  // The space's documents, each with its key sealed under the space key.
  auto space_keys = sync::account_keys(*owner->context()).cache().space_key(space, 0);
  must(space_keys.has_value(), "space key");
  std::vector<std::pair<std::string, crypto::Key32>> shared;
  for (int start = 0; start < kDocs; start += 100) {
    proto::CreateDocsRequest body;
    for (int i = start; i < start + 100; ++i) {
      const std::string doc = "doc-" + std::to_string(i);
      auto dk = crypto::random_secret<32>();
      body.docs.push_back(proto::NewDocDto{doc, "page", crypto::seal_doc_key(*space_keys, doc, 1, dk.bytes())});
      if (i < kShared) shared.emplace_back(doc, std::move(dk));
    }
    auto made = b.run([&]() { return transport::create_docs(*server_account.transport(), server_account.token(), space, body); });
    must(made.has_value(), "documents");
  }
  // The member to be removed shared the first documents with the outsider;
  // the owner's device holds their rows, keys and signed grants.
  const std::string target = members.back();
  for (const auto& [doc, dk] : shared) {
    auto keys = crypto::derive_doc_keys(doc, 1, dk.bytes());
    must(keys.has_value(), "document keys");
    sync::account_keys(*owner->context()).cache().put_doc(*keys);
    must(owner->account()->store().with_repo([&](repo::Repo& repo) {
      return repo.db().run("INSERT INTO doc(id, space_id, kind, key_ver) VALUES (?1, ?2, 'page', 1)", doc, space);
    }).has_value(), "document row");
    proto::DocShareDto grant{doc, outsider.keys.user_id, "edit", target, 1, std::nullopt};
    const auto sig = crypto::sign_detached(target_keys->sign, sync::team::share_proof_text(grant, target, 1));
    grant.proof = crypto::ShareProof{1, target, crypto::b64_std(sig), {}, {}};
    sync::team::store_doc_shares(owner->account()->store(), doc, {grant});
  }
  // Once verified, every member's key is pinned, as on a device that has
  // synchronised the space before.
  b.op(owner, R"({"op":"setProfile","space":")" + space + R"(","name":"Owner"})");

  const double ms = time_ms([&] {
    b.op(owner, R"({"op":"removeMember","space":")" + space + R"(","user":")" + target + R"("})");
  });
  // The shares were signed again, over the owner's key.
  for (const auto& [doc, dk] : shared) {
    const auto grants = sync::kv::grants_get(owner->account()->store(), doc);
    must(grants.size() == 1 && grants[0].proof && grants[0].proof->by == server_account.user_id(), "re-signed grant");
  }
  // The operation's requests: two roster fetches, one key fetch per member
  // who stays, the rotation, the space's invitation list (none open, so no
  // revocation), the grantee's keys and the new grants.
  const int requests = 2 + (kMembers - 2) + 1 + 1 + 2;
  const double ref = b.plain_requests(owner, requests, members.front());
  print_figure("remove_member_50", ms, "ms", ref_members(ms, ref));
}

void accept_invite_ms(Bench& b) {
  constexpr int kRounds = 5;
  auto owner = b.add_account();
  const std::string space = str(b.op(owner, R"({"op":"createSpace","name":"Joiners"})"));
  std::vector<double> times, refs;
  for (int i = 0; i < kRounds; ++i) {
    auto joiner = b.add_account();
    json::Value screen = b.op(owner, R"({"op":"createInvite","space":")" + space + R"(","role":"editor"})");
    const std::string link = str(screen["appText"]);
    times.push_back(time_ms([&] { b.op(joiner, R"({"op":"acceptInvite","text":")" + link + R"("})"); }));
    auto& t = *joiner->account()->transport();
    refs.push_back(time_ms([&] {
      for (int k = 0; k < 2; ++k) {
        auto fetched = b.run([&]() { return transport::get_user_keys(t, joiner->account()->token(), owner->account()->user_id()); });
        must(fetched.has_value(), "reference request");
      }
    }));
  }
  std::sort(times.begin(), times.end());
  std::sort(refs.begin(), refs.end());
  const double ms = times[times.size() / 2], ref = refs[refs.size() / 2];
  print_figure("accept_invite_ms", ms, "ms", ref_members(ms, ref));
}

}  // namespace

void team_operations() {
  Bench b;
  auto s = sync_test::ServerProcess::start();
  must(s.has_value(), "test server");
  b.server = std::move(*s);
  remove_member_50(b);
  accept_invite_ms(b);
}

}  // namespace plumwick::bench
