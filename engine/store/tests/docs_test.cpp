#include "engine/store/docs.h"

#include <algorithm>
#include <functional>
#include <tuple>

#include "engine/crypto/compress.h"
#include "engine/store/outbox.h"
#include "engine/store/packed.h"
#include "engine/store/page_rows.h"
#include "engine/store/tests/fixture.h"

namespace plumwick::store {
namespace docs_test {

// A few hundred words of no pattern deflate can find by itself.
std::string words(int n) {
  std::string out;
  std::uint32_t x = 7;
  for (int i = 0; i < n; ++i) {
    for (int len = 3 + static_cast<int>(x % 6); len > 0; --len) {
      x = x * 1103515245u + 12345u;
      out.push_back(static_cast<char>('a' + (x >> 16) % 26));
    }
    out.push_back(' ');
  }
  return out;
}

// A change long enough to serve its document as a dictionary.
std::string long_change() {
  return R"({"f":1,"ops":[{"o":"ins","s":["b","t"],"x":")" + words(400) + R"("}]})";
}

// A page's snippet, with or without a long change of its page queued.
struct SnippetCase {
  const char* name;
  std::string snippet;
  bool queued;
};

std::string text_of(const crypto::CryptoResult<Bytes>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(does not inflate)");
}

class DocStateTest : public testing::StoreTest {
 protected:
  std::int64_t queue(const std::string& doc, std::int64_t ctr, const std::string& data) {
    auto r = append_outbox(db(), OutboxRow{"s", doc, ctr, 1, as_blob(data), 0, "00000000000000aa"});
    EXPECT_TRUE(r) << r.error().message;
    return db().last_insert_rowid();
  }
  void write(const std::string& doc, const std::string& state) {
    auto r = write_doc_state(db(), doc, DocStateWrite{state, "{}", 1, 2});
    ASSERT_TRUE(r) << r.error().message;
  }
  // The state as the repository reads it, and as a stored version copies it.
  std::string read(const std::string& doc) {
    auto stored = stored_doc(db(), doc);
    if (!stored || !stored->state) return "(none)";
    return text_of(crypto::inflate_limited(*stored->state, crypto::kStateInflateCap, stored->base));
  }
  std::string read_alone(const std::string& doc) {
    auto alone = doc_state(db(), doc);
    if (!alone) return "(none)";
    return text_of(crypto::inflate_limited(*alone, crypto::kStateInflateCap));
  }
  std::optional<std::int64_t> base_of(const std::string& doc) {
    return query_int(db(), "SELECT state_base FROM doc WHERE id = ?1 AND state_base IS NOT NULL", doc);
  }
  std::optional<std::int64_t> snippet_base_of(const std::string& doc) {
    return query_int(db(), "SELECT snippet_base FROM page WHERE id = ?1 AND snippet_base IS NOT NULL", doc);
  }
};

// While a document's long first change is queued, its state and its page's
// snippet are deflated against it, the state in a fraction of its own
// deflated size; whichever way the change's row goes (accepted by the server,
// or the document's queue dropped), they are deflated by themselves first and
// read back whole. Rows other than the dictionary leave them as they are, and
// a short change is no dictionary. A delete that skips the release fails.
TEST_F(DocStateTest, StateAndSnippetKeptAgainstTheQueuedChangeReadBackOnceItIsGone) {
  const std::string body = words(400);
  const std::string change = R"({"f":1,"ops":[{"o":"ins","s":["b","t"],"x":")" + body + R"("}]})";
  const std::string state = R"({"f":1,"doc":"d","seq":{"[\"b\",\"t\"]":[["00000000000000aa",1,")" + body + R"("]]}})";
  const std::string edited = state + " ";
  const std::string snippet = body.substr(0, 1500);
  struct Case {
    const char* name;
    std::function<Result<void>(std::int64_t first, std::int64_t second)> drop;
  };
  const Case cases[] = {
      {"accepted", [&](std::int64_t first, std::int64_t second) -> Result<void> {
         PW_TRY(ack_outbox(db(), {{second, 5}}));
         EXPECT_TRUE(base_of("accepted") && snippet_base_of("accepted")) << "the row they were not deflated against";
         return ack_outbox(db(), {{first, 4}});
       }},
      // Both rows accepted by one answer, the dictionary row last.
      {"together", [&](std::int64_t first, std::int64_t second) { return ack_outbox(db(), {{second, 5}, {first, 4}}); }},
      {"dropped", [&](std::int64_t, std::int64_t) { return delete_outbox_of(db(), "dropped"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(insert_doc(db(), c.name, "s", "page"));
    write(c.name, state);
    EXPECT_FALSE(base_of(c.name)) << "nothing queued yet";
    const std::int64_t alone_size = count("SELECT length(state) FROM doc WHERE id = '" + std::string(c.name) + "'");

    const std::int64_t first = queue(c.name, 1, change);
    const std::int64_t second = queue(c.name, 2, R"({"f":1,"ops":[]})");
    write(c.name, state);
    const PageRow row = write_page(c.name, snippet);
    EXPECT_EQ(base_of(c.name), first);
    EXPECT_EQ(snippet_base_of(c.name), first);
    EXPECT_EQ(page_snippet(db(), row), snippet);
    EXPECT_LT(count("SELECT length(state) FROM doc WHERE id = '" + std::string(c.name) + "'") * 3, alone_size);
    EXPECT_EQ(read(c.name), state);
    EXPECT_EQ(read_alone(c.name), state);

    EXPECT_FALSE(db().run("DELETE FROM outbox WHERE id = " + std::to_string(first)))
        << "a delete that does not release the texts first";
    EXPECT_EQ(read(c.name), state);

    ASSERT_TRUE(c.drop(first, second));
    EXPECT_EQ(count("SELECT COUNT(*) FROM outbox WHERE id = " + std::to_string(first)), 0);
    EXPECT_FALSE(base_of(c.name));
    EXPECT_FALSE(snippet_base_of(c.name));
    EXPECT_EQ(read(c.name), state);
    EXPECT_EQ(read_alone(c.name), state);
    EXPECT_EQ(page_snippet(db(), row), snippet);

    // Saved again with only a short change queued: deflated by itself.
    queue(c.name, 3, R"({"f":1,"ops":[]})");
    write(c.name, edited);
    EXPECT_FALSE(base_of(c.name));
    EXPECT_EQ(read(c.name), edited);
  }
}

// One read gives the row's header as `doc_meta` reads it and its state as
// `stored_doc` does, a state deflated against a queued change included;
// without the state, its deleted flag alone.
TEST_F(DocStateTest, ARowAndItsStateReadInOne) {
  const std::string state = R"({"f":1,"doc":"d","seq":{"[\"b\",\"t\"]":[["00000000000000aa",1,")" + words(400) + R"("]]}})";
  ASSERT_TRUE(insert_doc_at(db(), "based", "s", "page", 3));
  queue("based", 1, long_change());
  write("based", state);
  ASSERT_TRUE(raise_applied_seq(db(), "based", 9));
  ASSERT_TRUE(insert_doc(db(), "bare", "t", "db"));
  ASSERT_TRUE(insert_doc(db(), "gone", "s", "page"));
  write("gone", state);
  ASSERT_TRUE(tombstone_doc(db(), "gone"));
  ASSERT_TRUE(base_of("based")) << "the state is deflated against the change";

  for (const char* doc : {"based", "bare", "gone", "missing"})
    for (const bool with_state : {true, false}) {
      SCOPED_TRACE(std::string(doc) + (with_state ? " with its state" : " alone"));
      const std::optional<DocWithState> row = doc_with_state(db(), doc, with_state);
      const std::optional<DocMeta> meta = doc_meta(db(), doc);
      const std::optional<StoredDoc> stored = stored_doc(db(), doc);
      ASSERT_EQ(row.has_value(), meta.has_value());
      if (!row) continue;
      EXPECT_EQ(std::tie(row->meta.space_id, row->meta.kind, row->meta.key_ver, row->meta.deleted, row->meta.applied_seq),
                std::tie(meta->space_id, meta->kind, meta->key_ver, meta->deleted, meta->applied_seq));
      EXPECT_EQ(row->stored.deleted, stored->deleted);
      if (!with_state) {
        EXPECT_FALSE(row->stored.state);
        continue;
      }
      EXPECT_EQ(row->stored.state, stored->state);
      EXPECT_EQ(row->stored.based, stored->based);
      EXPECT_EQ(row->stored.base, stored->base);
      if (row->stored.state) {
        EXPECT_EQ(text_of(crypto::inflate_limited(*row->stored.state, crypto::kStateInflateCap, row->stored.base)), state);
      }
    }

  // Read together, each row is the one read alone, its state only where
  // asked for.
  const std::vector<std::string_view> all{"based", "bare", "gone", "missing", "based"};
  for (const std::vector<std::string_view>& with : {std::vector<std::string_view>{"based", "gone"},
                                                    std::vector<std::string_view>{"bare", "missing"}}) {
    auto rows = docs_with_state(db(), all, with);
    ASSERT_TRUE(rows) << rows.error().message;
    EXPECT_EQ(rows->size(), 3u);
    for (std::string_view doc : all) {
      const bool with_state = std::find(with.begin(), with.end(), doc) != with.end();
      SCOPED_TRACE(std::string(doc) + (with_state ? " read together with its state" : " read together alone"));
      const std::optional<DocWithState> alone = doc_with_state(db(), doc, with_state);
      const auto together = rows->find(doc);
      ASSERT_EQ(together != rows->end(), alone.has_value());
      if (!alone) continue;
      const DocWithState& row = together->second;
      EXPECT_EQ(std::tie(row.meta.space_id, row.meta.kind, row.meta.key_ver, row.meta.deleted, row.meta.applied_seq),
                std::tie(alone->meta.space_id, alone->meta.kind, alone->meta.key_ver, alone->meta.deleted,
                         alone->meta.applied_seq));
      EXPECT_EQ(std::tie(row.stored.state, row.stored.deleted, row.stored.based, row.stored.base),
                std::tie(alone->stored.state, alone->stored.deleted, alone->stored.based, alone->stored.base));
    }
  }
}

// A snippet's rest deflated ahead by itself is stored as the row writer
// would store it without it; where a long queued change serves, the rest is
// deflated against that change instead and the ready bytes are not used.
TEST_F(DocStateTest, ASnippetRestDeflatedAheadIsStoredAsTheRowWriterStoresIt) {
  const std::string change = long_change();
  const SnippetCase cases[] = {
      {"long", words(300), false},
      {"short rest", words(70), false},
      {"head only", "corto", false},
      {"against a change", words(300), true},
  };
  for (const SnippetCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string plain = std::string(c.name) + " plain", ahead = std::string(c.name) + " ahead";
    for (const std::string& id : {plain, ahead}) {
      ASSERT_TRUE(insert_doc(db(), id, "s", "page"));
      if (c.queued) queue(id, 1, change);
    }
    write_page(plain, c.snippet);
    PageRow row = write_page(ahead, "");
    row.snippet = c.snippet;
    const std::optional<Bytes> ready = packed_text(snippet_rest(c.snippet));
    ASSERT_TRUE(write_page_row(db(), row, std::nullopt, nullptr, {}, &ready));
    const auto stored = [&](const std::string& id) {
      return text("SELECT quote(snippet_rest) || ' ' || quote(snippet_base IS NOT NULL) FROM page WHERE id = '" +
                  id + "'");
    };
    EXPECT_EQ(stored(ahead), stored(plain));
    EXPECT_EQ(page_snippet(db(), row), c.snippet);
    EXPECT_EQ(count("SELECT count(*) FROM page WHERE snippet_base IS NOT NULL AND id = '" + ahead + "'"),
              c.queued ? 1 : 0);
  }
}

// A dictionary kept from save to save is the one a save reads, as the first
// queued row changes: acknowledged, then an id that a rolled back insert
// gave back coming again with another change.
TEST_F(DocStateTest, AKeptDictionaryIsTheFirstQueuedChangeAsItChanges) {
  ASSERT_TRUE(insert_doc(db(), "d", "s", "page"));
  DictionaryCache cache;
  const auto same = [&](std::optional<std::int64_t> id) {
    const auto kept = change_dictionary(db(), "d", &cache);
    const auto read = change_dictionary(db(), "d");
    ASSERT_EQ(bool(kept), bool(read));
    if (kept) {
      EXPECT_EQ(kept->data, read->data);
    }
    EXPECT_EQ(kept ? std::optional(kept->outbox_id) : std::nullopt, id);
  };
  const auto change = [](int n) { return R"({"f":1,"n":)" + std::to_string(n) + R"(,"x":")" + words(100 + n) + "\"}"; };
  same(std::nullopt);
  const std::int64_t first = queue("d", 1, change(1));
  queue("d", 2, change(2));
  same(first);
  same(first);
  ASSERT_TRUE(ack_outbox(db(), {{first, 1}}));
  same(first + 1);
  ASSERT_TRUE(ack_outbox(db(), {{first + 1, 2}}));
  ASSERT_TRUE(db().exec("SAVEPOINT s"));
  const std::int64_t lost = queue("d", 3, change(3));
  same(lost);
  ASSERT_TRUE(db().exec("ROLLBACK TO s; RELEASE s"));
  ASSERT_EQ(queue("d", 4, change(4)), lost);
  same(lost);
  // A state saved with it reads back.
  const std::string state = R"({"f":1,"doc":"d","x":")" + words(300) + "\"}";
  ASSERT_TRUE(write_doc_state(db(), "d", DocStateWrite{state, "{}", 1, 2, nullptr, &cache}));
  EXPECT_EQ(base_of("d"), lost);
  EXPECT_EQ(read("d"), state);
  // A short first change is no dictionary.
  ASSERT_TRUE(ack_outbox(db(), {{lost, 4}}));
  queue("d", 5, R"({"f":1,"ops":[]})");
  same(std::nullopt);
}

