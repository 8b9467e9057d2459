// Remote documents entering a workspace: the checks a change passes, a page
// of verified changes written once with the space's cursor, and the
// document list (new rows and keys, deletions, moves that need the keys,
// ids that are refused).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <map>
#include <sstream>

#include "engine/crypto/account.h"
#include "crdt/sequence/rich_text.h"
#include "engine/crypto/primitives.h"
#include "engine/repo/attachments.h"
#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"
#include "engine/repo/tests/fixture.h"
#include "engine/store/key_store.h"
#include "engine/store/outbox.h"
#include "engine/store/spaces.h"
#include "engine/sync/docs/apply_changes.h"
#include "engine/sync/keys/change_checks.h"
#include "engine/sync/docs/doc_list.h"
#include "engine/sync/teams/shared_docs.h"

namespace plumwick::sync {
namespace doc_apply_test {

class DocApply : public repo::testing::RepoTest {
 protected:
  void SetUp() override {
    RepoTest::SetUp();
    repo->set_local_key(crypto::random_secret<32>());  // the key store seals its rows
    space = repo->personal_space();
    auto w = repo::Repo::open(dir.path() / "writer", std::nullopt, std::string("Personal"));
    ASSERT_TRUE(w) << w.error().message;
    writer = std::move(*w);
    cert = crypto::account::sign_device_cert(me, "dev-1", device_key.public_key(), "Pad", "linux", 1);
    space_keys.push_back(*crypto::team::derive_space_keys(space, 0, crypto::random_secret<32>().bytes()));
    keys.put_space(space_keys[0]);
  }

  // A document key of version 1 for `doc`, held in the cache and sealed
  // under the space's epoch 0.
  proto::KeyRecord doc_key(const std::string& doc, bool cache_it = true) {
    const auto dk = crypto::random_secret<32>();
    if (cache_it) keys.put_doc(*crypto::derive_doc_keys(doc, 1, dk.bytes()));
    return crypto::seal_doc_key(space_keys[0], doc, 1, dk.bytes());
  }
  ChangeChecks checks() {
    return ChangeChecks{[this](std::string_view user) -> std::optional<std::string> {
                          if (user == me.user_id) return me.sign.public_b64();
                          return std::nullopt;
                        },
                        [this](std::string_view device) -> std::optional<crypto::DeviceCertDto> {
                          if (device == cert.d) return cert;
                          return std::nullopt;
                        },
                        keys.doc_lookup(), {}};
  }
  // The writer's queued changes of a new page `doc` titled `title`, sealed
  // and numbered from `first_seq` as the server would hand them out.
  std::vector<proto::ChangeDto> written(const std::string& doc, const std::string& title, std::int64_t first_seq) {
    auto r = writer->edit(doc, repo::EditOptions::creating(repo::CreateDoc{writer->personal_space(), "page"}),
                          [&](Editor& e) { e.begin_edit([&] { e.insert_text(EditTarget::title(), Utf16Offset(0), title); }); });
    EXPECT_TRUE(r);
    std::vector<proto::ChangeDto> out;
    crypto::SigningIdentity id{cert, device_key};
    for (const store::PendingRow& row : store::pending_outbox(writer->db(), 100).rows) {
      if (row.doc_id != doc) continue;
      auto change = Change::from_text(row.data, row.actor, row.ctr);
      EXPECT_TRUE(change);
      auto sealed = crypto::seal_change(id, keys.doc_lookup(), doc,
                                        crypto::ChangeToSeal{row.actor.value, row.ctr, change->counters_used(), row.data}, 1);
      EXPECT_TRUE(sealed) << sealed.error().debug();
      sealed->seq = first_seq++;
      out.push_back(*sealed);
    }
    return out;
  }
  std::vector<RemoteChange> verified(const std::vector<proto::ChangeDto>& changes) {
    std::vector<RemoteChange> out;
    for (const proto::ChangeDto& c : changes) {
      auto opened = open_pulled_change(checks(), c);
      EXPECT_TRUE(opened) << opened.error().debug();
      if (opened) out.push_back({c.doc, std::move(*opened)});
    }
    return out;
  }
  std::string title_of(const std::string& doc) {
    auto state = repo->load_doc(doc);
    if (!state || !*state) return "<none>";
    return rich_text::plain_text((*state)->refresh().title);
  }
  std::int64_t pulled_seq() { return store::space_by_id(db(), space)->pulled_seq; }
  // The keys a device restarted now would hold: the key store read into a
  // new cache.
  std::unique_ptr<KeyCache> stored_keys() {
    auto out = std::make_unique<KeyCache>();
    store::WorkspaceKeyStore table = repo::rows::key_table(*repo);
    auto stored = crypto::key_store_load_keys(table);
    EXPECT_TRUE(stored) << stored.error().message;
    if (stored) out->load(stored->opened);
    return out;
  }
  // A team space whose epochs 0..`epochs`-1 are held.
  std::vector<crypto::SpaceKeys> team_space(const std::string& team, std::int64_t epochs = 1) {
    EXPECT_TRUE(repo::upsert_space(*repo, store::SpaceSyncRow::make(team, "team", "editor", 0)));
    std::vector<crypto::SpaceKeys> out;
    for (std::int64_t e = 0; e < epochs; ++e) {
      out.push_back(*crypto::team::derive_space_keys(team, e, crypto::random_secret<32>().bytes()));
      keys.put_space(out.back());
    }
    return out;
  }

