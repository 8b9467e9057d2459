// A second device of one account pulls what the first pushed, against the
// sync test server: the first pull through a snapshot, later changes, a
// change altered on the way (refused, the rest still applied), a change
// received live, and a space that "/v2/me" stops listing.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <set>
#include <future>
#include <mutex>
#include <thread>

#include "common/log.h"
#include "common/testing/temp_dir.h"
#include "crdt/json/json.h"
#include "crdt/page/editor.h"
#include "crdt/sequence/rich_text.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/team_signatures.h"
#include "engine/repo/repo.h"
#include "engine/repo/syncstore.h"
#include "engine/store/kept_changes.h"
#include "engine/store/outbox.h"
#include "engine/store/spaces.h"
#include "engine/sync/spaces/memberships.h"
#include "engine/sync/account/account_store.h"
#include "engine/sync/account/operations.h"
#include "engine/sync/account/setup.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/docs/page_ahead.h"
#include "engine/sync/docs/pull.h"
#include "engine/sync/docs/push_steps.h"
#include "engine/sync/docs/unsynced_pages.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/pass_record.h"
#include "engine/sync/pass/sync_runner.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/spaces/pull_space.h"
#include "engine/sync/testing/fixture.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync {
namespace pull_server_test {

namespace asio = boost::asio;

// The sync log lines, kept for the tests to read.
class Lines final : public log::Backend {
 public:
  bool enabled(std::string_view, log::Level) const override { return true; }
  void write(std::string_view target, log::Level, std::string_view message) override {
    std::lock_guard lock(mu);
    if (target == kSyncTarget) lines.emplace_back(message);
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return std::exchange(lines, {});
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

class PullFromServer : public ::testing::Test {
 protected:
  template <class Factory>
  auto run(Factory make) {
    return asio::co_spawn(io, std::move(make), asio::use_future).get();
  }
  void SetUp() override {
    log::set_backend(log_lines);
    auto p = sync_test::ServerProcess::start();
    ASSERT_TRUE(p) << p.error().message;
    server = std::move(*p);
    io_thread = std::thread([this] { io.run(); });
    admin = std::make_unique<sync_test::TestClient>(server->port, server->pin);

    first = folder("first");
    auto made = run([&]() { return account::account_create(first, server->bootstrap, "Laptop", "linux", pool.get_executor()); });
    ASSERT_TRUE(made) << made.error().message();
    a_creds = made->credentials;
    auto opened = account::SyncAccount::open(io.get_executor(), first, a_creds, made->transport);
    ASSERT_TRUE(opened) << opened.error().message;
    a = *opened;
    space = a_creds.personal_space_id;
    EXPECT_TRUE(first->with_repo([&](repo::Repo& repo) -> Result<void> {
      auto rows = repo::load_local_keys(repo);
      if (!rows) return std::unexpected(rows.error());
      for (const auto& row : *rows)
        if (row.kind == "space" && row.ref == space && row.ver == 0)
          space_keys.emplace(*crypto::team::derive_space_keys(space, 0, row.plaintext.bytes()));
      return {};
    }));
    ASSERT_TRUE(space_keys);

    auto code = run([&]() { return account::pairing_code_create(a); });
    ASSERT_TRUE(code) << code.error().message();
    second = folder("second");
    auto paired = run([&]() { return account::account_enrol(second, code->text, std::nullopt, "Phone", "linux", pool.get_executor()); });
    ASSERT_TRUE(paired) << paired.error().message();
    auto b_open = SyncRunner::open(io.get_executor(), second, paired->credentials, paired->transport, false);
    ASSERT_TRUE(b_open) << b_open.error().message();
    b = *b_open;
  }
  void TearDown() override {
    work.reset();
    io_thread.join();
    log::set_backend(nullptr);
  }

  std::shared_ptr<account::LockedRepo> folder(const std::string& name) {
    auto r = repo::Repo::open(dir.path() / name, crypto::random_secret<32>(), std::string("Personal"));
    EXPECT_TRUE(r) << r.error().message;
    return std::make_shared<account::LockedRepo>(std::move(*r));
  }

  // ---- the first device, through the server's API ----

  std::string a_token() { return a->token(); }
  crypto::SigningIdentity a_identity() { return {a_creds.device_cert, a->device_key()}; }
  crypto::DocKeyLookup a_keys() {
    return [this](std::string_view doc, std::int64_t kv) -> std::optional<crypto::DocKeys> {
      auto it = doc_keys.find(std::string(doc));
      if (it == doc_keys.end() || kv != 1) return std::nullopt;
      return it->second;
    };
  }
  // Types `text` at the end of the title of `doc` on the first device (the
  // document is made and registered on its first use), then pushes its
  // queued changes; gives the server's sequence of the last one.
  std::int64_t a_types(const std::string& doc, const std::string& text) {
    const bool fresh = !doc_keys.contains(doc);
    EXPECT_TRUE(first->with_repo([&](repo::Repo& repo) -> Result<void> {
      return repo.edit(doc, repo::EditOptions::creating(repo::CreateDoc{space, "page"}), [&](Editor& e) {
        e.begin_edit([&] {
          e.insert_text(EditTarget::title(), rich_text::utf16_len(e.state.refresh().title), text);
        });
      });
    }));
    if (fresh) {
      const auto dk = crypto::random_secret<32>();
      doc_keys.emplace(doc, *crypto::derive_doc_keys(doc, 1, dk.bytes()));
      proto::CreateDocsRequest body{{proto::NewDocDto{doc, "page", crypto::seal_doc_key(*space_keys, doc, 1, dk.bytes())}}};
      auto made = run([&]() { return transport::create_docs(*a->transport(), a_token(), space, body); });
      EXPECT_TRUE(made) << made.error().message();
    }
    return push(a_seals(doc));
  }
  // The first device's queued changes of `doc`, sealed (their counters moved
  // by `ctr_shift`) and taken out of its outbox.
  std::vector<proto::ChangeDto> a_seals(const std::string& doc, std::int64_t ctr_shift = 0) {
    std::vector<proto::ChangeDto> sealed;
    std::vector<store::OutboxAck> acks;
    EXPECT_TRUE(first->with_repo([&](repo::Repo& repo) -> Result<void> {
      for (const store::PendingRow& row : store::pending_outbox(repo.db(), 100).rows) {
        if (row.doc_id != doc) continue;
        auto change = Change::from_text(row.data, row.actor, row.ctr);
        auto s = crypto::seal_change(
            a_identity(), a_keys(), doc,
            crypto::ChangeToSeal{row.actor.value, row.ctr + ctr_shift, change->counters_used(), row.data}, 1);
        EXPECT_TRUE(s);
        sealed.push_back(*s);
        acks.push_back({row.outbox_id, 0});
      }
      return store::ack_outbox(repo.db(), acks);
    }));
    return sealed;
  }
  // Types `text` at UTF-16 offset `at` of the title of `doc` on the first
  // device, leaving the change queued.
  void a_inserts(const std::string& doc, std::size_t at, const std::string& text) {
    EXPECT_TRUE(first->with_repo([&](repo::Repo& repo) -> Result<void> {
      return repo.edit(doc, repo::EditOptions{}, [&](Editor& e) {
        e.begin_edit([&] { e.insert_text(EditTarget::title(), Utf16Offset(at), text); });
      });
    }));
  }
  std::int64_t push(const std::vector<proto::ChangeDto>& changes) {
    auto r = run([&]() { return transport::push_changes(*a->transport(), a_token(), space, proto::PushChangesRequest{changes}); });
    EXPECT_TRUE(r) << r.error().message();
    std::int64_t last = 0;
    for (const auto& res : r->results) last = std::max(last, res.seq.value_or(0));
    return last;
  }
  void a_snapshot(const std::string& doc, std::int64_t covers) {
    std::optional<Snapshot> snap =
        first->with_repo([&](repo::Repo& repo) { return repo::snapshot_for_push(repo, doc, "compact"); })
            .value_or(std::nullopt);
    ASSERT_TRUE(snap);
    auto s = crypto::seal_snapshot_state(a_identity(), a_keys(), doc, snap->doc, snap->to_text(), "compact", covers, 1);
    ASSERT_TRUE(s) << s.error().debug();
    auto r = run([&]() { return transport::put_snapshot(*a->transport(), a_token(), space, doc, *s); });
    ASSERT_TRUE(r) << r.error().message();
  }
  std::string a_title(const std::string& doc) { return title_in(*first, doc); }

  // ---- the second device ----

  struct Pass {
    SyncResult<void> result;
    PassRecord record;
  };
  // The start of a pass on the second device (start, memberships, moves),
  // then `step` for every space of its list.
  template <class Each>
  SyncResult<void> b_each_space(PassRecord& record, Each step) {
    SyncContext& ctx = *b->context();
    return run([&]() -> asio::awaitable<SyncResult<void>> {
      auto start_call = pass_start(ctx, record);
      auto start = co_await std::move(start_call);
      if (!start) co_return transport::fail(start.error());
      auto list_call = update_memberships(ctx, record, *start);
      auto list = co_await std::move(list_call);
      if (!list) co_return transport::fail(list.error());
      for (const SpaceRow& row : *list) {
        auto call = step(ctx, row);
        auto done = co_await std::move(call);
        if (!done) co_return transport::fail(done.error());
      }
      co_return SyncResult<void>{};
    });
  }
  // The pull part of a pass: start, memberships, moves, every space.
  Pass b_pulls() {
    Pass out{SyncResult<void>{}, {}};
    out.result = b_each_space(out.record, [&](SyncContext& ctx, const SpaceRow& row) { return pull_space(ctx, out.record, row); });
    return out;
  }
  std::string b_title(const std::string& doc) { return title_in(*second, doc); }
  // The second device registers its new documents and pushes its outbox.
  void b_pushes() {
    PassRecord record;
    auto made = b_each_space(record, [&](SyncContext& ctx, const SpaceRow& row) { return push_new_docs(ctx, row, record); });
    ASSERT_TRUE(made) << made.error().message();
    const std::set<std::string> held_back;
    auto pushed = run([&]() { return push_outbox(*b->context(), record, held_back); });
    ASSERT_TRUE(pushed) << pushed.error().message();
  }
  std::int64_t b_count(const std::string& sql) {
    return second->with_repo([&](repo::Repo& repo) { return store::query_int(repo.db(), sql).value_or(-1); })
        .value_or(-1);
  }
  // Makes the second device's stored state of `doc` unreadable; gives the
  // bytes it held (empty when it held none).
  store::Bytes b_break_state(const std::string& doc) {
    store::Bytes kept;
    EXPECT_TRUE(second->with_repo([&](repo::Repo& repo) -> Result<void> {
      store::Query q = PW_TRY(repo.db().prepare("SELECT state FROM doc WHERE id = ?1"));
      PW_TRY(q.bind(1, doc));
      if (PW_TRY(q.step())) kept = q.row().blob(0);
      repo.drop_doc_cache();
      return repo.db().run("UPDATE doc SET state = x'00ff' WHERE id = ?1", doc);
    }));
    return kept;
  }
  void b_restore_state(const std::string& doc, const store::Bytes& kept) {
    EXPECT_TRUE(second->with_repo([&](repo::Repo& repo) -> Result<void> {
      return repo.db().run("UPDATE doc SET state = ?1 WHERE id = ?2", store::as_blob(kept), doc);
    }));
  }

  std::string title_in(account::AccountStore& store, const std::string& doc) {
    std::string out = "<none>";
    EXPECT_TRUE(store.with_repo([&](repo::Repo& repo) -> Result<void> {
      repo.drop_doc_cache();
      auto state = repo.load_doc(doc);
      if (state && *state) out = rich_text::plain_text((*state)->refresh().title);
      return {};
    }));
    return out;
  }
  // The requests the server read since the last call, as "METHOD route".
  std::vector<std::string> requests() {
    auto r = admin->call("GET", "/admin/requests", {}, server->admin);
    std::vector<std::string> out;
    auto v = json::parse(r->body);
    for (const json::Value& q : *v->as_object()->find("requests")->as_array())
      out.push_back(*q.as_object()->find("route")->string_ptr());
    (void)admin->call("DELETE", "/admin/requests", {}, server->admin);
    return out;
  }
  // A fault of `kind` on `route`, `times` times (0: until cleared).
  void fault(const std::string& route, const std::string& kind, int times, std::int64_t bytes = 0) {
    json::Object f;
    f.set("route", route);
    f.set("kind", kind);
    if (bytes > 0) f.set("bytes", bytes);
    if (times > 0) f.set("times", std::int64_t{times});
    auto r = admin->call("POST", "/admin/faults", json::to_text(json::Value(std::move(f))), server->admin);
    ASSERT_TRUE(r && r->status / 100 == 2) << (r ? r->body : r.error().message);
  }
  std::vector<proto::UnsyncedPage> b_unsynced() {
    std::vector<proto::UnsyncedPage> out = second->with_repo([&](repo::Repo& repo) { return unsynced_pages(repo); })
                                               .value_or(std::vector<proto::UnsyncedPage>{});
    return out;
  }
  // The documents the snapshot requests read since the last call asked for.
  std::multiset<std::string> snapshots_asked() {
    auto r = admin->call("GET", "/admin/requests", {}, server->admin);
    std::multiset<std::string> out;
    auto v = json::parse(r->body);
    for (const json::Value& q : *v->as_object()->find("requests")->as_array()) {
      if (*q.as_object()->find("route")->string_ptr() != "GET /v2/spaces/{space}/snapshots") continue;
      const std::string& target = *q.as_object()->find("target")->string_ptr();
      const std::size_t from = target.find("docs=") + 5, to = target.find('&', from);
      for (std::size_t at = from; at < to;) {
        const std::size_t end = std::min(target.find(',', at), to);
        out.insert(target.substr(at, end - at));
        at = end + 1;
      }
    }
    (void)admin->call("DELETE", "/admin/requests", {}, server->admin);
    return out;
  }
  static std::size_t count_of(const std::vector<std::string>& list, std::string_view prefix) {
    return static_cast<std::size_t>(std::count_if(list.begin(), list.end(), [&](const std::string& s) { return s.starts_with(prefix); }));
  }

  std::shared_ptr<Lines> log_lines = std::make_shared<Lines>();
  plumwick::testing::TempDir dir;
  std::unique_ptr<sync_test::ServerProcess> server;
  std::unique_ptr<sync_test::TestClient> admin;
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  asio::thread_pool pool{1};
  std::thread io_thread;

  std::shared_ptr<account::LockedRepo> first, second;
  proto::AccountCredentials a_creds;
  std::shared_ptr<account::SyncAccount> a;
  std::shared_ptr<SyncRunner> b;
  std::string space;
  std::optional<crypto::SpaceKeys> space_keys;
  std::map<std::string, crypto::DocKeys> doc_keys;
};

TEST_F(PullFromServer, FirstPullThroughASnapshotThenChanges) {
  a_types("doc-1", "Notas");
  const std::int64_t covered = a_types("doc-1", " de hoy");
  a_snapshot("doc-1", covered);
  a_types("doc-1", ", tarde");
  a_types("doc-2", "Otra");
  (void)requests();

  Pass p = b_pulls();
  ASSERT_TRUE(p.result) << p.result.error().message();
  EXPECT_EQ(b_title("doc-1"), a_title("doc-1"));
  EXPECT_EQ(b_title("doc-1"), "Notas de hoy, tarde");
  EXPECT_EQ(b_title("doc-2"), "Otra");
  EXPECT_EQ(p.record.snapshots_installed, 1);
  EXPECT_EQ(p.record.refused, 0);
  auto first_log = requests();
  EXPECT_EQ(count_of(first_log, "GET /v2/spaces/{space}/snapshots"), 1u);

  // Incremental: only what is new, and no snapshot asked for again.
  a_types("doc-1", "!");
  p = b_pulls();
  ASSERT_TRUE(p.result) << p.result.error().message();
  EXPECT_EQ(b_title("doc-1"), "Notas de hoy, tarde!");
  EXPECT_GE(p.record.pulled_changes, 1);
  EXPECT_EQ(count_of(requests(), "GET /v2/spaces/{space}/snapshots"), 0u);

  // Nothing new: nothing applied, the title as it was.
  p = b_pulls();
  ASSERT_TRUE(p.result);
  EXPECT_EQ(p.record.pulled_changes, 0);
  EXPECT_EQ(b_title("doc-1"), "Notas de hoy, tarde!");
}

// The device's own pushed changes come back in its next pull between the
// other device's: they are passed over (not counted, not applied twice,
// not counted again toward the next compaction snapshot), the others'
// applied, and the document's applied sequence still covers its own.
TEST_F(PullFromServer, ItsOwnChangesComeBackAndArePassedOver) {
  a_types("doc-1", "Hola");
  ASSERT_TRUE(b_pulls().result);
  std::string page;
  (void)second->with_repo([&](repo::Repo& repo) -> Result<void> {
    page = PW_TRY(repo.create_page(store::ParentRef::space(space), "Mía", std::nullopt, std::nullopt, {}));
    for (const char* title : {"Mía uno", "Mía dos", "Mía tres"}) PW_TRY(repo.set_title(page, title));
    return {};
  });
  const std::int64_t own = b_count("SELECT COUNT(*) FROM outbox");
  ASSERT_GT(own, 0);
  b_pushes();
  ASSERT_EQ(b_count("SELECT COUNT(*) FROM outbox"), 0);
  a_types("doc-1", " otra vez");

  Pass p = b_pulls();
  ASSERT_TRUE(p.result) << p.result.error().message();
  EXPECT_EQ(p.record.pulled_changes, 1);
  EXPECT_EQ(b_title("doc-1"), "Hola otra vez");
  EXPECT_EQ(b_title(page), "Mía tres");
  EXPECT_EQ(b_count("SELECT since_snap FROM doc WHERE id = '" + page + "'"), own);
  const std::int64_t pulled = b_count("SELECT pulled_seq FROM space WHERE id = '" + space + "'");
  EXPECT_GT(b_count("SELECT applied_seq FROM doc WHERE id = '" + page + "'"), 0);
  EXPECT_LT(b_count("SELECT applied_seq FROM doc WHERE id = '" + page + "'"), pulled);
}

// Many pages, each typed in twice on the first device and once by another
// author who did not see the second edit: the first pull reads them over
// several pages of changes, and every page arrives whole and merged as on
// the first device, which holds all of them.
TEST_F(PullFromServer, AFirstPullOfManyPagesWithConcurrentEditsArrivesWhole) {
  constexpr int kDocs = 200;  // three changes each: more than one page of changes
  std::vector<std::string> docs;
  for (int i = 0; i < kDocs; ++i) {
    docs.push_back("many-" + std::to_string(i));
    a_types(docs.back(), "Nota " + std::to_string(i));
  }
  // The other author's replicas, as each page stands now.
  std::map<std::string, DocState> theirs;
  (void)first->with_repo([&](repo::Repo& repo) -> Result<void> {
    for (const std::string& doc : docs)
      if (auto state = repo.load_doc(doc); state && *state) theirs.emplace(doc, std::move(**state));
    return {};
  });
  ASSERT_EQ(theirs.size(), docs.size());
  for (const std::string& doc : docs) a_types(doc, " editada");

  const ActorId other(0x0123456789abcdefULL);
  std::vector<proto::ChangeDto> sealed;
  std::vector<std::pair<std::string, Change>> made;
  for (const std::string& doc : docs) {
    Editor e(std::move(theirs.at(doc)), other, false, std::make_shared<DocCounters>());
    e.begin_edit([&] { e.insert_text(EditTarget::title(), Utf16Offset(0), "¡"); });
    for (Change& c : e.take_changes()) {
      const std::vector<std::uint8_t> bytes = c.to_json_bytes();
      auto s = crypto::seal_change(a_identity(), a_keys(), doc,
                                   crypto::ChangeToSeal{other.value, c.ctr, c.counters_used(),
                                                        std::string(bytes.begin(), bytes.end())},
                                   1);
      ASSERT_TRUE(s);
      sealed.push_back(*s);
      made.emplace_back(doc, std::move(c));
    }
  }
  ASSERT_EQ(made.size(), docs.size());
  for (std::size_t i = 0; i < sealed.size(); i += 50)
    push(std::vector<proto::ChangeDto>(sealed.begin() + static_cast<std::ptrdiff_t>(i),
                                       sealed.begin() + static_cast<std::ptrdiff_t>(std::min(i + 50, sealed.size()))));
  // The first device merges them too.
  (void)first->with_repo([&](repo::Repo& repo) -> Result<void> {
    for (auto& [doc, c] : made) {
      repo::PulledChange pulled;
      pulled.change = c;
      pulled.device = a_creds.device_id;
      pulled.user = a_creds.user_id;
      EXPECT_TRUE(repo::advance_doc(repo, doc, {pulled}));
    }
    return {};
  });
  (void)requests();

  Pass p = b_pulls();
  ASSERT_TRUE(p.result) << p.result.error().message();
  EXPECT_EQ(p.record.refused, 0);
  EXPECT_GE(p.record.pulled_changes, 3 * kDocs);
  EXPECT_GE(count_of(requests(), "GET /v2/spaces/{space}/changes"), 2u);
  for (int i = 0; i < kDocs; ++i) {
    const std::string& doc = docs[static_cast<std::size_t>(i)];
    EXPECT_EQ(a_title(doc), "¡Nota " + std::to_string(i) + " editada");
    EXPECT_EQ(b_title(doc), a_title(doc)) << doc;
  }
  // Every change is applied once: nothing more the next time.
  p = b_pulls();
  ASSERT_TRUE(p.result);
  EXPECT_EQ(p.record.pulled_changes, 0);
}

// A page of changes whose write fails part way (a document's stored state
// no longer decodes) is written whole or not at all: the documents before
// the failing one keep their applied sequence, the cursor stays, and once
// the state is whole again the next pull brings every change.
TEST_F(PullFromServer, APageOfChangesWhoseWriteFailsIsPulledWholeLater) {
  const std::vector<std::string> docs = {"doc-a", "doc-b", "doc-c"};
  for (const std::string& doc : docs) a_types(doc, "Nota");
  ASSERT_TRUE(b_pulls().result);
  for (const std::string& doc : docs) a_types(doc, " nueva");
  auto applied = [&](const std::string& doc) { return b_count("SELECT applied_seq FROM doc WHERE id = '" + doc + "'"); };
  const std::int64_t before = applied("doc-a");
  const std::int64_t cursor = b_count("SELECT pulled_seq FROM space WHERE id = '" + space + "'");

  const store::Bytes kept = b_break_state("doc-b");
  ASSERT_FALSE(kept.empty());
  Pass p = b_pulls();
  EXPECT_FALSE(p.result);
  EXPECT_EQ(applied("doc-a"), before);
  EXPECT_EQ(b_count("SELECT pulled_seq FROM space WHERE id = '" + space + "'"), cursor);

  b_restore_state("doc-b", kept);
  p = b_pulls();
  ASSERT_TRUE(p.result) << p.result.error().message();
  EXPECT_EQ(p.record.pulled_changes, 3);
  for (const std::string& doc : docs) EXPECT_EQ(b_title(doc), "Nota nueva") << doc;
}

// A pull over several pages whose write fails on its second page: the first
// page is written and the cursor stops at its end; nothing of the page after
// the failing one (asked for while that one was written) is applied; once
// the state is whole again the next pull brings every change.
TEST_F(PullFromServer, APullStopsAtThePageWhoseWriteFailsAndAppliesNothingAfterIt) {
  for (const char* doc : {"doc-a", "doc-b", "doc-c"}) a_types(doc, "Nota");
  ASSERT_TRUE(b_pulls().result);
  auto applied = [&](const std::string& doc) { return b_count("SELECT applied_seq FROM doc WHERE id = '" + doc + "'"); };
  auto cursor = [&] { return b_count("SELECT pulled_seq FROM space WHERE id = '" + space + "'"); };
  // A page of doc-a alone, one of doc-b alone, then doc-c.
  std::int64_t first_page_end = 0;
  for (int i = 0; i < static_cast<int>(kChangePage); ++i) first_page_end = a_types("doc-a", ".");
  for (int i = 0; i < static_cast<int>(kChangePage); ++i) a_types("doc-b", ".");
  for (int i = 0; i < 3; ++i) a_types("doc-c", "!");
  const std::int64_t c_before = applied("doc-c");

  const store::Bytes kept = b_break_state("doc-b");
  ASSERT_FALSE(kept.empty());
  Pass p = b_pulls();
  EXPECT_FALSE(p.result);
  EXPECT_EQ(cursor(), first_page_end);
  EXPECT_EQ(b_title("doc-a"), a_title("doc-a"));
  EXPECT_EQ(applied("doc-c"), c_before);
  EXPECT_EQ(b_title("doc-c"), "Nota");

  b_restore_state("doc-b", kept);
  p = b_pulls();
  ASSERT_TRUE(p.result) << p.result.error().message();
  EXPECT_EQ(p.record.pulled_changes, static_cast<std::int64_t>(kChangePage) + 3);
  for (const char* doc : {"doc-a", "doc-b", "doc-c"}) EXPECT_EQ(b_title(doc), a_title(doc)) << doc;
}

// A first pull asks for its changes while it reads the document list and
// the snapshots. Should a page of them fail, the one asked for meanwhile or
// one after the first page was used, the pass fails with nothing written
// past what the cursor covers, and a later pass brings every change once.
TEST_F(PullFromServer, AFirstPullWhosePagesOfChangesFailLeavesTheRestToTheNextPass) {
  const std::string changes_route = "GET /v2/spaces/{space}/changes";
  // A page of the log of doc-a alone, one of doc-b alone, then doc-c, whose
  // state comes as a snapshot.
  std::int64_t first_page_end = 0;
  for (int i = 0; i < static_cast<int>(kChangePage); ++i) first_page_end = a_types("doc-a", ".");
  for (int i = 0; i < static_cast<int>(kChangePage); ++i) a_types("doc-b", ".");
  const std::int64_t covered = a_types("doc-c", "Nota");
  a_snapshot("doc-c", covered);
  a_types("doc-c", "!");
  auto cursor = [&] { return b_count("SELECT pulled_seq FROM space WHERE id = '" + space + "'"); };
  auto applied = [&](const std::string& doc) { return b_count("SELECT applied_seq FROM doc WHERE id = '" + doc + "'"); };

  // The first page fails: the list and the snapshot are in, no change.
  fault(changes_route, "status", 0);
  Pass p = b_pulls();
  EXPECT_FALSE(p.result);
  EXPECT_EQ(p.record.snapshots_installed, 1);
  EXPECT_EQ(cursor(), 0);
  EXPECT_EQ(b_title("doc-c"), "Nota");
  for (const char* doc : {"doc-a", "doc-b"}) EXPECT_EQ(applied(doc), 0) << doc;

  // Still a first pull: its first page is written, the second fails.
  (void)admin->call("DELETE", "/admin/faults", {}, server->admin);
  fault(changes_route, "delay", 1);
  fault(changes_route, "status", 0);
  p = b_pulls();
  EXPECT_FALSE(p.result);
  EXPECT_EQ(cursor(), first_page_end);
  EXPECT_EQ(b_title("doc-a"), a_title("doc-a"));
  EXPECT_EQ(applied("doc-b"), 0);
  EXPECT_EQ(b_title("doc-c"), "Nota");

  (void)admin->call("DELETE", "/admin/faults", {}, server->admin);
  p = b_pulls();
  ASSERT_TRUE(p.result) << p.result.error().message();
  EXPECT_EQ(p.record.pulled_changes, static_cast<std::int64_t>(kChangePage) + 1);
  for (const char* doc : {"doc-a", "doc-b", "doc-c"}) EXPECT_EQ(b_title(doc), a_title(doc)) << doc;
  p = b_pulls();
  ASSERT_TRUE(p.result);
  EXPECT_EQ(p.record.pulled_changes, 0);
}

// A first pull longer than the pages it asks for while it reads the list:
// a page of changes past those that fails leaves every page before it
// written, and the next pass brings the rest.
TEST_F(PullFromServer, AFirstPullWhosePageFailsPastThoseFetchedEarlyWritesThePagesBeforeIt) {
  const std::string changes_route = "GET /v2/spaces/{space}/changes";
  constexpr int kPages = kFirstPagesAhead + 2;
  // One page typed in by another author, a character per change.
  a_types("doc-long", "Nota");
  std::optional<DocState> theirs;
  (void)first->with_repo([&](repo::Repo& repo) -> Result<void> {
    if (auto state = repo.load_doc("doc-long"); state && *state) theirs = std::move(**state);
    return {};
  });
  ASSERT_TRUE(theirs);
  const ActorId other(0x0123456789abcdefULL);
  Editor e(std::move(*theirs), other, false, std::make_shared<DocCounters>());
  std::vector<proto::ChangeDto> sealed;
  for (int i = 0; i < kPages * static_cast<int>(kChangePage); ++i) {
    e.begin_edit([&] { e.insert_text(EditTarget::title(), rich_text::utf16_len(e.state.refresh().title), "."); });
    for (Change& c : e.take_changes()) {
      const std::vector<std::uint8_t> bytes = c.to_json_bytes();
      auto one = crypto::seal_change(a_identity(), a_keys(), "doc-long",
                                     crypto::ChangeToSeal{other.value, c.ctr, c.counters_used(),
                                                          std::string(bytes.begin(), bytes.end())},
                                     1);
      ASSERT_TRUE(one);
      sealed.push_back(*one);
    }
    if (sealed.size() == kChangePage) push(std::exchange(sealed, {}));
  }
  // Where each page of the log ends, as the pull reads it.
  std::vector<std::int64_t> page_end;
  for (bool more = true; more;) {
    const std::int64_t from = page_end.empty() ? 0 : page_end.back();
    auto page = run([&]() { return transport::get_changes(*a->transport(), a_token(), space, from, kChangePage); });
    ASSERT_TRUE(page && !page->changes.empty());
    page_end.push_back(page->changes.back().seq.value_or(0));
    more = page->has_more;
  }
  ASSERT_GT(page_end.size(), static_cast<std::size_t>(kFirstPagesAhead + 1));
  const std::string whole = rich_text::plain_text(e.state.refresh().title);
  auto cursor = [&] { return b_count("SELECT pulled_seq FROM space WHERE id = '" + space + "'"); };

  // The pages fetched early and the one after them are answered, the next fails.
  fault(changes_route, "delay", kFirstPagesAhead + 1);
  fault(changes_route, "status", 0);
  Pass p = b_pulls();
  EXPECT_FALSE(p.result);
  const std::int64_t written = page_end[kFirstPagesAhead];
  EXPECT_EQ(cursor(), written);
  EXPECT_EQ(b_count("SELECT applied_seq FROM doc WHERE id = 'doc-long'"), written);
  const std::string title = b_title("doc-long");
  EXPECT_TRUE(title.size() > 4 && title.size() < whole.size()) << title.size();

  (void)admin->call("DELETE", "/admin/faults", {}, server->admin);
  p = b_pulls();
  ASSERT_TRUE(p.result) << p.result.error().message();
  EXPECT_EQ(cursor(), page_end.back());
  EXPECT_EQ(b_title("doc-long"), whole);
}

// The snapshots of a first pull are asked for several requests at a time.
// Should one of them fail, the pass fails with the answers before it
// installed and nothing after it, no change written; the next pass asks
// for the documents still without a state, and every snapshot is installed
// once.
TEST_F(PullFromServer, AFirstPullWhoseSnapshotRequestFailsInstallsTheRestOnTheNextPass) {
  const std::string snapshots_route = "GET /v2/spaces/{space}/snapshots";
  constexpr int kDocs = 2 * static_cast<int>(kSnapshotBatch) + 1;  // three requests
  for (int i = 0; i < kDocs; ++i) {
    const std::string doc = "snap-" + std::to_string(i);
    a_snapshot(doc, a_types(doc, "Nota"));
  }
  auto with_state = [&] { return b_count("SELECT COUNT(*) FROM doc WHERE state IS NOT NULL"); };

  // The first request to arrive is answered, the others fail.
  fault(snapshots_route, "delay", 1);
  fault(snapshots_route, "status", 0);
  Pass p = b_pulls();
  EXPECT_FALSE(p.result);
  const std::int64_t first = p.record.snapshots_installed;
  // The first request's answer at most, whichever request was answered:
  // the documents asked for first (in the order of their rows).
  EXPECT_LE(first, static_cast<std::int64_t>(kSnapshotBatch));
  EXPECT_EQ(with_state(), first);
  EXPECT_EQ(b_count("SELECT COUNT(*) FROM (SELECT state FROM doc WHERE space_id = '" + space + "' ORDER BY rowid LIMIT " +
                    std::to_string(kSnapshotBatch) + ") WHERE state IS NOT NULL"),
            first);
  EXPECT_EQ(p.record.pulled_changes, 0);
  EXPECT_EQ(b_count("SELECT pulled_seq FROM space WHERE id = '" + space + "'"), 0);

  (void)admin->call("DELETE", "/admin/faults", {}, server->admin);
  p = b_pulls();
  ASSERT_TRUE(p.result) << p.result.error().message();
  EXPECT_EQ(first + p.record.snapshots_installed, kDocs);
  EXPECT_EQ(with_state(), kDocs);
  for (int i = 0; i < kDocs; i += 50) EXPECT_EQ(b_title("snap-" + std::to_string(i)), "Nota") << i;
  EXPECT_EQ(b_title("snap-" + std::to_string(kDocs - 1)), "Nota");
}

// A first pull asks for the snapshots of the documents it holds without a
// state once its list is written, and for no other: not for one the list
// shows deleted. A pass whose snapshot requests fail leaves those
// documents held without a state, and the next pass asks for them again
// and installs what it gets, the changes the snapshot covers not applied
// again.
TEST_F(PullFromServer, AFirstPullAsksForTheSnapshotsOfTheDocumentsItHoldsWithoutAState) {
  const std::string snapshots_route = "GET /v2/spaces/{space}/snapshots";
  // Registered on the server, then deleted there before the pull.
  {
    const auto dk = crypto::random_secret<32>();
    proto::CreateDocsRequest body{
        {proto::NewDocDto{"doc-gone", "page", crypto::seal_doc_key(*space_keys, "doc-gone", 1, dk.bytes())}}};
    ASSERT_TRUE(run([&]() { return transport::create_docs(*a->transport(), a_token(), space, body); }));
    ASSERT_TRUE(run([&]() { return transport::delete_doc(*a->transport(), a_token(), space, "doc-gone"); }));
  }
  a_types("doc-1", "Notas");
  const std::int64_t covered = a_types("doc-1", " de hoy");
  a_snapshot("doc-1", covered);
  const std::int64_t last = a_types("doc-1", ", tarde");
  // Registered (one sequence) and typed.
  const std::int64_t other = a_types("doc-2", "Otra");
  (void)requests();
  // The documents held on the second device without a state, among them
  // those it holds from before.
  const auto without_state = [&] {
    std::multiset<std::string> out;
    EXPECT_TRUE(second->with_repo([&](repo::Repo& repo) -> Result<void> {
      store::Query q = PW_TRY(repo.db().prepare("SELECT id FROM doc WHERE state IS NULL AND deleted = 0"));
      while (PW_TRY(q.step())) out.insert(q.row().text(0));
      return {};
    }));
    return out;
  };

  fault(snapshots_route, "status", 0);
  Pass p = b_pulls();
  EXPECT_FALSE(p.result);
  const std::multiset<std::string> asked = snapshots_asked();
  EXPECT_EQ(asked, without_state());
  EXPECT_EQ(asked.count("doc-1") + asked.count("doc-2"), 2u);
  EXPECT_EQ(asked.count("doc-gone"), 0u);
  EXPECT_EQ(b_count("SELECT COUNT(*) FROM doc WHERE id = 'doc-gone'"), 0);

  (void)admin->call("DELETE", "/admin/faults", {}, server->admin);
  p = b_pulls();
  ASSERT_TRUE(p.result) << p.result.error().message();
  EXPECT_EQ(snapshots_asked(), asked);
  EXPECT_EQ(p.record.snapshots_installed, 1);
  EXPECT_EQ(b_title("doc-1"), "Notas de hoy, tarde");
  EXPECT_EQ(b_title("doc-2"), "Otra");
  EXPECT_EQ(b_count("SELECT applied_seq FROM doc WHERE id = 'doc-1'"), last);
  EXPECT_EQ(p.record.pulled_changes, (last - covered) + (other - last - 1));
}

// A page whose changes lie on several pages of the log, other pages'
// changes between them, pulled in one pass: it ends with every change, each
// counted once, and nothing is fetched again. Also when a page of the log
// holds a change of a document this device does not know (the pages read
// before it are written first, then the list is read again).
TEST_F(PullFromServer, APageWhoseChangesLieOnSeveralPagesOfTheLogArrivesWithEveryChange) {
  const std::string changes_route = "GET /v2/spaces/{space}/changes";
  for (const bool unknown : {false, true}) {
    SCOPED_TRACE(unknown ? "with a document this device does not know" : "in one run");
    const std::string doc = unknown ? "spread-2" : "spread-1";
    a_types(doc, "0");
    a_types("filler", "-");
    a_types("gone", "x");
    ASSERT_TRUE(b_pulls().result);
    if (unknown) {
      EXPECT_TRUE(second->with_repo([&](repo::Repo& repo) { return repo.purge_doc("gone", true); }));
    }
    const std::int64_t since_before = b_count("SELECT since_snap FROM doc WHERE id = '" + doc + "'");
    // The page's changes at the start and the end of the log's pages and
    // between them; the unknown document's one on the second page.
    constexpr int kChanges = 2 * static_cast<int>(kChangePage) + 120;
    int of_doc = 0;
    std::int64_t last_of_doc = 0;
    for (int i = 0; i < kChanges; ++i) {
      if (i % 97 == 0 || i == kChanges - 1) {
        last_of_doc = a_types(doc, std::to_string(i % 10));
        ++of_doc;
      } else if (unknown && i == static_cast<int>(kChangePage) + 200) {
        a_types("gone", "y");
      } else {
        a_types("filler", ".");
      }
    }
    (void)requests();
    Pass p = b_pulls();
    ASSERT_TRUE(p.result) << p.result.error().message();
    EXPECT_EQ(p.record.pulled_changes, kChanges - (unknown ? 1 : 0));
    EXPECT_EQ(count_of(requests(), changes_route), static_cast<std::size_t>(kChanges) / kChangePage + 1);
    EXPECT_EQ(b_title(doc), a_title(doc));
    EXPECT_EQ(b_title("filler"), a_title("filler"));
    EXPECT_EQ(b_count("SELECT applied_seq FROM doc WHERE id = '" + doc + "'"), last_of_doc);
    EXPECT_EQ(b_count("SELECT since_snap FROM doc WHERE id = '" + doc + "'"), since_before + of_doc);
    const auto lines = log_lines->take();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("waits for an earlier change") != std::string::npos; }),
              0);
    // Nothing is left to apply.
    p = b_pulls();
    ASSERT_TRUE(p.result);
    EXPECT_EQ(p.record.pulled_changes, 0);
  }
}