// The row `id` of `table`, every column quoted.
std::string stored_row(Db& db, const std::string& table, const std::string& id) {
  std::string columns;
  {
    auto q = db.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
    EXPECT_TRUE(q);
    EXPECT_TRUE(q->bind(1, table));
    while (q->step().value_or(false)) columns += (columns.empty() ? "quote(" : " || '|' || quote(") + q->row().text(0) + ")";
  }
  return query_text(db, "SELECT quote(rowid) || '|' || " + columns + " FROM " + table + " WHERE id = ?1", id)
      .value_or("(none)");
}

// A document's first state inserted with its row, and a state written with
// the changes it applies, are the rows the separate statements leave: the
// row inserted and then updated, the applied sequence raised and the count
// since the snapshot added after. Each way the state may be stored: against
// the first queued change (made ahead, or here), made ahead by itself,
// deflated here, and made ahead against a change that is not the first.
TEST_F(DocStateTest, AStateWrittenInOneStatementIsTheRowOfTheSeparateWrites) {
  const std::string change = long_change();
  const std::string state = words(200);
  const Bytes alone = crypto::deflate(crypto::as_bytes(state));
  struct Case {
    const char* name;
    int queued;  // long changes queued before the state
    int ahead_against;  // deflated ahead against this queued change (1-based), 0: not
    bool ahead_alone;
    std::optional<std::int64_t> applied;
    std::int64_t since;
  };
  const Case cases[] = {
      {"nothing queued", 0, 0, false, std::nullopt, 0},
      {"deflated ahead alone", 0, 0, true, 7, 3},
      {"against the first change", 1, 0, false, 4, 1},
      {"ahead against the first change", 2, 1, true, 9, 2},
      {"ahead against a later change", 2, 2, true, std::nullopt, 5},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> rows;
    for (const char* way : {"apart", "merged", "inserted"}) {
      auto opened = open_workspace_store(dir_.file(std::to_string(++n) + ".db"));
      ASSERT_TRUE(opened) << opened.error().message;
      Db& d = *opened;
      const std::string_view w = way;
      if (w != "inserted") {
        ASSERT_TRUE(insert_doc(d, "d", "s", "page"));
      }
      std::vector<std::int64_t> ids;
      for (int k = 0; k < c.queued; ++k) {
        ASSERT_TRUE(append_outbox(d, OutboxRow{"s", "d", k + 1, 1, as_blob(change + std::to_string(k)), 0, "aa"}));
        ids.push_back(d.last_insert_rowid());
      }
      Bytes against;
      DocStateWrite write{state, R"({"a":3})", 5, 6};
      if (c.ahead_against) {
        const std::int64_t base = ids[c.ahead_against - 1];
        against = crypto::deflate(crypto::as_bytes(state), 6, dictionary_data(d, base));
        write.deflated_against = DeflatedAgainst{base, &against};
      }
      if (c.ahead_alone) write.deflated_alone = &alone;
      if (w == "apart") {
        ASSERT_TRUE(write_doc_state(d, "d", write));
        if (c.applied) {
          ASSERT_TRUE(raise_applied_seq(d, "d", *c.applied));
        }
        ASSERT_TRUE(add_since_snap(d, "d", c.since));
      } else {
        write.applied_seq = c.applied;
        write.since_snap = c.since;
        if (w == "merged") {
          ASSERT_TRUE(write_doc_state(d, "d", write));
        } else {
          ASSERT_TRUE(insert_doc_with_state(d, "d", "s", "page", write));
        }
      }
      rows.push_back(stored_row(d, "doc", "d"));
    }
    EXPECT_NE(rows[0], "(none)");
    EXPECT_EQ(rows[1], rows[0]);
    EXPECT_EQ(rows[2], rows[0]);
  }
}

