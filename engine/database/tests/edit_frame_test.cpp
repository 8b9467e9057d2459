/*
 * Runs edits of stored documents through the `ops` functions and checks what they leave behind in
 * the SQL tables, the document cache and the database cache. The helper `rename` loads a schema,
 * changes one property and pushes it back through `edit_page`, while `prop_name` and `outbox` read
 * the outcome from the cached schema and from the queue table. Refused and empty edits must add no
 * outbox rows, and a successful rename must add exactly one. The later tests cover eviction from
 * the database cache and the rollback of several documents at once. Error messages are compared
 * literally, so changing their Spanish wording breaks these tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/database/all_or_nothing.h"
#include "engine/database/edit_frame.h"
#include "engine/database/tests/fixture.h"

namespace plumwick::db {
namespace edit_frame_test {

using testing::prop;

class EditFrameTest : public testing::DbFixture {
 protected:
  // Renames a property through the frame.
  Result<void> rename(const std::string& db_id, const std::string& prop_id, const std::string& name) {
    // The schema is held in a local because `found` points into its `props`; a failed load returns
    // here with its own error.
    const DbSchema schema = PW_TRY(ops::load_schema(*repo, db_id));
    const PropDef* found = nullptr;
    for (const PropDef& p : schema.props)
      if (p.id == prop_id) found = &p;
    if (!found) return err("propiedad " + prop_id);
    // The op replaces the whole definition stored under the property's id, so the copy carries the
    // type and settings over and just the name differs.
    PropDef next = *found;
    next.name = name;
    return ops::edit_page(*repo, db_id, [&](Editor& e) -> Result<void> {
      e.push_op(Path{"schema", prop_id}, json::Value(database::prop_to_json(next)));
      return {};
    });
  }
  // Two different marker strings tell an id with no readable schema from a schema that lacks the
  // property, and neither equals a name used in these tests.
  std::string prop_name(const std::string& db_id, const std::string& prop_id) {
    auto schema = ops::db_schema(*repo, db_id);
    if (!schema) return "<none>";
    for (const PropDef& p : schema->props)
      if (p.id == prop_id) return p.name;
    return "<missing>";
  }
  std::int64_t outbox(const std::string& doc) {
    return count("SELECT COUNT(*) FROM outbox WHERE doc_id = '" + doc + "'");
  }
};

TEST_F(EditFrameTest, RefusesWhatIsNoReadableDatabase) {
  make_db("db1", {prop("n", "number")});
  // An existing page that is not a database, as opposed to "nowhere" below, which names nothing at
  // all.
  auto page = repo->create_page(store::ParentRef::space(repo->personal_space()), std::string("plain"), std::nullopt,
                                std::nullopt, {});
  ASSERT_TRUE(page);
  const std::int64_t before = outbox(*page);

  for (const std::string& id : {*page, std::string("nowhere")}) {
    // The check accepts any schema and the edit would push an op, so the refusal has to come from
    // the lookup of the database itself.
    auto r = ops::run(*repo, id, id, [](const DbSchema&) -> Result<void> { return {}; },
                      [](Editor& e) -> Result<void> {
                        e.push_op(Path{"m", "x"}, json::Value(1));
                        return {};
                      });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "base de datos " + id);
  }
  EXPECT_EQ(outbox(*page), before);
  // The absent answer holds until the entry is refreshed.
  EXPECT_FALSE(ops::db_schema(*repo, *page));

  // A schema still cached over a document now marked deleted.
  ASSERT_TRUE(ops::load_schema(*repo, "db1"));
  // Written straight to the table, so the cached schema hears nothing of it. Dropping the document
  // cache then makes the next edit read the stored document again.
  ASSERT_TRUE(repo->db().exec("UPDATE doc SET deleted = 1 WHERE id = 'db1'"));
  repo->drop_doc_cache();
  auto r = rename("db1", "n", "m");
  ASSERT_FALSE(r);
  // The message tells which step refused: `load_schema` still answered from its cache, and the
  // edit failed on the deleted document. A failed lookup would have said "base de datos db1".
  EXPECT_EQ(r.error().message, "doc db1 borrado");
}

TEST_F(EditFrameTest, ClosedDatabaseSavesOnceAndKeepsTheDocumentCached) {
  make_db("db1", {prop("n", "number")});
  // Starts with the document uncached, so finding it cached after the rename shows that the edit
  // loaded it and kept it.
  repo->drop_doc_cache();
  const std::int64_t before = outbox("db1");
  ASSERT_TRUE(rename("db1", "n", "Amount"));
  EXPECT_TRUE(repo->cached("db1"));
  EXPECT_EQ(outbox("db1"), before + 1);
  // The second operation sees what the first saved.
  EXPECT_EQ(prop_name("db1", "n"), "Amount");
  ASSERT_TRUE(rename("db1", "n", "Total"));
  EXPECT_EQ(prop_name("db1", "n"), "Total");
  // The property table must follow the save as well, with one row for the property under its
  // newest name.
  EXPECT_EQ(count("SELECT COUNT(*) FROM db_prop WHERE db_id = 'db1' AND name = 'Total'"), 1);
  EXPECT_EQ(outbox("db1"), before + 2);
}

TEST_F(EditFrameTest, OpenDatabaseStaysOpenAndIsSavedAtOnce) {
  make_db("db1", {prop("n", "number")});
  repo->drop_doc_cache();
  ASSERT_TRUE(repo->open_page("db1"));
  // Taken after the page is opened, so an equal count later means the edit neither added a cached
  // document nor dropped one.
  const std::size_t cached = repo->cached_count();
  const std::int64_t before = outbox("db1");
  ASSERT_TRUE(rename("db1", "n", "Amount"));
  EXPECT_TRUE(repo->open_doc("db1"));
  EXPECT_EQ(repo->cached_count(), cached);
  EXPECT_EQ(outbox("db1"), before + 1);
  EXPECT_EQ(prop_name("db1", "n"), "Amount");
}

TEST_F(EditFrameTest, AnEditThatRecordsNothingWritesNothing) {
  make_db("db1", {prop("n", "number")});
  const std::int64_t before = outbox("db1");
  // Reads the document's stored lamport number, which would move if the empty edit were saved
  // after all.
  auto stamp = [&] { return count("SELECT lamport FROM doc WHERE id = 'db1'"); };
  const std::int64_t lamport = stamp();
  // The callback succeeds without pushing an op, so success alone must not cause a write.
  ASSERT_TRUE(ops::edit_page(*repo, "db1", [](Editor&) -> Result<void> { return {}; }));
  EXPECT_EQ(outbox("db1"), before);
  EXPECT_EQ(stamp(), lamport);
}

TEST_F(EditFrameTest, MissingPagesAndTakenIds) {
  // `edit_page` looks for a page and not for a database, hence a different message from the one in
  // the first test.
  auto r = ops::edit_page(*repo, "ghost", [](Editor&) -> Result<void> { return {}; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "página ghost");

  make_db("db1", {});
  auto taken = ops::require_unused(*repo, "db1");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, "ya existe db1");

  auto id = ops::new_page_id(*repo);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 36u);
  // The callback supplies the parent and the sort key itself, since the new id has no stored
  // metadata yet.
  ASSERT_TRUE(ops::edit_new_page(*repo, *id, repo->personal_space(), [&](Editor& e) -> Result<void> {
    repo::NewPageMeta meta;
    meta.parent = store::ParentRef::space(repo->personal_space());
    meta.sort = "a0";
    repo::Repo::write_new_page_meta(e, meta);
    return {};
  }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc WHERE id = '" + *id + "'"), 1);
  EXPECT_GE(outbox(*id), 1);
}

TEST_F(EditFrameTest, TheThirteenthDatabaseEvictsTheOneUsedLongestAgo) {
  // Thirteen databases, db0 to db12, are one more than the twelve entries the cache keeps.
  for (int i = 0; i < 13; ++i) make_db("db" + std::to_string(i), {});
  ops::ensure_projection(*repo);
  DbCache& cache = projection->cache();
  // Saving the databases may already have filled the cache, so it is emptied to give the order of
  // use a known start.
  cache.clear();
  // Leaves db0 as the entry used longest ago, until the next line asks for it again and db1 takes
  // that place.
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(ops::db_schema(*repo, "db" + std::to_string(i)));
  ASSERT_TRUE(ops::db_schema(*repo, "db0"));  // db1 is now the oldest
  ASSERT_TRUE(ops::db_schema(*repo, "db12"));
  EXPECT_EQ(cache.entries.size(), 12u);
  EXPECT_FALSE(cache.find("db1"));
  EXPECT_TRUE(cache.find("db0"));
  // Asked again, the evicted one is read from its document.
  repo->drop_doc_cache();
  ASSERT_TRUE(ops::db_schema(*repo, "db1"));
  // The document cache was emptied just before, so db1 can be in it only because the schema was
  // read from its document again.
  EXPECT_TRUE(repo->cached("db1"));
}

// Two documents saved, then a failure: neither stays written, and the open
// page, the document cache and the database cache show the stored state.
TEST_F(EditFrameTest, AllOrNothingRollsBackEveryDocument) {
  make_db("db1", {prop("n", "number")});
  make_row("r1", "db1", {{Path{"prop", "n"}, json::Value(1)}});
  make_row("r2", "db1", {{Path{"prop", "n"}, json::Value(2)}});
  // r2 is open and r1 is not, so the rollback is tried on both kinds of document.
  ASSERT_TRUE(repo->open_page("r2"));
  const std::int64_t before = count("SELECT COUNT(*) FROM outbox");
  const std::string r1_at = std::to_string(repo->page_index().row("r1")->updated_at);

  auto r = ops::all_or_nothing(*repo, {"r1", "r2"}, [&]() -> Result<void> {
    // Moves the clock so that a save inside the body carries a later time than the stored one;
    // otherwise the comparison of `updated_at` below could not notice a time left behind.
    wall += 5000;
    for (const char* row : {"r1", "r2"})
      PW_TRY(ops::edit_page(*repo, row, [](Editor& e) -> Result<void> {
        e.push_op(Path{"prop", "n"}, json::Value(9));
        return {};
      }));
    // Reached after both edits have succeeded, so there are two finished saves to undo. The caller
    // gets this same error back.
    return err("disco lleno");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "disco lleno");
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox"), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM db_value WHERE prop_id = 'n' AND num_v = 9"), 0);
  EXPECT_EQ(std::to_string(repo->page_index().row("r1")->updated_at), r1_at);
  for (const char* row : {"r1", "r2"}) {
    const DocState* state = repo->load_doc_state(row);
    ASSERT_TRUE(state);
    ASSERT_TRUE(state->value_at(Path{"prop", "n"}));
    // The stored values are 1 and 2, so a 9 in the document or in the projection would be left
    // over from the undone edits.
    EXPECT_NE(*state->value_at(Path{"prop", "n"}), json::Value(9)) << row;
    EXPECT_NE(projection->row(*repo, "db1", row).values.values.at("n"), json::Value(9)) << row;
  }
  EXPECT_TRUE(repo->open_doc("r2"));

  // The same body without the failure keeps both.
  ASSERT_TRUE(ops::all_or_nothing(*repo, {"r1", "r2"}, [&]() -> Result<void> {
    for (const char* row : {"r1", "r2"})
      PW_TRY(ops::edit_page(*repo, row, [](Editor& e) -> Result<void> {
        e.push_op(Path{"prop", "n"}, json::Value(9));
        return {};
      }));
    return {};
  }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM db_value WHERE prop_id = 'n' AND num_v = 9"), 2);
}

}  // namespace edit_frame_test
}  // namespace plumwick::db