// A change sealed under a key version this device cannot get stops the
// pull there: every change before it, on the pages before and on its own,
// is written, the cursor stops just before it, and nothing after it is
// applied.
TEST_F(PullFromServer, AChangeWaitingForItsKeyEndsThePullAfterEveryChangeBeforeIt) {
  a_types("spread", "0");
  a_types("filler", "-");
  a_types("locked", "l");
  ASSERT_TRUE(b_pulls().result);
  const std::int64_t since_before = b_count("SELECT since_snap FROM doc WHERE id = 'spread'");
  int of_doc = 0;
  std::int64_t last_of_doc = 0;
  for (int i = 0; i < static_cast<int>(kChangePage) + 150; ++i) {
    if (i % 89 == 0) {
      last_of_doc = a_types("spread", std::to_string(i % 10));
      ++of_doc;
    } else {
      a_types("filler", ".");
    }
  }
  const std::string spread_then = a_title("spread");
  const std::string filler_then = a_title("filler");
  // The next change of "locked" sealed under a version no one was given.
  a_inserts("locked", 1, "k");
  const auto newer = *crypto::derive_doc_keys("locked", 2, crypto::random_secret<32>().bytes());
  std::vector<proto::ChangeDto> sealed;
  std::vector<store::OutboxAck> acks;
  EXPECT_TRUE(first->with_repo([&](repo::Repo& repo) -> Result<void> {
    for (const store::PendingRow& row : store::pending_outbox(repo.db(), 100).rows) {
      if (row.doc_id != "locked") continue;
      auto change = Change::from_text(row.data, row.actor, row.ctr);
      auto s = crypto::seal_change(
          a_identity(), [&](std::string_view, std::int64_t) { return std::optional<crypto::DocKeys>(newer); }, "locked",
          crypto::ChangeToSeal{row.actor.value, row.ctr, change->counters_used(), row.data}, 2);
      EXPECT_TRUE(s);
      sealed.push_back(*s);
      acks.push_back({row.outbox_id, 0});
    }
    return store::ack_outbox(repo.db(), acks);
  }));
  ASSERT_EQ(sealed.size(), 1u);
  const std::int64_t locked_seq = push(sealed);
  // Enough after it that its page of the log is not the last.
  for (int i = 0; i < 5; ++i) a_types("spread", "z");
  for (int i = 0; i < static_cast<int>(kChangePage) - 150; ++i) a_types("filler", "!");

  Pass p = b_pulls();
  EXPECT_FALSE(p.result);
  EXPECT_EQ(b_count("SELECT pulled_seq FROM space WHERE id = '" + space + "'"), locked_seq - 1);
  EXPECT_EQ(b_title("spread"), spread_then);
  EXPECT_EQ(b_title("filler"), filler_then);
  EXPECT_EQ(b_count("SELECT applied_seq FROM doc WHERE id = 'spread'"), last_of_doc);
  EXPECT_EQ(b_count("SELECT since_snap FROM doc WHERE id = 'spread'"), since_before + of_doc);
  EXPECT_EQ(b_title("locked"), "l");
}

