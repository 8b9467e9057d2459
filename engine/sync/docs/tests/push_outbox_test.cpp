// The outbox push against the sync test server: what it sends opens and
// verifies on the way back, rows leave only once acknowledged, refusals
// are marked, and a lost answer or dropped connection loses nothing and
// stores nothing twice.
#include <set>

#include "engine/sync/docs/outbox_seal.h"
#include "engine/sync/docs/tests/docs_fixture.h"

namespace plumwick::sync::docs::testing {
namespace push_outbox_test {

class PushOutbox : public DocsTest {
 protected:
  OutboxCounts push(const std::set<std::string>& held_back = {}) {
    auto n = rt.run(push_outbox_rows(a, held_back));
    EXPECT_TRUE(n) << n.error().message();
    return n.value_or(OutboxCounts{});
  }
  // The server's answer to the next push of `rows`, scripted.
  void answer_with(const std::vector<store::PendingRow>& rows, const std::string& status, const std::string& extra) {
    std::string results;
    for (const store::PendingRow& r : rows)
      results += std::string(results.empty() ? "" : ",") + R"({"doc":")" + r.doc_id + R"(","actor":")" +
                 r.actor.to_string() + R"(","ctr":)" + std::to_string(r.ctr) + R"(,"status":")" + status + "\"" +
                 extra + "}";
    const std::string body = R"({"results":[)" + results + R"(],"latestSeq":9})";
    json::Object f{{"route", "POST /v2/spaces/{space}/changes"}, {"kind", "status"}, {"status", 200},
                   {"body", body}, {"times", 1}};
    server.fault(json::to_text(json::Value(std::move(f))));
  }
};

TEST_F(PushOutbox, PushedChangesOpenAndVerifyFromTheServer) {
  const std::string page = new_page("Plan");
  set_title(page, "Plan for May");
  const std::vector<store::PendingRow> all = outbox();
  std::vector<store::PendingRow> before;
  for (const store::PendingRow& r : all)
    if (r.doc_id == page) before.push_back(r);
  ASSERT_GE(before.size(), 2u);

  // Not registered yet: the rows wait for the push of new documents.
  EXPECT_EQ(push().pushed, 0);
  EXPECT_EQ(outbox().size(), all.size());

  register_docs();
  EXPECT_EQ(with_repo([&](repo::Repo& r) { return repo::sync_doc(r, page)->key_ver; }), 1);
  const OutboxCounts counts = push();
  EXPECT_EQ(counts.pushed, static_cast<std::int64_t>(all.size()));
  EXPECT_TRUE(outbox().empty());
  EXPECT_EQ(count("SELECT since_snap FROM doc WHERE id = '" + page + "'"), static_cast<std::int64_t>(before.size()));

  std::set<std::pair<std::string, std::int64_t>> sent, stored;
  for (const store::PendingRow& r : all) sent.insert({r.doc_id, r.ctr});
  auto listed = rt.run(transport::get_changes(*a.transport, a.token(), space, 0, 500));
  ASSERT_TRUE(listed);
  const std::vector<Change> opened = server_changes();
  ASSERT_EQ(opened.size(), listed->changes.size());
  for (std::size_t i = 0; i < opened.size(); ++i) {
    EXPECT_EQ(opened[i].actor, all.front().actor);
    stored.insert({listed->changes[i].doc, opened[i].ctr});
  }
  EXPECT_EQ(stored, sent);
  // The key the server lists for the document opens to the one used.
  auto docs = rt.run(transport::list_docs(*a.transport, a.token(), space, 0));
  ASSERT_TRUE(docs);
  auto keys = a.keys->newest_space(space);
  bool listed_page = false;
  for (const proto::DocInfo& d : docs->docs) {
    if (d.id != page) continue;
    listed_page = true;
    EXPECT_EQ(d.key_version, 1);
    auto dk = crypto::open_doc_key(*keys, page, d.wrapped_keys.at(0));
    ASSERT_TRUE(dk);
    EXPECT_TRUE(*dk == a.keys->doc_key(page, 1)->dk());
  }
  EXPECT_TRUE(listed_page);
}

TEST_F(PushOutbox, ARowThatIsNoChangeIsNeverSentAndHoldsNothingBack) {
  const std::string page = new_page("Plan");
  set_title(page, "Plan for May");
  register_docs();
  const std::vector<store::PendingRow> rows = outbox();
  ASSERT_GE(rows.size(), 2u);
  const std::int64_t broken = rows.front().outbox_id;
  with_repo([&](repo::Repo& r) {
    return r.db().run("UPDATE outbox SET data = CAST('{\"f\":1}' AS BLOB) WHERE id = ?1", broken).has_value();
  });
  EXPECT_EQ(push().pushed, static_cast<std::int64_t>(rows.size()) - 1);
  ASSERT_EQ(outbox().size(), 1u);
  EXPECT_EQ(outbox().front().outbox_id, broken);
  bool named = false;
  for (const std::string& line : log) named |= line.starts_with("outbox " + std::to_string(broken) + " ilegible: ");
  EXPECT_TRUE(named);
  EXPECT_EQ(server_changes().size(), rows.size() - 1);
}

TEST_F(PushOutbox, HeldBackDocumentsStayInTheOutbox) {
  const std::string moving = new_page("Moving");
  const std::string staying = new_page("Staying");
  register_docs();
  EXPECT_GT(push({moving}).pushed, 0);
  for (const store::PendingRow& r : outbox()) EXPECT_EQ(r.doc_id, moving);
  EXPECT_FALSE(outbox().empty());
  (void)staying;
}

// Rows of a held-back document fill a whole read of the outbox: the rows
// behind them still go with the same push.
TEST_F(PushOutbox, RowsBehindAFullReadOfHeldBackRowsStillGo) {
  const std::string moving = new_page("Moving");
  with_repo([&](repo::Repo& r) {
    return r.db()
        .run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
             "INSERT INTO outbox(space_id, doc_id, ctr, n, kv, data, sig, created_at, actor, deflated) "
             "SELECT space_id, doc_id, ctr + i, n, 0, data, X'', created_at, actor, deflated FROM n, "
             "(SELECT * FROM outbox WHERE doc_id = ?2 ORDER BY id LIMIT 1)",
             kOutboxBatch, moving)
        .has_value();
  });
  const std::string staying = new_page("Staying");
  set_title(staying, "Staying on");
  register_docs();
  const std::string rows = "SELECT COUNT(*) FROM outbox WHERE doc_id ";
  ASSERT_GT(count(rows + "= '" + staying + "'"), 0);
  const std::int64_t others = count(rows + "<> '" + moving + "'");
  EXPECT_EQ(push({moving}).pushed, others);
  EXPECT_EQ(count(rows + "<> '" + moving + "'"), 0);
  EXPECT_GT(count(rows + "= '" + moving + "'"), kOutboxBatch);
}

