// New documents, snapshots, deletions and the server history against the
// sync test server.
#include "crdt/doc/snapshot.h"
#include "engine/store/kv.h"
#include "engine/sync/docs/tests/docs_fixture.h"

namespace plumwick::sync::docs::testing {
namespace push_steps_test {

// Runs the push's other steps one at a time, apart from the outbox push, and checks both sides
// after each. A test puts the local tables into the state that triggers a step, often by direct
// SQL, scripts a server fault where it needs one, and runs the step. It then compares the returned
// count, the local rows and the server's request log. That log and the faults last until they are
// cleared or used up, so clear_log must come just before the requests a test wants to count.
class PushSteps : public DocsTest {
 protected:
  // Changes the local row only. The server is not told, so what a lower role prevents in these
  // tests is decided on this side.
  void set_role(const std::string& role) {
    with_repo([&](repo::Repo& r) { return r.db().run("UPDATE space SET role = ?1 WHERE id = ?2", role, space).has_value(); });
  }
  // Plain substring match in the order of the log, so "/docs" also finds requests for paths below
  // it.
  std::vector<std::string> requests_matching(const std::string& what) {
    std::vector<std::string> out;
    for (const std::string& q : server.requests())
      if (q.find(what) != std::string::npos) out.push_back(q);
    return out;
  }
};

TEST_F(PushSteps, NewDocumentsNeedACommenterAndAKeptKey) {
  const std::string page = new_page("One");
  server.clear_log();
  for (const char* role : {"reader", "guest"}) {
    set_role(role);
    // register_docs asserts success, so a role that is too low must give a quiet no-op rather than
    // an error.
    register_docs();
  }
  EXPECT_TRUE(requests_matching("/docs").empty());
  set_role("owner");

  // The answer is lost after the server registered the document: the key
  // stored before the request is the one the next attempt sends again.
  server.fault(R"({"route":"POST /v2/spaces/{space}/docs","kind":"drop_after","times":-1})");
  EXPECT_FALSE(rt.run(register_new_docs(a, space_row())));
  const crypto::Key32 first = a.keys->doc_key(page, 1)->dk();
  server.clear_faults();
  register_docs();
  EXPECT_EQ(with_repo([&](repo::Repo& r) { return repo::sync_doc(r, page)->key_ver; }), 1);
  // Had the retry made a new key, the server would hold the first one while this device sealed
  // with another.
  EXPECT_TRUE(a.keys->doc_key(page, 1)->dk() == first);
  // Keys loaded afresh read it back from the key store.
  auto reloaded = AccountKeys::open(acct);
  ASSERT_TRUE(reloaded);
  EXPECT_TRUE((*reloaded)->cache().doc_key(page, 1)->dk() == first);
}

TEST_F(PushSteps, TheServersKeyWinsForADocumentItAlreadyHolds) {
  const std::string page = new_page("Shared");
  // Another device registered the same document with a key of its own.
  const crypto::Key32 theirs = crypto::random_secret<32>();
  // Sealed under the space key both devices share, which is what lets this account open a document
  // key it did not make.
  proto::CreateDocsRequest body{{{page, "page", crypto::seal_doc_key(*a.keys->newest_space(space), page, 1, theirs.bytes())}}};
  ASSERT_TRUE(rt.run(transport::create_docs(*a.transport, a.token(), space, body)));
  register_docs();
  EXPECT_TRUE(a.keys->doc_key(page, 1)->dk() == theirs);
  EXPECT_EQ(with_repo([&](repo::Repo& r) { return repo::sync_doc(r, page)->key_ver; }), 1);
}

TEST_F(PushSteps, SnapshotsAndCheckpointsOfWritableSpaces) {
  const std::string page = new_page("Long");
  set_title(page, "Long page");
  register_docs();
  ASSERT_TRUE(rt.run(push_outbox_rows(a, {})));
  with_repo([&](repo::Repo& r) {
    // Sets up both kinds of upload for one page: enough changes since the last snapshot for a
    // compact one, and a request plus a local row for a checkpoint. applied_seq 5 is the position
    // both snapshots will cover, and the unusual time lets the later query find exactly this
    // checkpoint row.
    return r.db().run("UPDATE doc SET since_snap = ?1, applied_seq = 5 WHERE id = ?2", kCompactAfter, page).has_value() &&
           store::kv_set(r.db(), "cpreq:" + page, "1").has_value() &&
           r.db().run("INSERT INTO checkpoint(doc_id, kind, at) VALUES (?1, 'local', 9000000000000)", page).has_value();
  });

  set_role("reader");
  // The fallback of -1 keeps a failed step from passing as one that had nothing to upload.
  EXPECT_EQ(rt.run(upload_snapshots(a)).value_or(-1), 0);
  set_role("editor");

  // A dropped upload is not sent again by the transport; the request stays.
  server.clear_log();
  server.fault(R"({"route":"PUT /v2/spaces/{space}/docs/{doc}/snapshots","kind":"drop","times":1})");
  EXPECT_FALSE(rt.run(upload_snapshots(a)));
  EXPECT_EQ(requests_matching("/snapshots").size(), 1u);
  EXPECT_EQ(text("SELECT value FROM kv WHERE key = 'cpreq:" + page + "'"), "1");

  // One compact snapshot and one checkpoint, both of the same page.
  EXPECT_EQ(rt.run(upload_snapshots(a)).value_or(-1), 2);
  // Success resets what triggered the uploads: snap_seq takes over applied_seq, the change counter
  // returns to 0, the request row goes, and the local checkpoint learns the position it covers.
  EXPECT_EQ(count("SELECT snap_seq FROM doc WHERE id = '" + page + "'"), 5);
  EXPECT_EQ(count("SELECT since_snap FROM doc WHERE id = '" + page + "'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM kv WHERE key = 'cpreq:" + page + "'"), 0);
  EXPECT_EQ(count("SELECT covers_seq FROM checkpoint WHERE doc_id = '" + page + "' AND at = 9000000000000"), 5);

  auto listed = rt.run(transport::doc_snapshots(*a.transport, a.token(), space, page, {}));
  ASSERT_TRUE(listed);
  std::set<std::string> kinds;
  for (const crypto::SnapshotDto& s : listed->snapshots) {
    kinds.insert(s.kind);
    auto state = crypto::check_snapshot_as<Snapshot>(
        a.signer, a.doc_key_lookup(), s, *a.cert(s.device), [](std::string_view t) { return Snapshot::from_text(t); },
        [](const Snapshot& x) -> const std::string& { return x.doc; });
    ASSERT_TRUE(state) << state.error().display();
    EXPECT_EQ(s.covers_seq, 5);
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"compact", "checkpoint"}));
  // Nothing asks for another upload now.
  EXPECT_EQ(rt.run(upload_snapshots(a)).value_or(-1), 0);