// A page asked for ahead and dropped while its changes are being opened (a
// pass that ends early, the application quitting): once the pull lets go
// of it, nothing of it runs any longer or holds what it was given.
TEST_F(PullFromServer, APageAskedForAheadHoldsNothingOnceThePullLetsGoOfIt) {
  a_types("doc-a", "x");
  ASSERT_TRUE(b_pulls().result);
  for (int i = 0; i < 20; ++i) a_types("doc-a", ".");
  const std::int64_t cursor = b_count("SELECT pulled_seq FROM space WHERE id = '" + space + "'");
  const std::string own_actor =
      second->with_repo([](repo::Repo& repo) { return repo.actor().to_string(); }).value_or("");
  SyncContext& ctx = *b->context();
  // The opening waits at its first certificate look-up until let go.
  ChangeChecks checks = account_keys(ctx).checks();
  std::promise<void> opening;
  std::future<void> opening_began = opening.get_future();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first_look{true};
  checks.cert = [&, cert = checks.cert, released](std::string_view device) {
    if (first_look.exchange(false)) {
      opening.set_value();
      released.wait();
    }
    return cert(device);
  };
  auto owner = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = owner;
  bool held_once_dropped = true;
  auto dropped = std::async(std::launch::async, [&] {
    run([&]() -> asio::awaitable<void> {
      const auto executor = co_await asio::this_coro::executor;
      {
        PageAhead ahead =
            PageAhead::start(executor, ctx.account, std::move(owner), checks, space, cursor, kChangePage, own_actor);
        asio::steady_timer timer(executor);
        while (opening_began.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
          timer.expires_after(std::chrono::milliseconds(1));
          auto wait = timer.async_wait(asio::use_awaitable);
          co_await std::move(wait);
        }
      }
      held_once_dropped = !watch.expired();
    });
  });
  (void)dropped.wait_for(std::chrono::milliseconds(300));
  release.set_value();
  dropped.get();
  EXPECT_FALSE(held_once_dropped);
  EXPECT_TRUE(watch.expired());
}