TEST_F(PushOutbox, EachOutcomeOfTheServer) {
  struct Case {
    std::string status, extra;
    bool leaves;                  // the row leaves the outbox
    std::optional<std::string> mark;  // the stored refusal
  } cases[] = {
      {"ok", R"(,"seq":4)", true, std::nullopt},
      {"duplicate", "", true, std::nullopt},
      {"rejected", R"(,"code":"too_large","message":"change too large")", false, "too_large: change too large"},
      {"rejected", R"(,"message":"  ")", false, "bad_request"},
      {"rejected", R"(,"code":"key_epoch_stale")", false, std::nullopt},
      {"deferred", "", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status + c.extra);
    const std::string page = new_page("P " + c.status);
    register_docs();
    std::vector<store::PendingRow> rows;
    for (store::PendingRow& r : outbox())
      if (r.doc_id == page) rows.push_back(std::move(r));
    ASSERT_FALSE(rows.empty());
    answer_with(rows, c.status, c.extra);
    push();
    const std::string where = " FROM outbox WHERE doc_id = '" + page + "'";
    EXPECT_EQ(count("SELECT COUNT(*)" + where), c.leaves ? 0 : static_cast<std::int64_t>(rows.size()));
    if (c.mark) {
      EXPECT_EQ(text("SELECT rejected" + where + " LIMIT 1"), *c.mark);
      EXPECT_TRUE(with_repo([&](repo::Repo& r) { return store::rejected_docs(r.db()); }).contains(page));
      EXPECT_FALSE(log.empty());
    }
    // Whatever stayed unmarked goes with the next push.
    push();
    EXPECT_EQ(count("SELECT COUNT(*)" + where + " AND rejected IS NULL"), 0);
  }
}