  // The history lists the checkpoint, with the signer's user.
  auto history = rt.run(server_history(a, page));
  ASSERT_TRUE(history) << history.error().message();
  // The server holds two snapshots of the page, but the compact one is not a version for the user
  // and is left out.
  ASSERT_EQ(history->size(), 1u) << ::testing::PrintToString(log);
  EXPECT_EQ((*history)[0].kind, "checkpoint");
  EXPECT_EQ((*history)[0].covers_seq, 5);
  EXPECT_EQ((*history)[0].user, a.user_id);
  EXPECT_EQ((*history)[0].device, a.identity->cert.d);
  EXPECT_TRUE((*history)[0].at.has_value());

  // A newer version whose sealed bytes were changed does not verify and is
  // left out.
  crypto::SnapshotDto forged;
  for (const crypto::SnapshotDto& s : listed->snapshots)
    if (s.kind == "checkpoint") forged = s;
  // Picks whichever of the two letters is not there already, so the data is sure to differ.
  forged.data[8] = forged.data[8] == 'A' ? 'B' : 'A';
  // The listed copy carries an id and a time; without them it goes up as a new snapshot. The
  // server accepts it, so only the check on reading can catch the change.
  forged.id.reset();
  forged.at.reset();
  ASSERT_TRUE(rt.run(transport::put_snapshot(*a.transport, a.token(), space, page, forged)));
  log.clear();
  history = rt.run(server_history(a, page));
  ASSERT_TRUE(history) << history.error().message();
  // Empty rather than one entry: with the altered checkpoint uploaded at the same position, the
  // valid one listed before is not returned either.
  EXPECT_TRUE(history->empty());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("does not verify"), std::string::npos) << log[0];
  // The fallback holds one element, so an error would give size 1 and fail instead of looking like
  // an empty history.
  EXPECT_EQ(rt.run(server_history(a, "never-pushed")).value_or(std::vector<HistoryVersion>{{}}).size(), 0u);
}