// Pages asked for ahead open in the order they were asked for, as many at
// once as they are given places: with one place, a page does not begin
// while the one before it is being opened, and every page let open is
// opened in turn without the pull taking any.
TEST_F(PullFromServer, PagesAskedForAheadOpenInTheirOrderAFewAtOnce) {
  const std::vector<std::string> docs = {"doc-p0", "doc-p1", "doc-p2"};
  for (const std::string& doc : docs) a_types(doc, "x");
  ASSERT_TRUE(b_pulls().result);
  const std::int64_t cursor = b_count("SELECT pulled_seq FROM space WHERE id = '" + space + "'");
  // Three pages of four changes, each page the changes of one document.
  for (const std::string& doc : docs)
    for (int i = 0; i < 4; ++i) a_types(doc, ".");
  const std::string own_actor =
      second->with_repo([](repo::Repo& repo) { return repo.actor().to_string(); }).value_or("");
  SyncContext& ctx = *b->context();
  // The key look-ups in the order the pages make them (one a page), the
  // first held until let go.
  ChangeChecks checks = account_keys(ctx).checks();
  std::mutex mu;
  std::vector<std::string> looked;
  std::promise<void> opening;
  std::future<void> opening_began = opening.get_future();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  checks.keys = [&, keys = checks.keys, released](std::string_view doc, std::int64_t kv) {
    bool first_look = false;
    {
      std::lock_guard lock(mu);
      looked.emplace_back(doc);
      first_look = looked.size() == 1;
    }
    if (first_look) {
      opening.set_value();
      released.wait();
    }
    return keys(doc, kv);
  };
  const auto looked_now = [&] {
    std::lock_guard lock(mu);
    return looked;
  };
  std::vector<OpenedAhead> taken;
  run([&]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    PageAhead ahead = PageAhead::start(executor, ctx.account, std::make_shared<int>(0), checks, space, cursor, 4,
                                       own_actor, 3, true, 1);
    ahead.open(3);
    asio::steady_timer timer(executor);
    const auto pause = [&](int ms) {
      timer.expires_after(std::chrono::milliseconds(ms));
      return timer.async_wait(asio::use_awaitable);
    };
    while (opening_began.wait_for(std::chrono::seconds(0)) != std::future_status::ready) co_await pause(1);
    // The pages after it have had their answers long enough to begin.
    co_await pause(200);
    EXPECT_EQ(looked_now(), std::vector<std::string>{"doc-p0"});
    release.set_value();
    for (int i = 0; i < 5000 && looked_now().size() < docs.size(); ++i) co_await pause(1);
    EXPECT_EQ(looked_now(), docs);
    while (ahead.started()) {
      auto taking = ahead.take();
      taken.push_back(co_await std::move(taking));
    }
  });
  ASSERT_EQ(taken.size(), docs.size());
  for (std::size_t p = 0; p < taken.size(); ++p) {
    SCOPED_TRACE(docs[p]);
    ASSERT_TRUE(taken[p].page);
    ASSERT_EQ(taken[p].page->changes.size(), 4u);
    ASSERT_EQ(taken[p].opened.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(taken[p].page->changes[i].doc, docs[p]);
      ASSERT_TRUE(taken[p].opened[i]);
      EXPECT_TRUE(taken[p].opened[i]->has_value());
    }
  }
}