  std::string space;
  std::unique_ptr<repo::Repo> writer;
  crypto::UserKeys me = crypto::account::new_account_root();
  crypto::SigningKey device_key = crypto::new_sign_keypair();
  crypto::DeviceCertDto cert;
  std::vector<crypto::SpaceKeys> space_keys;
  KeyCache keys;
};

TEST_F(DocApply, ChangesAreCheckedBeforeAnythingOpens) {
  (void)doc_key("d1");
  const proto::ChangeDto good = written("d1", "Hola", 1).front();
  auto tampered = good;
  tampered.data[tampered.data.size() / 2] = tampered.data[tampered.data.size() / 2] == 'A' ? 'B' : 'A';
  auto stranger = good;
  stranger.device = "dev-2";
  auto bad_doc = good;
  bad_doc.doc = "../d1";
  auto no_seq = good;
  no_seq.seq.reset();
  struct Case {
    std::string name;
    proto::ChangeDto dto;
    std::optional<bool> waits;  // none: opens
  };
  const Case cases[] = {{"signed and sealed", good, std::nullopt},
                        {"body changed on the way", tampered, false},
                        {"device without a certificate here", stranger, true},
                        {"document id that is no id", bad_doc, false},
                        {"no sequence number", no_seq, false}};
  // The key of the change's version is not held (yet): the change waits.
  ChangeChecks keyless = checks();
  keyless.keys = [](std::string_view, std::int64_t) { return std::optional<crypto::DocKeys>(); };
  auto r = open_pulled_change(keyless, good);
  ASSERT_FALSE(r);
  EXPECT_TRUE(waits_for_key(r.error())) << r.error().debug();
  for (const Case& c : cases) {
    auto r = open_pulled_change(checks(), c.dto);
    if (!c.waits) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().debug();
      EXPECT_EQ(r->user, me.user_id);
      EXPECT_EQ(r->seq, 1);
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(waits_for_key(r.error()), *c.waits) << c.name << ": " << r.error().debug();
    }
  }
  // A page opened at once on several threads: each change gets the verdict
  // it gets alone, in its place; one not asked for is not opened.
  std::vector<proto::ChangeDto> page;
  for (int round = 0; round < 10; ++round)
    for (const Case& c : cases) page.push_back(c.dto);
  std::vector<bool> wanted(page.size(), true);
  wanted[0] = false;
  const auto together = open_pulled_changes(checks(), page, wanted, 4);
  ASSERT_EQ(together.size(), page.size());
  for (std::size_t i = 0; i < page.size(); ++i) {
    const Case& c = cases[i % std::size(cases)];
    if (!wanted[i]) {
      EXPECT_FALSE(together[i]);
      continue;
    }
    ASSERT_EQ(bool(together[i]), !c.waits) << c.name;
    if (together[i])
      EXPECT_EQ(together[i]->user, me.user_id);
    else
      EXPECT_EQ(waits_for_key(together[i].error()), *c.waits) << c.name << ": " << together[i].error().debug();
  }
}

TEST_F(DocApply, APageIsWrittenOnceWithItsCursor) {
  ASSERT_TRUE(upsert_doc(*repo, "d1", space, "page", 1));
  (void)doc_key("d1");
  const auto changes = verified(written("d1", "Hola", 5));
  ASSERT_FALSE(changes.empty());
  const std::int64_t last = changes.back().change.seq;

  auto first = apply_pulled_page(*repo, space, changes, last + 3);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->applied, static_cast<std::int64_t>(changes.size()));
  EXPECT_EQ(title_of("d1"), "Hola");
  EXPECT_EQ(pulled_seq(), last + 3);
  EXPECT_EQ(repo::sync_doc(*repo, "d1")->applied_seq, last);

  // The same page again (a retry after a crash, say): nothing is applied twice.
  repo->drop_doc_cache();
  auto again = apply_pulled_page(*repo, space, changes, last);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->applied, 0);
  EXPECT_EQ(again->skipped, static_cast<std::int64_t>(changes.size()));
  EXPECT_EQ(pulled_seq(), last + 3);  // never lowered
  EXPECT_EQ(count("SELECT since_snap FROM doc WHERE id = 'd1'"), static_cast<std::int64_t>(changes.size()));

  // Changes of a document of another space, or unknown here, are not written.
  (void)doc_key("d2");
  auto other = verified(written("d2", "Otro", last + 4));
  auto skipped = apply_pulled_page(*repo, space, other, last + 10);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->applied, 0);
  EXPECT_FALSE(store::doc_meta(db(), "d2"));
}