TEST_F(PushSteps, DeletedDocumentsLeaveTheServerThenTheWorkspace) {
  const std::string pushed = new_page("Pushed");
  register_docs();
  const std::string local_only = new_page("Local only");
  const std::string gone_there = new_page("Gone there");
  register_docs();
  // The server no longer knows one of them.
  with_repo([&](repo::Repo& r) {
    // All three pages were registered above. Setting key_ver to 0 makes this one look as if it
    // never reached the server, so its removal should send no request.
    return r.db().run("UPDATE doc SET deleted = 1 WHERE id IN (?1, ?2)", pushed, local_only).has_value() &&
           r.db().run("UPDATE doc SET key_ver = 0 WHERE id = ?1", local_only).has_value();
  });
  server.clear_log();

  // Any other error ends the step and keeps the row for the next pass.
  server.fault(R"({"route":"DELETE /v2/spaces/{space}/docs/{doc}","kind":"status","status":500,"body":"{\"code\":\"boom\",\"message\":\"x\"}","times":-1})");
  EXPECT_FALSE(rt.run(remove_deleted_docs(a)));
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc WHERE id = '" + pushed + "'"), 1);
  server.clear_faults();

  server.clear_log();
  // Two rows go, but only one through the server: the page with key_ver 0 is just dropped locally.
  EXPECT_EQ(rt.run(remove_deleted_docs(a)).value_or(-1), 2);
  EXPECT_EQ(requests_matching("DELETE"), std::vector<std::string>{"DELETE /v2/spaces/" + space + "/docs/" + pushed});
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc WHERE id IN ('" + pushed + "', '" + local_only + "')"), 0);
  auto docs = rt.run(transport::list_docs(*a.transport, a.token(), space, 0));
  ASSERT_TRUE(docs);
  // The server goes on listing a deleted document with its flag set. The page with key_ver 0 stays
  // undeleted there, which confirms that no request went out for it.
  for (const proto::DocInfo& d : docs->docs) EXPECT_EQ(d.deleted, d.id == pushed) << d.id;

  // "not_found" from the server counts as done; a guest space asks nothing.
  with_repo([&](repo::Repo& r) { return r.db().run("UPDATE doc SET deleted = 1 WHERE id = ?1", gone_there).has_value(); });
  server.fault(R"({"route":"DELETE /v2/spaces/{space}/docs/{doc}","kind":"status","status":404,"body":"{\"code\":\"doc_not_found\",\"message\":\"x\"}","times":1})");
  EXPECT_EQ(rt.run(remove_deleted_docs(a)).value_or(-1), 1);
  const std::string guest_doc = new_page("Guest");
  with_repo([&](repo::Repo& r) {
    // A key_ver above 0 makes the page look registered, so the absence of a DELETE below is due to
    // the guest role alone. The local row is still removed and counted.
    return r.db().run("UPDATE doc SET deleted = 1, key_ver = 3 WHERE id = ?1", guest_doc).has_value();
  });
  set_role("guest");
  server.clear_log();
  EXPECT_EQ(rt.run(remove_deleted_docs(a)).value_or(-1), 1);
  EXPECT_TRUE(requests_matching("DELETE").empty());
}

}  // namespace push_steps_test
}  // namespace plumwick::sync::docs::testing