// Pages asked for ahead and held (as while the list that brings their keys
// is read) have their changes' signatures checked meanwhile, without a key
// looked up; once let open, the changes whose signatures held open, and one
// altered after signing is refused for its signature all the same.
TEST_F(PullFromServer, HeldPagesHaveTheirSignaturesCheckedBeforeTheyOpen) {
  const std::vector<std::string> docs = {"doc-p0", "doc-p1"};
  for (const std::string& doc : docs) a_types(doc, "x");
  ASSERT_TRUE(b_pulls().result);
  const std::int64_t cursor = b_count("SELECT pulled_seq FROM space WHERE id = '" + space + "'");
  // Two pages of three changes; the second page's last one altered.
  for (int i = 0; i < 3; ++i) a_types(docs[0], ".");
  for (int i = 0; i < 2; ++i) a_types(docs[1], ".");
  a_inserts(docs[1], 1, "!");
  std::vector<proto::ChangeDto> forged = a_seals(docs[1]);
  ASSERT_EQ(forged.size(), 1u);
  forged[0].data[forged[0].data.size() / 2] = forged[0].data[forged[0].data.size() / 2] == 'A' ? 'B' : 'A';
  push(forged);
  const std::string own_actor =
      second->with_repo([](repo::Repo& repo) { return repo.actor().to_string(); }).value_or("");
  SyncContext& ctx = *b->context();
  ChangeChecks checks = account_keys(ctx).checks();
  std::atomic<int> certs_looked{0}, keys_looked{0};
  checks.cert = [&, cert = checks.cert](std::string_view device) {
    ++certs_looked;
    return cert(device);
  };
  checks.keys = [&, keys = checks.keys](std::string_view doc, std::int64_t kv) {
    ++keys_looked;
    return keys(doc, kv);
  };
  std::vector<OpenedAhead> taken;
  int keys_while_held = -1;
  run([&]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    PageAhead ahead =
        PageAhead::start(executor, ctx.account, std::make_shared<int>(0), checks, space, cursor, 3, own_actor, 2, true);
    asio::steady_timer timer(executor);
    // Each page's check looks up its device's certificate once.
    for (int i = 0; i < 5000 && certs_looked < 2; ++i) {
      timer.expires_after(std::chrono::milliseconds(1));
      auto wait = timer.async_wait(asio::use_awaitable);
      co_await std::move(wait);
    }
    keys_while_held = keys_looked;
    ahead.open(2);
    while (ahead.started()) {
      auto taking = ahead.take();
      taken.push_back(co_await std::move(taking));
    }
  });
  EXPECT_GE(certs_looked, 2);
  EXPECT_EQ(keys_while_held, 0);
  ASSERT_EQ(taken.size(), 2u);
  for (std::size_t p = 0; p < taken.size(); ++p) {
    SCOPED_TRACE(docs[p]);
    ASSERT_TRUE(taken[p].page);
    ASSERT_EQ(taken[p].page->changes.size(), 3u);
    ASSERT_EQ(taken[p].opened.size(), 3u);
    ASSERT_EQ(taken[p].signed_by.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      const bool altered = p == 1 && i == 2;
      SCOPED_TRACE(i);
      EXPECT_EQ(taken[p].page->changes[i].doc, docs[p]);
      EXPECT_EQ(taken[p].signed_by[i].empty(), altered);
      ASSERT_TRUE(taken[p].opened[i]);
      EXPECT_EQ(taken[p].opened[i]->has_value(), !altered);
      if (altered) {
        EXPECT_EQ(taken[p].opened[i]->error().message, "bad change signature");
      }
    }
  }
}