// While a move of a document made here waits for the server, the log of
// the space it leaves still holds its changes (others still write them
// there), and its applied sequence counts in that log; the log of the
// space it goes to holds them too once another device moved it there
// first: they are numbered apart there, so they are all applied, however
// low their numbers, and leave the count alone. No other log holds them.
TEST_F(DocApply, ADocumentWhoseMoveWaitsTakesTheChangesOfTheSpaceItLeavesAndOfTheOneItGoesTo) {
  const struct {
    std::string doc;
    std::string row_space;  // where it is here: where this device moved it
    std::string leaves;     // the space its waiting move leaves
    std::int64_t applied_before;
    bool applied;
    std::int64_t applied_after;  // 0: the last change's number
  } cases[] = {
      {"leaving", "team-1", space, 0, true, 0},
      {"leaving-other", "team-1", "team-2", 0, false, 0},
      {"arrived", space, "team-1", 1000, true, 1000},
  };
  std::int64_t seq = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    ASSERT_TRUE(upsert_doc(*repo, c.doc, c.row_space, "page", 1));
    sql(fmt::format("UPDATE doc SET applied_seq = {} WHERE id = '{}'", c.applied_before, c.doc));
    ASSERT_TRUE(repo->kv_set("moved:" + c.doc, c.row_space));
    ASSERT_TRUE(repo->kv_set("movedfrom:" + c.doc, c.leaves));
    (void)doc_key(c.doc);
    const auto changes = verified(written(c.doc, "Hola", seq));
    ASSERT_FALSE(changes.empty());
    seq = changes.back().change.seq + 1;
    auto done = apply_pulled_page(*repo, space, changes, seq - 1);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(done->applied, c.applied ? static_cast<std::int64_t>(changes.size()) : 0);
    EXPECT_EQ(title_of(c.doc), c.applied ? "Hola" : "");
    EXPECT_EQ(repo::sync_doc(*repo, c.doc)->applied_seq,
              c.applied_after ? c.applied_after : (c.applied ? seq - 1 : 0));
  }
}

TEST_F(DocApply, AFailedWriteLeavesTheCursorWhereItWas) {
  ASSERT_TRUE(upsert_doc(*repo, "d1", space, "page", 1));
  (void)doc_key("d1");
  const auto changes = verified(written("d1", "Hola", 1));
  sql("UPDATE doc SET state = X'00ff' WHERE id = 'd1'");  // a stored state that does not decode
  auto r = apply_pulled_page(*repo, space, changes, 50);
  EXPECT_FALSE(r);
  EXPECT_EQ(pulled_seq(), 0);
  EXPECT_EQ(repo::sync_doc(*repo, "d1")->applied_seq, 0);
}

// What a lent page holds, change by change, in its order.
std::vector<std::string> lent_text(const std::vector<RemoteChange>& changes) {
  std::vector<std::string> out;
  for (const RemoteChange& c : changes)
    out.push_back(c.doc + " " + std::to_string(c.change.seq) + " " + c.change.user + " " +
                  json::to_text(c.change.change.to_json()));
  return out;
}

TEST_F(DocApply, ALentPageIsWholeAgainWhateverItsWriteGives) {
  ASSERT_TRUE(upsert_doc(*repo, "d1", space, "page", 1));
  ASSERT_TRUE(upsert_doc(*repo, "d2", space, "page", 1));
  (void)doc_key("d1");
  (void)doc_key("d2");
  (void)doc_key("d3");  // no row here: its changes are passed over
  const auto one = verified(written("d1", "Hola", 1));
  const auto two = verified(written("d2", "Adiós", 10));
  const auto three = verified(written("d3", "Otro", 20));
  ASSERT_FALSE(one.empty() || two.empty() || three.empty());
  // The documents' changes interleaved, as pages of the log mix them.
  std::vector<RemoteChange> page;
  for (std::size_t i = 0; i < std::max({one.size(), two.size(), three.size()}); ++i)
    for (const auto* list : {&two, &three, &one})
      if (i < list->size()) page.push_back((*list)[i]);
  const std::vector<std::string> before = lent_text(page);

  // A write that fails (d2's stored state does not decode): nothing moved,
  // every change back in its place.
  sql("UPDATE doc SET state = X'00ff' WHERE id = 'd2'");
  EXPECT_FALSE(apply_lent_page(*repo, space, page, 50));
  EXPECT_EQ(lent_text(page), before);
  EXPECT_EQ(pulled_seq(), 0);

  // Written, with the changes d1 holds already passed over: the same.
  sql("UPDATE doc SET state = NULL WHERE id = 'd2'");
  ASSERT_TRUE(apply_pulled_page(*repo, space, one, 0));
  auto done = apply_lent_page(*repo, space, page, 50);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->applied, static_cast<std::int64_t>(two.size()));
  EXPECT_EQ(done->skipped, static_cast<std::int64_t>(one.size() + three.size()));
  EXPECT_EQ(lent_text(page), before);
  EXPECT_EQ(title_of("d2"), "Adiós");
  EXPECT_EQ(pulled_seq(), 50);
}

TEST_F(DocApply, OpenPagesAreSavedBeforeTheCursorMoves) {
  make_page("d1", "");
  (void)doc_key("d1");
  const auto changes = verified(written("d1", "Hola", 1));
  ASSERT_TRUE(repo->open_page("d1"));
  ASSERT_TRUE(apply_pulled_page(*repo, space, changes, 9));
  // Stored, not only in the open editor: a crash now loses nothing.
  EXPECT_EQ(count("SELECT applied_seq FROM doc WHERE id = 'd1'"), changes.back().change.seq);
  EXPECT_EQ(count("SELECT state IS NOT NULL FROM doc WHERE id = 'd1'"), 1);
}