TEST_F(PushOutbox, ALostAnswerLosesNothingAndStoresNothingTwice) {
  const std::string page = new_page("Notes");
  set_title(page, "Notes, later");
  register_docs();
  const std::size_t rows = outbox().size();
  // The server stores the changes and every answer is lost, retries too.
  server.fault(R"({"route":"POST /v2/spaces/{space}/changes","kind":"drop_after","times":-1})");
  auto failed = rt.run(push_outbox_rows(a, {}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "offline");
  EXPECT_EQ(outbox().size(), rows);  // nothing acknowledged, nothing deleted

  // Sent again after a restart of the pass: the kept records are the same
  // changes, so the server answers duplicates and stores no second copy.
  server.clear_faults();
  EXPECT_EQ(push().pushed, static_cast<std::int64_t>(rows));
  EXPECT_TRUE(outbox().empty());
  EXPECT_EQ(server_changes().size(), rows);
}

TEST_F(PushOutbox, ADroppedConnectionMidPushKeepsTheAcknowledgedPart) {
  // Two requests: the first space's batch is acknowledged, the second's
  // connection drops before the server reads it.
  for (int i = 0; i < 3; ++i) new_page("Page " + std::to_string(i));
  register_docs();
  const std::size_t rows = outbox().size();
  const std::string other = "s-other";
  with_repo([&](repo::Repo& r) {
    const store::PendingRow last = store::pending_outbox(r.db(), -1).rows.back();
    return r.db().run("UPDATE outbox SET space_id = ?1 WHERE doc_id = ?2", other, last.doc_id).has_value();
  });
  // The first request is answered, every later one dropped.
  server.fault(R"({"route":"POST /v2/spaces/{space}/changes","kind":"delay","delayMs":0,"times":1})");
  server.fault(R"({"route":"POST /v2/spaces/{space}/changes","kind":"drop","times":-1})");
  auto failed = rt.run(push_outbox_rows(a, {}));
  ASSERT_FALSE(failed);
  const std::vector<store::PendingRow> left = outbox();
  ASSERT_FALSE(left.empty());
  EXPECT_LT(left.size(), rows);
  for (const store::PendingRow& r : left) EXPECT_EQ(r.space_id, other);
  EXPECT_EQ(server_changes().size(), rows - left.size());
}

TEST_F(PushOutbox, ARowGoesOutAsTheRecordItWasFirstSealedAs) {
  const std::string page = new_page("Once");
  register_docs();
  auto rows = [&] {
    for (store::PendingRow& r : outbox())
      if (r.doc_id == page) return r;
    return store::PendingRow{};
  };
  auto first = seal_for_push(*store, *a.identity, a.doc_key_lookup(), rows(), 1);
  ASSERT_TRUE(first) << first.error().message;
  auto again = seal_for_push(*store, *a.identity, a.doc_key_lookup(), rows(), 1);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  // A fresh seal of the same row differs (new nonce): only the kept one
  // is the change the server may already hold.
  auto fresh = seal_outbox_change(*a.identity, a.doc_key_lookup(), rows(), 1);
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->data, first->data);
  // A stale key version drops the kept record.
  const std::int64_t id = rows().outbox_id;
  ASSERT_TRUE(store->with_repo([&](repo::Repo& r) { return store::forget_sealed(r.db(), id); }));
  EXPECT_TRUE(rows().sealed.empty());
}

TEST(MatchResults, PositionFirstThenTheWholeBatch) {
  auto change = [](std::int64_t id, std::string doc, std::int64_t ctr) {
    OutgoingChange c;
    c.outbox_id = id;
    c.space_id = "s";
    c.dto.doc = std::move(doc);
    c.dto.actor = "00000000000000aa";
    c.dto.ctr = ctr;
    return c;
  };
  const std::vector<OutgoingChange> batch{change(1, "d", 1), change(2, "d", 2), change(3, "e", 1)};
  auto result = [](std::string doc, std::int64_t ctr, std::string status, std::optional<std::int64_t> seq = {},
                   std::optional<std::string> code = {}) {
    return proto::PushChangeResult{std::move(doc), "00000000000000aa", ctr, std::move(status), seq, std::move(code), {}};
  };
  // Out of order, one for no change, one for another actor, one repeated.
  std::vector<proto::PushChangeResult> results{result("e", 1, "ok", 7), result("d", 1, "duplicate"),
                                               result("x", 1, "ok", 8), result("d", 1, "ok", 9),
                                               result("d", 2, "rejected", {}, "key_epoch_stale")};
  results.push_back(result("d", 2, "ok", 10));
  results.back().actor = "00000000000000bb";
  const PushOutcome out = match_results(batch, results);
  EXPECT_EQ(out.acks, (std::vector<store::OutboxAck>{{3, 7}, {1, 0}}));
  EXPECT_EQ(out.stale, std::vector<std::int64_t>{2});
  EXPECT_EQ(out.stale_spaces, std::set<std::string>{"s"});
  EXPECT_TRUE(out.rejected.empty());
}

}  // namespace push_outbox_test
}  // namespace plumwick::sync::docs::testing