TEST_F(PullFromServer, AnAlteredChangeIsRefusedAndTheOthersStillArrive) {
  a_types("doc-1", "Hola");
  ASSERT_TRUE(b_pulls().result);

  // A change whose sealed body was altered after signing, pushed as is.
  a_inserts("doc-1", 4, " mundo");
  std::vector<proto::ChangeDto> forged = a_seals("doc-1");
  for (proto::ChangeDto& c : forged) c.data[c.data.size() / 2] = c.data[c.data.size() / 2] == 'A' ? 'B' : 'A';
  ASSERT_FALSE(forged.empty());
  push(forged);
  a_types("doc-2", "Sigue");

  Pass p = b_pulls();
  ASSERT_TRUE(p.result) << p.result.error().message();
  EXPECT_EQ(p.record.refused, static_cast<std::int64_t>(forged.size()));
  const auto lines = log_lines->take();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find(" refused: bad signature") != std::string::npos; }),
            static_cast<std::ptrdiff_t>(forged.size()));
  EXPECT_EQ(b_title("doc-1"), "Hola");
  EXPECT_EQ(b_title("doc-2"), "Sigue");
}

// A changes page that leaves out a change, swaps two, alters one or serves
// one twice: the page still comes up to date in the same pass, and the
// later edits of the same author are not left waiting.
TEST_F(PullFromServer, AChangeMissingRefusedOrOutOfOrderIsFetchedAgain) {
  const std::string changes_route = "GET /v2/spaces/{space}/changes";
  for (const std::string kind : {"drop_change", "reorder_changes", "flip_byte", "replay_change"}) {
    SCOPED_TRACE(kind);
    const std::string doc = "doc-" + kind;
    a_types(doc, "Hola");
    ASSERT_TRUE(b_pulls().result);
    a_types(doc, " uno");
    a_types(doc, " dos");
    fault(changes_route, kind, 1);
    Pass p = b_pulls();
    ASSERT_TRUE(p.result) << p.result.error().message();
    EXPECT_EQ(b_title(doc), "Hola uno dos");
    // Later edits keep arriving.
    a_types(doc, " tres");
    ASSERT_TRUE(b_pulls().result);
    EXPECT_EQ(b_title(doc), "Hola uno dos tres");
  }
  EXPECT_TRUE(b_unsynced().empty());
}