TEST_F(DocApply, DocumentListRecordsDeletesAndMovesOnlyWithKeys) {
  // A second space that documents move into on the server.
  const std::string team = "team-1";
  ASSERT_TRUE(repo::upsert_space(*repo, store::SpaceSyncRow::make(team, "team", "editor", 0)));
  auto team_keys = *crypto::team::derive_space_keys(team, 0, crypto::random_secret<32>().bytes());
  keys.put_space(team_keys);
  auto team_record = [&](const std::string& doc, const crypto::SpaceKeys& with) {
    return crypto::seal_doc_key(with, doc, 2, crypto::random_secret<32>().bytes());
  };
  make_page("moves", "A");
  make_page("stays", "B");
  make_page("waits", "C");
  make_page("gone", "D", team);
  sql("DELETE FROM outbox WHERE doc_id = 'gone'");  // all its changes reached the server
  make_page("elsewhere", "E");
  ASSERT_TRUE(repo->kv_set("moved:waits", std::string("other")));
  auto unheld = *crypto::team::derive_space_keys(team, 3, crypto::random_secret<32>().bytes());

  proto::DocsResponse list;
  list.latest_seq = 40;
  auto entry = [](std::string id, std::vector<proto::KeyRecord> k, bool deleted = false) {
    proto::DocInfo d;
    d.id = std::move(id);
    d.kind = "page";
    d.key_version = 2;
    d.wrapped_keys = std::move(k);
    d.deleted = deleted;
    return d;
  };
  list.docs = {entry("fresh", {team_record("fresh", team_keys)}),
               entry("moves", {team_record("moves", team_keys)}),
               entry("stays", {team_record("stays", unheld)}),  // its key is of an epoch not held
               entry("waits", {team_record("waits", team_keys)}),
               entry("gone", {}, true),
               entry("elsewhere", {}, true),
               entry("../../etc", {team_record("x", team_keys)})};
  auto row = *store::space_by_id(db(), team);
  auto r = apply_doc_list(*repo, keys, me, row, list);
  ASSERT_TRUE(r) << r.error().message;
  auto purged = purge_gone_docs(*repo);
  ASSERT_TRUE(purged) << purged.error().message;

  std::map<std::string, std::string> where;
  for (const char* id : {"fresh", "moves", "stays", "waits", "elsewhere"}) where[id] = store::doc_meta(db(), id)->space_id;
  EXPECT_EQ(where["fresh"], team);
  EXPECT_EQ(where["moves"], team);
  EXPECT_EQ(where["stays"], space);      // never moved where it cannot be read
  EXPECT_EQ(where["waits"], space);      // a local move is on its way
  EXPECT_EQ(where["elsewhere"], space);  // deleted in the team space, alive in this one
  EXPECT_FALSE(store::doc_meta(db(), "gone"));
  EXPECT_EQ(store::doc_meta(db(), "fresh")->key_ver, 2);
  EXPECT_TRUE(keys.doc_key("fresh", 2));
  EXPECT_EQ(r->moved, 1);
  EXPECT_EQ(r->waiting, 1);
  EXPECT_EQ(purged->purged, 1);
  EXPECT_EQ(r->refused, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc WHERE id LIKE '%etc%'"), 0);
  EXPECT_EQ(store::space_by_id(db(), team)->docs_seq, 40);
}

// A first list's documents are written together: a write that fails part
// way leaves no row, no stored key and the cursor where it was, and the
// next list (same process, same key cache) records every document with
// its key stored, as a device restarted later needs it.
TEST_F(DocApply, AFirstListThatFailsPartWayIsWrittenWholeByTheNext) {
  const std::string team = "team-1";
  ASSERT_TRUE(repo::upsert_space(*repo, store::SpaceSyncRow::make(team, "team", "editor", 0)));
  auto team_keys = *crypto::team::derive_space_keys(team, 0, crypto::random_secret<32>().bytes());
  keys.put_space(team_keys);
  proto::DocsResponse list;
  list.latest_seq = 3;
  for (const char* id : {"a", "b", "c"}) {
    proto::DocInfo d;
    d.id = id;
    d.kind = "page";
    d.key_version = 1;
    d.wrapped_keys = {crypto::seal_doc_key(team_keys, id, 1, crypto::random_secret<32>().bytes())};
    list.docs.push_back(std::move(d));
  }
  const auto held = [&](std::string_view what) {
    return count("SELECT COUNT(*) FROM " + std::string(what) + " IN ('a', 'b', 'c')");
  };
  sql("CREATE TEMP TRIGGER full_disk BEFORE INSERT ON doc WHEN NEW.id = 'b' "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  EXPECT_FALSE(apply_doc_list(*repo, keys, me, *store::space_by_id(db(), team), list));
  EXPECT_EQ(held("doc WHERE id"), 0);
  EXPECT_EQ(held("key_store WHERE kind = 'doc' AND ref"), 0);
  EXPECT_EQ(held("kv WHERE key LIKE 'sync2.kvepochs.%' AND substr(key, 16)"), 0);
  EXPECT_EQ(store::space_by_id(db(), team)->docs_seq, 0);

  sql("DROP TRIGGER full_disk");
  auto again = apply_doc_list(*repo, keys, me, *store::space_by_id(db(), team), list);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->recorded, 3);
  EXPECT_EQ(held("doc WHERE id"), 3);
  EXPECT_EQ(held("key_store WHERE kind = 'doc' AND ref"), 3);
  EXPECT_EQ(held("kv WHERE key LIKE 'sync2.kvepochs.%' AND substr(key, 16)"), 3);
  EXPECT_EQ(store::space_by_id(db(), team)->docs_seq, 3);
  // What a restarted device loads opens every document's key.
  const auto restarted = stored_keys();
  for (const char* id : {"a", "b", "c"}) {
    const auto loaded = restarted->doc_key(id, 1);
    ASSERT_TRUE(loaded) << id;
    EXPECT_EQ(loaded->dk(), keys.doc_key(id, 1)->dk()) << id;
  }
}

// A first list of many documents goes out in statements of many rows each:
// every row, entry and share step is written with its own values, one that
// fails takes the whole list with it, and a document named twice ends with
// its higher key version.
TEST_F(DocApply, AFirstListOfManyDocumentsIsWrittenWholeOrNotAtAll) {
  const std::string team = "team-1";
  ASSERT_TRUE(repo::upsert_space(*repo, store::SpaceSyncRow::make(team, "team", "editor", 0)));
  auto team_keys = *crypto::team::derive_space_keys(team, 1, crypto::random_secret<32>().bytes());
  keys.put_space(team_keys);
  proto::DocsResponse list;
  list.latest_seq = 151;
  std::map<std::string, crypto::Key32> dks;
  for (int i = 0; i < 150; ++i) {
    proto::DocInfo d;
    d.id = fmt::format("m{:03}", i);
    d.kind = i % 2 ? "page" : "database";
    d.key_version = 1;
    const crypto::Key32& dk = dks.emplace(d.id, crypto::random_secret<32>()).first->second;
    d.wrapped_keys = {crypto::seal_doc_key(team_keys, d.id, 1, dk.bytes())};
    list.docs.push_back(std::move(d));
  }
  list.docs[10].shares = std::vector<proto::DocShareDto>{{"m010", "u-g", "read", "u-a", 3, std::nullopt}};
  list.docs.push_back(list.docs[3]);
  list.docs.back().key_version = 2;
  const auto apply = [&] {
    return apply_doc_list(*repo, keys, me, *store::space_by_id(db(), team), list, [&](repo::Repo& r) {
      team::keep_doc_list_shares(r, *store::space_by_id(db(), team), list.docs);
    });
  };
  const auto held = [&](std::string_view what) { return count("SELECT COUNT(*) FROM " + std::string(what)); };
  sql("CREATE TEMP TRIGGER full_disk BEFORE INSERT ON doc WHEN NEW.id = 'm100' "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  EXPECT_FALSE(apply());
  EXPECT_EQ(held("doc WHERE id LIKE 'm%'"), 0);
  EXPECT_EQ(held("kv WHERE key LIKE 'sync2.%.m%'"), 0);
  EXPECT_EQ(held("doc_share"), 0);
  EXPECT_EQ(store::space_by_id(db(), team)->docs_seq, 0);

  sql("DROP TRIGGER full_disk");
  auto done = apply();
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->recorded, 151);
  EXPECT_EQ(held("doc WHERE id LIKE 'm%' AND space_id = 'team-1' AND key_ver = 1 AND "
                 "kind = CASE CAST(substr(id, 2) AS INTEGER) % 2 WHEN 1 THEN 'page' ELSE 'database' END"),
            149);
  EXPECT_EQ(count("SELECT key_ver FROM doc WHERE id = 'm003'"), 2);
  EXPECT_EQ(held("kv WHERE key LIKE 'sync2.kvepochs.m%' AND value = '{\"space\":\"team-1\",\"v\":{\"1\":1}}'"), 150);
  EXPECT_EQ(held("kv WHERE key LIKE 'sync2.dke.m%' AND value = '1:1'"), 150);
  EXPECT_EQ(held("doc_share WHERE doc_id = 'm010' AND user_id = 'u-g'"), 1);
  EXPECT_EQ(store::space_by_id(db(), team)->docs_seq, 151);
  // Each document's own key, cached and stored: every row opens under its
  // own name to the key its record sealed.
  std::size_t stored = 0;
  const auto rows = repo::load_local_keys(*repo);
  ASSERT_TRUE(rows);
  for (const crypto::OpenedKeyRow& row : *rows) {
    if (row.kind != "doc" || !dks.contains(row.ref)) continue;
    ++stored;
    EXPECT_EQ(row.ver, 1) << row.ref;
    EXPECT_TRUE(crypto::constant_time_equal(row.plaintext.bytes(), dks.at(row.ref).bytes())) << row.ref;
  }
  EXPECT_EQ(stored, dks.size());
  for (const auto& [doc, dk] : dks) {
    const auto cached = keys.doc_key(doc, 1);
    EXPECT_TRUE(cached && cached->dk() == dk) << doc;
  }
}

// Another device moved page P into a team space while this one, offline,
// edited P and made R under it. Whichever space's list comes first, P and
// its unsent changes end in the team space, R follows its parent there as
// a move of its own, and only a document with nothing unsent is purged.
TEST_F(DocApply, UnsentChangesFollowAMoveMadeElsewhereInEitherListOrder) {
  for (const bool personal_first : {true, false}) {
    SCOPED_TRACE(personal_first ? "personal list first" : "team list first");
    const std::string team = personal_first ? "team-1" : "team-2";
    ASSERT_TRUE(repo::upsert_space(*repo, store::SpaceSyncRow::make(team, "team", "editor", 0)));
    auto team_keys = *crypto::team::derive_space_keys(team, 0, crypto::random_secret<32>().bytes());
    keys.put_space(team_keys);
    const std::string p = "p-" + team, r = "r-" + team, gone = "gone-" + team;
    make_page(p, "P");
    ASSERT_TRUE(repo->edit(r, repo::EditOptions::creating(repo::CreateDoc{space, "page"}), [&](Editor& e) {
      e.begin_edit([&] {
        e.insert_text(EditTarget::title(), Utf16Offset(0), "R");
        e.push_op(Path{"m", "parent"}, json::Value(json::Object().set("t", "page").set("id", p)));
      });
    }));
    make_page(gone, "G");
    sql("DELETE FROM outbox WHERE doc_id = '" + gone + "'");
    const std::int64_t unsent = count("SELECT COUNT(*) FROM outbox WHERE doc_id = '" + p + "'");
    ASSERT_GT(unsent, 0);

    auto entry = [](const std::string& id, bool deleted, std::vector<proto::KeyRecord> k = {}) {
      proto::DocInfo d;
      d.id = id;
      d.kind = "page";
      d.key_version = 2;
      d.deleted = deleted;
      d.wrapped_keys = std::move(k);
      return d;
    };
    proto::DocsResponse personal_list, team_list;
    personal_list.latest_seq = 7;
    personal_list.docs = {entry(p, true), entry(gone, true)};
    team_list.latest_seq = 3;
    team_list.docs = {entry(p, false, {crypto::seal_doc_key(team_keys, p, 2, crypto::random_secret<32>().bytes())})};
    auto apply = [&](const std::string& where, const proto::DocsResponse& list) {
      auto done = apply_doc_list(*repo, keys, me, *store::space_by_id(db(), where), list);
      ASSERT_TRUE(done) << done.error().message;
    };
    if (personal_first) apply(space, personal_list);
    apply(team, team_list);
    if (!personal_first) apply(space, personal_list);
    ASSERT_TRUE(purge_gone_docs(*repo));

    ASSERT_TRUE(store::doc_meta(db(), p));
    EXPECT_EQ(store::doc_meta(db(), p)->space_id, team);
    EXPECT_EQ(count("SELECT COUNT(*) FROM outbox WHERE doc_id = '" + p + "' AND space_id = '" + team + "'"), unsent);
    EXPECT_EQ(store::doc_meta(db(), r)->space_id, team);
    EXPECT_EQ(repo->kv_get("moved:" + r), team);
    EXPECT_EQ(repo->kv_get("movedfrom:" + r), space);
    EXPECT_EQ(repo->page_index().parent_of(r), store::ParentRef::page(p));
    EXPECT_FALSE(store::doc_meta(db(), gone));
  }
}

// A document listed in the space it lives in here retries the changes the
// server refused while it was away; a deleted entry leaves a document alone
// while this device's own move of it is still to be sent.
TEST_F(DocApply, AListedDocumentRetriesMendedRefusalsAndAPendingMoveIsNotPurged) {
  const std::string team = "team-1";
  ASSERT_TRUE(repo::upsert_space(*repo, store::SpaceSyncRow::make(team, "team", "editor", 0)));
  make_page("back", "B");
  make_page("moving", "M");
  sql("DELETE FROM outbox WHERE doc_id = 'moving'");
  sql("UPDATE outbox SET rejected = 'doc_deleted: document is deleted' WHERE doc_id = 'back'");
  ASSERT_TRUE(repo->rehome_page("moving", team));
  auto entry = [](const std::string& id, bool deleted) {
    proto::DocInfo d;
    d.id = id;
    d.kind = "page";
    d.key_version = 1;
    d.deleted = deleted;
    return d;
  };
  proto::DocsResponse personal_list, team_list;
  personal_list.docs = {entry("back", false)};
  team_list.docs = {entry("moving", true)};
  ASSERT_TRUE(apply_doc_list(*repo, keys, me, *store::space_by_id(db(), space), personal_list));
  ASSERT_TRUE(apply_doc_list(*repo, keys, me, *store::space_by_id(db(), team), team_list));
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox WHERE doc_id = 'back' AND rejected IS NOT NULL"), 0);
  EXPECT_GT(count("SELECT COUNT(*) FROM outbox WHERE doc_id = 'back'"), 0);
  ASSERT_TRUE(store::doc_meta(db(), "moving"));
  EXPECT_EQ(store::doc_meta(db(), "moving")->space_id, team);
}

// A document a list shows deleted where it is held here stays until every
// list was read, its page open: it then moves to the space whose list holds
// it, stays where a later list holds it again (moved back), is purged when
// nothing holds it, and is kept while it holds changes not on the server
// or an attachment whose content is not uploaded yet (its content file
// stays with it).
TEST_F(DocApply, ADeletedDocumentIsPurgedOnlyOnceEveryListWasRead) {
  const std::string team = "team-1";
  ASSERT_TRUE(repo::upsert_space(*repo, store::SpaceSyncRow::make(team, "team", "editor", 0)));
  auto team_keys = *crypto::team::derive_space_keys(team, 0, crypto::random_secret<32>().bytes());
  keys.put_space(team_keys);
  auto entry = [&](const std::string& id, bool deleted, const crypto::SpaceKeys* sealed_for = nullptr) {
    proto::DocInfo d;
    d.id = id;
    d.kind = "page";
    d.key_version = 2;
    d.deleted = deleted;
    if (sealed_for) d.wrapped_keys = {crypto::seal_doc_key(*sealed_for, id, 2, crypto::random_secret<32>().bytes())};
    return d;
  };
  enum class Attachment { none, not_uploaded, uploaded };
  const struct {
    std::string doc;
    std::vector<std::pair<std::string, proto::DocInfo>> later;  // lists read after the personal space's
    bool unsent;
    std::optional<std::string> ends_in;  // none: purged
    Attachment attachment = Attachment::none;
  } cases[] = {
      {"moved", {{team, entry("moved", false, &team_keys)}}, false, team},
      {"back", {{space, entry("back", false)}}, false, space},
      {"gone", {}, false, std::nullopt},
      {"unsent", {}, true, space},
      {"attached", {}, false, space, Attachment::not_uploaded},
      {"uploaded", {}, false, std::nullopt, Attachment::uploaded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    make_page(c.doc, "T " + c.doc);
    std::optional<std::string> digest;
    if (c.attachment != Attachment::none) {
      std::istringstream content("contenido de " + c.doc);
      auto added = repo::add_attachment(*repo, c.doc, "a.bin", "application/octet-stream", content, std::nullopt,
                                        std::nullopt);
      ASSERT_TRUE(added) << added.error().message;
      digest = added->second.sha256;
      if (c.attachment == Attachment::uploaded) {
        ASSERT_TRUE(repo::update_attachment_props(*repo, c.doc, added->first, "blob-" + c.doc, "key", 1));
      }
    }
    if (!c.unsent) sql("DELETE FROM outbox WHERE doc_id = '" + c.doc + "'");
    ASSERT_TRUE(repo->open_page(c.doc));
    proto::DocsResponse deleted;
    deleted.docs = {entry(c.doc, true)};
    ASSERT_TRUE(apply_doc_list(*repo, keys, me, *store::space_by_id(db(), space), deleted));
    EXPECT_TRUE(repo->open_doc(c.doc));
    EXPECT_EQ(title_of(c.doc), "T " + c.doc);
    for (const auto& [where, d] : c.later) {
      proto::DocsResponse list;
      list.docs = {d};
      ASSERT_TRUE(apply_doc_list(*repo, keys, me, *store::space_by_id(db(), where), list));
    }
    ASSERT_TRUE(purge_gone_docs(*repo));
    const auto meta = store::doc_meta(db(), c.doc);
    EXPECT_EQ(meta ? std::optional(meta->space_id) : std::nullopt, c.ends_in);
    EXPECT_EQ(repo->open_doc(c.doc) != nullptr, c.ends_in.has_value());
    if (c.ends_in) {
      EXPECT_EQ(title_of(c.doc), "T " + c.doc);
    }
    if (digest) {
      EXPECT_EQ(repo::attachment_path(*repo, *digest).has_value(), c.ends_in.has_value());
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv WHERE key LIKE 'sync2.gone.%'"), 0);
  }
}

// The list's rows are read for the whole list at once: a document named
// twice in one list ends as if its entries came in two lists, one after the
// other.
TEST_F(DocApply, ADocumentNamedTwiceInOneListEndsAsInTwoLists) {
  const std::string team = "team-1";
  ASSERT_TRUE(repo::upsert_space(*repo, store::SpaceSyncRow::make(team, "team", "editor", 0)));
  std::vector<crypto::SpaceKeys> epochs;
  for (std::int64_t e : {0, 1}) {
    epochs.push_back(*crypto::team::derive_space_keys(team, e, crypto::random_secret<32>().bytes()));
    keys.put_space(epochs.back());
  }
  auto entry = [&](const std::string& id, std::int64_t newest) {
    proto::DocInfo d;
    d.id = id;
    d.kind = "page";
    d.key_version = newest;
    for (std::int64_t v = 1; v <= newest; ++v)
      d.wrapped_keys.push_back(crypto::seal_doc_key(epochs[static_cast<std::size_t>(v - 1)], id, v,
                                                    crypto::random_secret<32>().bytes()));
    return d;
  };
  auto apply = [&](std::vector<proto::DocInfo> docs) {
    proto::DocsResponse list;
    list.docs = std::move(docs);
    auto done = apply_doc_list(*repo, keys, me, *store::space_by_id(db(), team), list);
    ASSERT_TRUE(done) << done.error().message;
  };
  apply({entry("once-a", 1)});
  apply({entry("once-a", 2)});
  apply({entry("twice-a", 1), entry("twice-a", 2)});
  for (const char* kept : {"key_ver FROM doc WHERE id", "COUNT(*) FROM doc WHERE id", "COUNT(*) FROM key_store WHERE ref"}) {
    SCOPED_TRACE(kept);
    EXPECT_EQ(count(std::string("SELECT ") + kept + " = 'once-a'"), count(std::string("SELECT ") + kept + " = 'twice-a'"));
  }
  EXPECT_EQ(count("SELECT key_ver FROM doc WHERE id = 'twice-a'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM key_store WHERE ref = 'twice-a'"), 2);
  EXPECT_EQ(repo->kv_get("sync2.kvepochs.twice-a"), repo->kv_get("sync2.kvepochs.once-a"));
  EXPECT_EQ(repo->kv_get("sync2.kvepochs.twice-a"), R"({"space":"team-1","v":{"1":0,"2":1}})");
}

// A document's versions opened before one of its records that does not
// open are cached and read changes: they are stored too, whether a list or
// a re-read after a rotation opened them, so a restart still opens them.
TEST_F(DocApply, AKeyThatOpensIsStoredWhenALaterRecordOfItsDocumentDoesNot) {
  const std::string team = "team-1";
  const std::vector<crypto::SpaceKeys> epochs = team_space(team, 2);
  // Epoch 1 sealed under a key that is not the space's.
  const auto forged = *crypto::team::derive_space_keys(team, 1, crypto::random_secret<32>().bytes());
  for (const bool listed : {true, false}) {
    const std::string doc = listed ? "listed" : "reread";
    SCOPED_TRACE(doc);
    const auto dk = crypto::random_secret<32>();
    const std::vector<proto::KeyRecord> records = {
        crypto::seal_doc_key(epochs[0], doc, 1, dk.bytes()),
        crypto::seal_doc_key(forged, doc, 2, crypto::random_secret<32>().bytes())};
    if (listed) {
      proto::DocsResponse list;
      proto::DocInfo d;
      d.id = doc;
      d.kind = "page";
      d.key_version = 2;
      d.wrapped_keys = records;
      list.docs = {d};
      auto done = apply_doc_list(*repo, keys, me, *store::space_by_id(db(), team), list);
      ASSERT_TRUE(done) << done.error().message;
    } else {
      store::WorkspaceKeyStore table = repo::rows::key_table(*repo);
      EXPECT_FALSE(install_doc_keys(keys, table, team, doc, records, true));
    }
    ASSERT_TRUE(keys.doc_key(doc, 1));
    const auto loaded = stored_keys()->doc_key(doc, 1);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->dk(), crypto::derive_doc_keys(doc, 1, dk.bytes())->dk());
    EXPECT_FALSE(stored_keys()->doc_key(doc, 2));
  }
}

// Keys whose store fails are not kept only in memory: the list or re-read
// fails with its cursor and rows as they were, the cache forgets them (what
// it held before stays), and the next attempt opens and stores them.
TEST_F(DocApply, KeysWhoseStoreFailsAreStoredByTheNextAttempt) {
  const std::string team = "team-1";
  const std::vector<crypto::SpaceKeys> epochs = team_space(team);
  make_page("moves", "M");
  store::WorkspaceKeyStore table = repo::rows::key_table(*repo);
  // A version held and stored before the re-read, which brings it again
  // with the next one.
  const std::vector<proto::KeyRecord> rotated = {
      crypto::seal_doc_key(epochs[0], "rotated", 1, crypto::random_secret<32>().bytes()),
      crypto::seal_doc_key(epochs[0], "rotated", 2, crypto::random_secret<32>().bytes())};
  ASSERT_TRUE(install_doc_keys(keys, table, team, "rotated", {rotated[0]}, false));
  const auto held_before = keys.doc_key("rotated", 1)->dk();
  const auto listing = [&](const std::string& doc) {
    return [&, doc]() -> Result<void> {
      proto::DocsResponse list;
      list.latest_seq = 9;
      proto::DocInfo d;
      d.id = doc;
      d.kind = "page";
      d.key_version = 2;
      d.wrapped_keys = {crypto::seal_doc_key(epochs[0], doc, 2, crypto::random_secret<32>().bytes())};
      list.docs = {d};
      PW_TRY(apply_doc_list(*repo, keys, me, *store::space_by_id(db(), team), list));
      return {};
    };
  };
  const struct {
    std::string doc;
    std::function<Result<void>()> attempt;
    std::string lives_in;  // after the attempt that stores
  } cases[] = {
      {"fresh", listing("fresh"), team},
      {"moves", listing("moves"), team},
      {"rotated", [&]() { return install_doc_keys(keys, table, team, "rotated", rotated, true); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    const std::int64_t cursor = store::space_by_id(db(), team)->docs_seq;
    const std::optional<std::string> lived_in =
        store::doc_meta(db(), c.doc) ? std::optional(store::doc_meta(db(), c.doc)->space_id) : std::nullopt;
    sql("CREATE TEMP TRIGGER full_disk BEFORE INSERT ON key_store BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    EXPECT_FALSE(c.attempt());
    EXPECT_FALSE(keys.doc_key(c.doc, 2));
    EXPECT_EQ(store::space_by_id(db(), team)->docs_seq, cursor);
    EXPECT_EQ(store::doc_meta(db(), c.doc) ? std::optional(store::doc_meta(db(), c.doc)->space_id) : std::nullopt,
              lived_in);
    sql("DROP TRIGGER full_disk");

    auto again = c.attempt();
    ASSERT_TRUE(again) << again.error().message;
    ASSERT_TRUE(keys.doc_key(c.doc, 2));
    const auto loaded = stored_keys()->doc_key(c.doc, 2);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->dk(), keys.doc_key(c.doc, 2)->dk());
    if (!c.lives_in.empty()) {
      ASSERT_TRUE(store::doc_meta(db(), c.doc));
      EXPECT_EQ(store::doc_meta(db(), c.doc)->space_id, c.lives_in);
      EXPECT_EQ(store::space_by_id(db(), team)->docs_seq, 9);
    }
  }
  EXPECT_EQ(keys.doc_key("rotated", 1)->dk(), held_before);
}

}  // namespace doc_apply_test
}  // namespace plumwick::sync