// A page row written where none is there yet is inserted by itself, with the
// rowid it was given and the columns the upsert writes; where one is there,
// it is updated as by the upsert, its rowid kept.
TEST_F(DocStateTest, APageRowWrittenNewIsTheRowTheUpsertWrites) {
  const std::string change = long_change();
  const SnippetCase cases[] = {
      {"head only", "corto", false},
      {"long rest", words(300), false},
      {"rest against a change", words(300), true},
  };
  int n = 0;
  for (const SnippetCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> rows;
    for (const bool probe : {false, true}) {
      auto opened = open_workspace_store(dir_.file("p" + std::to_string(++n) + ".db"));
      ASSERT_TRUE(opened) << opened.error().message;
      Db& d = *opened;
      ASSERT_TRUE(insert_doc(d, "d", "s", "page"));
      if (c.queued) {
        ASSERT_TRUE(append_outbox(d, OutboxRow{"s", "d", 1, 1, as_blob(change), 0, "aa"}));
      }
      PageRow row;
      row.space_id = "s";
      row.parent = ParentRef::space("s");
      row.sort_key = "a0";
      row.snippet = c.snippet;
      for (const char* id : {"before", "d"}) {
        row.id = id;
        row.title = std::string("Uno ") + id;
        bool inserted = false;
        auto rowid = write_page_row(d, row, std::nullopt, nullptr, {}, nullptr, probe ? &inserted : nullptr);
        ASSERT_TRUE(rowid) << rowid.error().message;
        EXPECT_EQ(inserted, probe);
        EXPECT_EQ(*rowid, query_int(d, "SELECT rowid FROM page WHERE id = ?1", row.id));
      }
      // Written again: an update, with the rowid kept.
      row.id = "before";
      row.title = "Dos";
      bool inserted = true;
      auto rowid = write_page_row(d, row, std::string("{}"), nullptr, {}, nullptr, probe ? &inserted : nullptr);
      ASSERT_TRUE(rowid) << rowid.error().message;
      EXPECT_EQ(*rowid, 1);
      EXPECT_EQ(inserted, !probe);
      rows.push_back(stored_row(d, "page", "d") + "\n" + stored_row(d, "page", "before"));
    }
    EXPECT_EQ(rows[1], rows[0]);
  }
}

}  // namespace docs_test
}  // namespace plumwick::store