// A change that never verifies: its page is reported with the reason's
// code, which the interface words.
TEST_F(PullFromServer, AChangeThatNeverVerifiesIsReportedWithItsPage) {
  a_types("doc-1", "Hola");
  ASSERT_TRUE(b_pulls().result);
  a_types("doc-1", " mundo");
  fault("GET /v2/spaces/{space}/changes", "flip_byte", 0);
  for (int pass = 0; pass < 3; ++pass) ASSERT_TRUE(b_pulls().result);
  const auto unsynced = b_unsynced();
  ASSERT_EQ(unsynced.size(), 1u);
  EXPECT_EQ(unsynced[0].space, space);
  EXPECT_EQ(unsynced[0].doc, "doc-1");
  EXPECT_EQ(unsynced[0].code, "change_invalid");
  EXPECT_NE(unsynced[0].reason.find("bad signature"), std::string::npos) << unsynced[0].reason;
  EXPECT_EQ(b_title("doc-1"), "Hola");
}

// Counters an author never used (an edit that was not saved) are not
// waited for: the change after them arrives in the same pass.
TEST_F(PullFromServer, AChangeAfterUnusedCountersIsAppliedAtOnce) {
  a_types("doc-1", "Hola");
  ASSERT_TRUE(b_pulls().result);
  a_inserts("doc-1", 4, " mundo");
  const std::vector<proto::ChangeDto> skipping = a_seals("doc-1", 10);
  ASSERT_FALSE(skipping.empty());
  push(skipping);
  Pass p = b_pulls();
  ASSERT_TRUE(p.result) << p.result.error().message();
  EXPECT_EQ(b_title("doc-1"), "Hola mundo");
  EXPECT_TRUE(b_unsynced().empty());
}

// Each answer is read within its route's bound: a longer one fails the call
// instead of filling the memory. A page of changes that passes it is asked
// for again in smaller pages.
TEST_F(PullFromServer, AnAnswerOverItsRoutesBoundIsRefused) {
  struct Case {
    std::string route;
    std::int64_t bytes;
    bool pass_goes_on;
  };
  int typed = 0;
  for (const Case& c : std::vector<Case>{{"GET /v2/me", std::int64_t{17} << 20, false},
                                         {"GET /v2/spaces/{space}/docs", std::int64_t{17} << 20, false},
                                         {"GET /v2/spaces/{space}/changes", std::int64_t{65} << 20, true}}) {
    SCOPED_TRACE(c.route);
    a_types("doc-1", std::to_string(++typed));
    fault(c.route, "oversize", 1, c.bytes);
    Pass p = b_pulls();
    if (c.pass_goes_on) {
      ASSERT_TRUE(p.result) << p.result.error().message();
    } else {
      ASSERT_FALSE(p.result);
      EXPECT_NE(p.result.error().message().find("answer longer than"), std::string::npos) << p.result.error().message();
      ASSERT_TRUE(b_pulls().result);
    }
    EXPECT_EQ(b_title("doc-1"), a_title("doc-1"));
  }
}

