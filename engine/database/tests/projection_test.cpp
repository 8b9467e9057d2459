#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "crdt/database/database_write.h"
#include "engine/database/tests/fixture.h"
#include "engine/store/db_projection.h"

namespace plumwick::db {
namespace projection_test {

using testing::prop;

// The projection's tables over a database of three properties.
class ProjectionTest : public testing::DbFixture {
 protected:
  void make_db(const std::string& id) {
    DbFixture::make_db(id, {prop("n", "number"), prop("d", "date"), prop("tags", "multi_select")});
  }
  void make_row(const std::string& id, const std::string& db_id, double n) {
    DbFixture::make_row(id, db_id,
                        {{Path{"prop", "n"}, json::Value(n)},
                         {Path{"prop", "d"}, json::Value(json::Object().set("start", "2024-03-01"))},
                         {Path{"prop", "tags", "x"}, json::Value(true)}});
  }
  void set_prop(const std::string& row, const std::string& key, json::Value v) {
    set(row, Path{"prop", key}, std::move(v));
  }

  std::optional<std::int64_t> date_v(const std::string& row) {
    return store::query_int(repo->db(), "SELECT date_v FROM db_value WHERE row_id = ?1 AND prop_id = 'd'", row);
  }

};

TEST_F(ProjectionTest, SavesKeepBothTablesAndTheCacheCurrent) {
  make_db("db1");
  make_row("r1", "db1", 5);
  EXPECT_EQ(count("SELECT COUNT(*) FROM db_prop WHERE db_id = 'db1'"), 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM db_value WHERE row_id = 'r1' AND db_id = 'db1'"), 5);  // title n d tags ~edited
  EXPECT_EQ(date_v("r1"), 1'709'247'600'000);  // midnight in Madrid
  EXPECT_EQ(store::db_projection::read_stamp(repo->db()), "1|Europe/Madrid");
  DbCache& cache = projection->cache();
  EXPECT_TRUE(cache.projected.contains("db1"));

  // A loaded row follows the next save in place.
  EXPECT_EQ(projection->row(*repo, "db1", "r1").values.values.at("n").as_f64(), 5.0);
  cache.entry("db1").derived["r1"] = {};
  const auto rows_gen = cache.rows_gen;
  set_prop("r1", "n", json::Value(6));
  EXPECT_EQ(projection->row(*repo, "db1", "r1").values.values.at("n").as_f64(), 6.0);
  EXPECT_FALSE(cache.entry("db1").derived.contains("r1"));
  EXPECT_EQ(cache.rows_gen, rows_gen);
  EXPECT_TRUE(projection->row(*repo, "db1", "nobody").values.values.empty());

  // A row that leaves its database loses its db_value rows.
  auto moved = repo->edit("r1", repo::EditOptions::on_page(), [&](Editor& e) {
    e.begin_edit([&] {
      e.push_op(Path{"m", "parent"},
                json::Value(json::Object().set("t", "space").set("id", repo->personal_space())));
    });
  });
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(count("SELECT COUNT(*) FROM db_value WHERE row_id = 'r1'"), 0);
  EXPECT_FALSE(cache.entry("db1").rows->contains("r1"));
  EXPECT_GT(cache.rows_gen, rows_gen);
}

TEST_F(ProjectionTest, TheEditStampKeepsTheLatestAndTheStoredOneOnTies) {
  make_db("db1");
  make_row("r1", "db1", 1);
  const auto edited = [&] {
    return store::query_int(repo->db(), "SELECT CAST(num_v AS INTEGER) FROM db_value WHERE row_id = 'r1' AND "
                                        "prop_id = '~edited'");
  };
  EXPECT_EQ(edited(), wall);
  // The page row's time is not later: the stored stamp stays.
  ASSERT_TRUE(repo->db().run("UPDATE db_value SET num_v = ?1, text_v = 'ana' WHERE row_id = 'r1' AND prop_id = "
                             "'~edited'",
                             static_cast<double>(wall + 5000)));
  set_prop("r1", "n", json::Value(2));
  EXPECT_EQ(edited(), wall + 5000);
  EXPECT_EQ(store::query_int(repo->db(), "SELECT COUNT(*) FROM db_value WHERE row_id = 'r1' AND prop_id = "
                                         "'~edited' AND text_v = 'ana'"),
            1);
  wall += 60'000;
  set_prop("r1", "n", json::Value(3));
  EXPECT_EQ(edited(), wall);
}

TEST_F(ProjectionTest, ACurrentStampLeavesTheTablesAndAnotherZoneRebuilds) {
  make_db("db1");
  make_row("r1", "db1", 1);
  // A marker row the rebuild would remove.
  ASSERT_TRUE(repo->db().exec("INSERT INTO db_value(db_id, row_id, prop_id) VALUES ('x', 'x', 'x')"));
  open("Europe/Madrid");
  projection->ensure_current(*repo);
  EXPECT_EQ(count("SELECT COUNT(*) FROM db_value WHERE row_id = 'x'"), 1);
  EXPECT_TRUE(projection->cache().projected.contains("db1"));

  open("America/New_York");
  projection->ensure_current(*repo);
  EXPECT_EQ(count("SELECT COUNT(*) FROM db_value WHERE row_id = 'x'"), 0);
  EXPECT_EQ(date_v("r1"), 1'709'269'200'000);  // midnight in New York
  EXPECT_EQ(store::db_projection::read_stamp(repo->db()), "1|America/New_York");
}

TEST_F(ProjectionTest, AFailedRebuildWritesNoStampAndLeavesNoTransactionOpen) {
  make_db("db1");
  make_row("r1", "db1", 1);
  // Inserts into db_value fail from now on.
  ASSERT_TRUE(repo->db().exec("CREATE TRIGGER no_values BEFORE INSERT ON db_value BEGIN SELECT RAISE(ABORT, 'no'); "
                              "END"));
  open("Asia/Tokyo");
  projection->ensure_current(*repo);
  EXPECT_EQ(store::db_projection::read_stamp(repo->db()), "1|Europe/Madrid");
  // The old rows are still there and the connection is in autocommit mode.
  EXPECT_EQ(count("SELECT COUNT(*) FROM db_value WHERE row_id = 'r1'"), 5);
  EXPECT_TRUE(repo->db().exec("BEGIN; COMMIT;"));

  ASSERT_TRUE(repo->db().exec("DROP TRIGGER no_values"));
  open("Asia/Tokyo");
  projection->ensure_current(*repo);
  EXPECT_EQ(store::db_projection::read_stamp(repo->db()), "1|Asia/Tokyo");
}

TEST_F(ProjectionTest, PurgeAndUnprojectedDatabases) {
  make_db("db1");
  make_row("r1", "db1", 1);
  // Purging removes the rows even before the projection is ensured.
  open("Europe/Madrid");
  ASSERT_TRUE(repo->purge_doc("r1", false));
  EXPECT_EQ(count("SELECT COUNT(*) FROM db_value WHERE row_id = 'r1'"), 0);

  // A page that stops being a database loses its db_prop rows and its entry.
  projection->ensure_current(*repo);
  ASSERT_TRUE(projection->db_schema(*repo, "db1"));
  ASSERT_TRUE(projection->cache().find("db1"));
  auto r = repo->edit("db1", repo::EditOptions::on_page(),
                      [&](Editor& e) { e.begin_edit([&] { e.push_op(Path{"m", "db"}, json::Value(nullptr)); }); });
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(count("SELECT COUNT(*) FROM db_prop WHERE db_id = 'db1'"), 0);
  EXPECT_FALSE(projection->cache().find("db1"));
  EXPECT_FALSE(projection->cache().projected.contains("db1"));
}

// A purge is one write with the page's database values: when they cannot be
// deleted, the page row stays beside them and the purge says it failed; a
// purge that can goes with both, and a database's properties with it.
TEST_F(ProjectionTest, APurgeTakesThePageAndItsDatabaseValuesTogether) {
  make_db("db1");
  make_row("r1", "db1", 1);
  projection->ensure_current(*repo);
  ASSERT_EQ(projection->row(*repo, "db1", "r1").values.values.at("n").as_f64(), 1.0);
  ASSERT_TRUE(repo->db().exec("CREATE TRIGGER keep_values BEFORE DELETE ON db_value BEGIN SELECT RAISE(ABORT, "
                              "'kept'); END"));
  EXPECT_FALSE(repo->purge_doc("r1", false));
  EXPECT_EQ(count("SELECT COUNT(*) FROM page WHERE id = 'r1'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM db_value WHERE row_id = 'r1'"), 5);
  EXPECT_TRUE(repo->db().exec("BEGIN; COMMIT;"));

  ASSERT_TRUE(repo->db().exec("DROP TRIGGER keep_values"));
  ASSERT_TRUE(repo->purge_doc("r1", false));
  EXPECT_EQ(count("SELECT COUNT(*) FROM page WHERE id = 'r1'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM db_value WHERE row_id = 'r1'"), 0);
  EXPECT_TRUE(projection->row(*repo, "db1", "r1").values.values.empty());
  ASSERT_TRUE(repo->purge_doc("db1", false));
  EXPECT_EQ(count("SELECT COUNT(*) FROM db_prop WHERE db_id = 'db1'"), 0);
}

// A cold load reads the stored values back as the records the saves kept
// in the cache: values of every kind, rows with missing values, rows that
// left the database or were purged, and another database's rows beside them.
TEST_F(ProjectionTest, AColdLoadReadsBackWhatTheSavesKept) {
  std::vector<PropDef> props = {prop("n", "number"),   prop("t", "text"),     prop("s", "select"),
                                prop("m", "multi_select"), prop("c", "checkbox"), prop("d", "date"),
                                prop("u", "url"),      prop("rel", "relation"), prop("x", "number")};
  for (int i = 0; i < 12; ++i) props.push_back(prop("w" + std::to_string(i), "text"));
  DbFixture::make_db("db1", props);
  DbFixture::make_db("db2", {prop("n", "number")});
  // Loaded while empty, so every save below updates the kept records.
  projection->load_values(*repo, "db1");
  projection->load_values(*repo, "db2");
  const auto rich = [&](const std::string& row, const std::string& key, const RichText& text) {
    auto r = repo->edit(row, repo::EditOptions::on_page(),
                        [&](Editor& e) { return e.begin_edit([&] { return insert_rich_text(e, EditTarget::prop(key), text); }); });
    ASSERT_TRUE(r) << r.error().message;
  };
  for (int i = 0; i < 30; ++i) {
    const std::string id = "r" + std::to_string(i);
    std::vector<std::pair<Path, json::Value>> values;
    // Every third row holds only some of the values, every fifth none.
    if (i % 5 != 0) {
      values.emplace_back(Path{"prop", "n"}, json::Value(i % 2 ? i * 1.5 : i));
      values.emplace_back(Path{"prop", "m", "o" + std::to_string(i % 3)}, json::Value(true));
      if (i % 3 != 0) {
        values.emplace_back(Path{"prop", "s"}, json::Value("o" + std::to_string(i % 4)));
        values.emplace_back(Path{"prop", "m", "o9"}, json::Value(true));
        values.emplace_back(Path{"prop", "c"}, json::Value(i % 2 == 0));
        values.emplace_back(Path{"prop", "d"}, json::Value(json::Object().set("start", "2024-03-0" + std::to_string(1 + i % 9))));
        values.emplace_back(Path{"prop", "u"}, json::Value("https://example.org/" + std::to_string(i)));
        values.emplace_back(Path{"prop", "rel", "r" + std::to_string((i + 1) % 30)}, json::Value(true));
      }
    }
    DbFixture::make_row(id, "db1", values);
    if (i % 5 == 0) continue;
    rich(id, "t", i % 2 ? RichText{Run::text_run("plain " + std::to_string(i))}
                        : RichText{Run::text_run("bold", {{"b", json::Value(true)}}), Run::text_run(" then plain")});
    if (i % 3 != 0)
      for (int k = 0; k < 12; ++k) rich(id, "w" + std::to_string(k), RichText{Run::text_run("w" + std::to_string(k) + "-" + id)});
  }
  DbFixture::make_row("other", "db2", {{Path{"prop", "n"}, json::Value(7)}});
  // One row leaves the database, one is purged.
  auto moved = repo->edit("r7", repo::EditOptions::on_page(), [&](Editor& e) {
    e.begin_edit([&] {
      e.push_op(Path{"m", "parent"}, json::Value(json::Object().set("t", "space").set("id", repo->personal_space())));
    });
  });
  ASSERT_TRUE(moved) << moved.error().message;
  ASSERT_TRUE(repo->purge_doc("r8", false));

  const std::map<std::string, RowRecord> kept = *projection->cache().entry("db1").rows;
  const std::map<std::string, RowRecord> kept2 = *projection->cache().entry("db2").rows;
  ASSERT_EQ(kept.size(), 28u);
  EXPECT_FALSE(kept.contains("r7"));
  EXPECT_FALSE(kept.contains("r8"));
  const RowRecord& full = kept.at("r4");
  EXPECT_EQ(full.values.texts.size(), 13u);
  EXPECT_EQ(full.values.texts.at("t").size(), 2u);  // read from its runs
  EXPECT_EQ(full.values.sets.at("m").size(), 2u);
  EXPECT_EQ(full.values.values.size(), 5u);  // n s c d u
  EXPECT_TRUE(kept.at("r0").values.values.empty());

  open("Europe/Madrid");
  projection->load_values(*repo, "db1");
  projection->load_values(*repo, "db2");
  const auto& loaded = *projection->cache().entry("db1").rows;
  ASSERT_EQ(loaded.size(), kept.size());
  for (const auto& [id, record] : kept) {
    ASSERT_TRUE(loaded.contains(id)) << id;
    EXPECT_EQ(loaded.at(id), record) << id;
  }
  EXPECT_EQ(*projection->cache().entry("db2").rows, kept2);
}

// "No database" is an answer the cache keeps, until a page with the id is
// written.
TEST_F(ProjectionTest, AnIdThatNamesNoDatabaseIsKeptUntilItsPageIsWritten) {
  make_db("db1");
  make_row("r1", "db1", 1);
  projection->ensure_current(*repo);
  for (const char* id : {"r1", "db2"}) {
    EXPECT_FALSE(projection->db_schema(*repo, id)) << id;
    const DbCacheEntry* e = projection->cache().find(id);
    ASSERT_TRUE(e) << id;
    EXPECT_TRUE(e->schema_read && !e->schema) << id;
  }
  make_db("db2");
  const auto made = projection->db_schema(*repo, "db2");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->props.size(), 4u);
  set_prop("r1", "n", json::Value(2));  // written again, still a row
  EXPECT_FALSE(projection->db_schema(*repo, "r1"));
}

TEST(DbCacheTest, LeastRecentlyUsedEvictionAndTheInvalidationWalk) {
  DbCache cache(dates::utc_zone());
  for (int i = 0; i < 12; ++i) cache.entry("d" + std::to_string(i));
  cache.entry("d0");  // refreshed: d1 is now the oldest
  cache.entry("d12");
  EXPECT_EQ(cache.entries.size(), 12u);
  EXPECT_TRUE(cache.find("d0"));
  EXPECT_FALSE(cache.find("d1"));

  // A cycle of dependents ends; every page on it loses its cells.
  cache.entry("d0").derived = {{"a", {}}, {"b", {}}, {"c", {}}, {"z", {}}};
  cache.dependents = {{"a", {"b"}}, {"b", {"a", "c"}}};
  cache.invalidate({"a"});
  EXPECT_EQ(cache.entry("d0").derived.size(), 1u);
  EXPECT_TRUE(cache.dependents.empty());

  struct Case {
    const char* expr;
    bool want;
  } cases[] = {{"Today ()", true}, {"now()", true}, {"x + NOW\t(", true}, {"todays()", false}, {"now", false},
               {"prop(\"now\")", false}};
  for (const auto& c : cases) EXPECT_EQ(cache::is_volatile(c.expr), c.want) << c.expr;
}

}  // namespace projection_test
}  // namespace plumwick::db
