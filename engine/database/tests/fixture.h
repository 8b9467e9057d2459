// A repository with the database projection installed, and writers of
// databases and rows for the tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/testing/temp_dir.h"
#include "crdt/database_write.h"
#include "engine/database/projection.h"
#include "engine/repo/repo.h"

namespace plumwick::db::testing {

inline PropDef prop(std::string id, std::string type, json::Object cfg = {}) {
  PropDef p;
  p.id = id;
  p.name = id;
  p.type = std::move(type);
  p.k = "a" + id;
  p.cfg = std::move(cfg);
  return p;
}

class DbFixture : public ::testing::Test {
 protected:
  void SetUp() override { open("Europe/Madrid"); }

  void open(const char* zone) {
    repo.reset();
    projection = make_projection(zone);
    repo::RepoHooks hooks;
    hooks.wall_ms = [this] { return wall; };
    hooks.database = projection;
    auto r = repo::Repo::open(dir.path() / "acct", std::nullopt, std::string("Personal"), hooks);
    ASSERT_TRUE(r) << r.error().message;
    repo = std::move(*r);
    ASSERT_TRUE(repo->db().exec("PRAGMA synchronous=OFF"));
  }

  std::int64_t count(std::string_view sql) { return store::query_int(repo->db(), sql).value_or(-1); }

  void make_db(const std::string& id, const std::vector<PropDef>& props) {
    const std::string sp = repo->personal_space();
    auto r = repo->edit(id, repo::EditOptions::creating(repo::CreateDoc{sp, "page"}), [&](Editor& e) {
      return e.begin_edit([&]() -> Result<void> {
        NewDatabase d;
        d.sort = "a0";
        d.title_prop_name = "Name";
        d.view_id = "v1";
        d.view_name = "Table";
        d.parent = ParentRef{ParentKind::space, sp};
        d.title = id;
        PW_TRY(database::init_schema(d, e));
        for (const PropDef& p : props) {
          e.push_op(Path{"schema", p.id}, json::Value(database::prop_to_json(p)));
          for (const SelectOption& o : p.options)
            e.push_op(Path{"schema", p.id, "opt", o.id}, json::Value(database::option_to_json(o)));
        }
        return {};
      });
    });
    ASSERT_TRUE(r) << r.error().message;
  }

  // A row with stored values: paths under "prop" and their values.
  void make_row(const std::string& id, const std::string& db_id,
                const std::vector<std::pair<Path, json::Value>>& values = {}, const std::string& sort = "a0") {
    const std::string sp = repo->personal_space();
    auto r = repo->edit(id, repo::EditOptions::creating(repo::CreateDoc{sp, "page"}), [&](Editor& e) {
      return e.begin_edit([&]() -> Result<void> {
        NewRowPage row;
        row.sort = sort;
        row.parent = ParentRef{ParentKind::db, db_id};
        row.title = id;
        row.created_at = wall;
        PW_TRY(database::write_row_page(row, e));
        for (const auto& [path, v] : values) e.push_op(path, v);
        return {};
      });
    });
    ASSERT_TRUE(r) << r.error().message;
  }

  void set(const std::string& page, Path path, json::Value v) {
    auto r = repo->edit(page, repo::EditOptions::on_page(),
                        [&](Editor& e) { e.begin_edit([&] { e.push_op(std::move(path), std::move(v)); }); });
    ASSERT_TRUE(r) << r.error().message;
  }

  plumwick::testing::TempDir dir;
  std::int64_t wall = 1'700'000'000'000;
  std::shared_ptr<Projection> projection;
  std::unique_ptr<repo::Repo> repo;
};

}  // namespace plumwick::db::testing