TEST_F(PullFromServer, ALiveChangeIsAppliedInOrderOnly) {
  a_types("doc-1", "Hola");
  ASSERT_TRUE(b_pulls().result);
  SyncContext& ctx = *b->context();
  auto fetch = [&](std::int64_t since) {
    auto page = run([&]() { return transport::get_changes(*a->transport(), a_token(), space, since, 500); });
    EXPECT_TRUE(page);
    return page->changes;
  };
  const std::int64_t before = fetch(0).back().seq.value_or(0);
  a_types("doc-1", " otra vez");
  const auto fresh = fetch(before);
  ASSERT_FALSE(fresh.empty());
  auto live = [&](std::optional<std::int64_t> prev, const proto::ChangeDto& c) {
    return run([&]() { return apply_live_change(ctx, prev, space, c); });
  };
  EXPECT_EQ(live(std::nullopt, fresh.front()), LiveApply::left_to_pass);
  EXPECT_EQ(live(*fresh.front().seq + 50, fresh.front()), LiveApply::out_of_order);
  std::int64_t prev = before;
  for (const proto::ChangeDto& c : fresh) {
    EXPECT_EQ(live(prev, c), LiveApply::applied);
    prev = *c.seq;
  }
  EXPECT_EQ(live(before, fresh.front()), LiveApply::applied);  // already there: nothing done
  EXPECT_EQ(b_title("doc-1"), "Hola otra vez");
  auto tampered = fresh.back();
  tampered.data[tampered.data.size() / 2] = tampered.data[tampered.data.size() / 2] == 'A' ? 'B' : 'A';
  tampered.seq = *fresh.back().seq + 1;
  EXPECT_EQ(live(prev, tampered), LiveApply::left_to_pass);
}

// A change the pull passed without applying it (one that waits to be
// fetched again, say) is behind the cursor: a later change of its author
// that comes live waits for the pass, which applies both in order, rather
// than covering the earlier one.
TEST_F(PullFromServer, ALiveChangeAfterOneThePullPassedLeavesBothToThePass) {
  a_types("doc-1", "Hola");
  ASSERT_TRUE(b_pulls().result);
  SyncContext& ctx = *b->context();
  auto page = run([&]() { return transport::get_changes(*a->transport(), a_token(), space, 0, 500); });
  ASSERT_TRUE(page && !page->changes.empty());
  const std::int64_t before = page->changes.back().seq.value_or(0);
  a_types("doc-1", " uno");
  a_types("doc-1", " dos");
  page = run([&]() { return transport::get_changes(*a->transport(), a_token(), space, before, 500); });
  ASSERT_TRUE(page);
  ASSERT_EQ(page->changes.size(), 2u);
  const proto::ChangeDto& passed = page->changes[0];
  const proto::ChangeDto& later = page->changes[1];
  EXPECT_TRUE(second->with_repo([&](repo::Repo& repo) -> Result<void> {
    auto row = store::space_by_id(repo.db(), space);
    EXPECT_TRUE(row);
    row->pulled_seq = *passed.seq;
    return store::upsert_space_sync_row(repo.db(), *row);
  }));

  EXPECT_EQ(run([&]() { return apply_live_change(ctx, passed.seq, space, later); }), LiveApply::left_to_pass);
  ASSERT_TRUE(b_pulls().result);
  EXPECT_EQ(b_title("doc-1"), "Hola uno dos");
}

// A pull of more than one page reads the document list again when a page
// holds a document it has not met: one registered while the pull went on
// is recorded and its changes applied, not passed with the cursor (its
// history would then be read by nothing).
TEST_F(PullFromServer, ADocumentRegisteredDuringALongPullArrivesWithIt) {
  a_types("doc-0", "cero");
  a_types("doc-1", "uno");
  ASSERT_TRUE(b_pulls().result);
  // A document deleted here and not yet on the server: the first page's
  // change of it sends the pull to the list, which leaves it unknown.
  EXPECT_TRUE(second->with_repo([&](repo::Repo& repo) { return repo.purge_doc("doc-0", true); }));
  a_types("doc-0", " más");
  for (int i = 0; i < static_cast<int>(kChangePage); ++i) a_types("doc-1", ".");
  // Each page of changes answers late; the new document is made while the
  // second one waits.
  auto r = admin->call("POST", "/admin/faults",
                       R"({"route":"GET /v2/spaces/{space}/changes","kind":"delay","delayMs":1500,"times":2})",
                       server->admin);
  ASSERT_TRUE(r && r->status / 100 == 2);
  auto pulled = std::async(std::launch::async, [&] { return b_pulls(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(2300));
  a_types("doc-2", "Nueva");
  ASSERT_TRUE(pulled.get().result);
  // Whenever in the pull the document was made, it is whole after the next pass.
  ASSERT_TRUE(b_pulls().result);
  EXPECT_EQ(b_title("doc-2"), "Nueva");
  EXPECT_EQ(b_title("doc-1"), a_title("doc-1"));
}

TEST_F(PullFromServer, ASpaceNoLongerListedLeavesOnlyThisDevice) {
  // A team space of the same user: the second device learns it and types
  // into it without pushing.
  const std::string team = "team-space-1";
  auto team_keys = *crypto::team::derive_space_keys(team, 0, crypto::random_secret<32>().bytes());
  proto::CreateSpaceRequest body{team, "team", crypto::genesis_roster_entry(a->user_keys(), team, 5, 0),
                                 *crypto::wrap_space_key(team_keys, a_creds.user_id, a->user_keys().box.public_key),
                                 std::nullopt};
  ASSERT_TRUE(run([&]() { return transport::create_space(*a->transport(), a_token(), body); }));
  ASSERT_TRUE(b_pulls().result);
  EXPECT_TRUE(second->with_repo([&](repo::Repo& repo) -> Result<void> {
    EXPECT_TRUE(store::space_by_id(repo.db(), team));
    return repo.edit("typed-here", repo::EditOptions::creating(repo::CreateDoc{team, "page"}), [&](Editor& e) {
      e.begin_edit([&] { e.insert_text(EditTarget::title(), Utf16Offset(0), "sin enviar"); });
    });
  }));

  ASSERT_TRUE(run([&]() { return transport::delete_space(*a->transport(), a_token(), team); }));
  (void)requests();
  Pass p = b_pulls();
  ASSERT_TRUE(p.result) << p.result.error().message();
  EXPECT_GT(p.record.kept_changes, 0);
  EXPECT_TRUE(second->with_repo([&](repo::Repo& repo) -> Result<void> {
    EXPECT_FALSE(store::space_by_id(repo.db(), team));
    EXPECT_FALSE(store::doc_meta(repo.db(), "typed-here"));
    auto kept = repo.kv_get(store::kept_changes_key(team));
    EXPECT_TRUE(kept && kept->find("typed-here") != std::string::npos);
    return {};
  }));
  for (const std::string& r : requests()) EXPECT_FALSE(r.starts_with("DELETE")) << r;
}

TEST_F(PullFromServer, APersonalSpaceTheServerLacksIsRegisteredAgain) {
  ASSERT_TRUE(b_pulls().result);  // the second device now holds the space's key
  ASSERT_TRUE(run([&]() { return transport::delete_space(*a->transport(), a_token(), space); }));
  (void)requests();
  (void)log_lines->take();

  Pass p = b_pulls();
  ASSERT_TRUE(p.result) << p.result.error().message();
  const auto sent = requests();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "POST /v2/spaces"), 1);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "GET /v2/me"), 2);
  const auto lines = log_lines->take();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "personal space " + space + " created"), lines.end());
  auto me = run([&]() { return transport::get_me(*a->transport(), a_token()); });
  ASSERT_TRUE(me);
  EXPECT_EQ(proto::personal_space_of(*me).value_or(""), space);

  // Listed again: the next pass registers nothing.
  (void)requests();
  ASSERT_TRUE(b_pulls().result);
  const auto later = requests();
  EXPECT_EQ(std::count(later.begin(), later.end(), "POST /v2/spaces"), 0);
}

}  // namespace pull_server_test
}  // namespace plumwick::sync
