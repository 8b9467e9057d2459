// A repository with the database projection installed, and writers of
// databases and rows for the tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/testing/temp_dir.h"
#include "engine/database/projection.h"
#include "engine/database/testing/writers.h"
#include "engine/repo/repo.h"

namespace plumwick::db::testing {

class DbFixture : public ::testing::Test {
 protected:
  void SetUp() override { open("Europe/Madrid"); }

  void open(const char* zone) {
    // The previous repository is destroyed before its directory is opened again. The files stay,
    // so a second call acts as a restart over the same data, with a new projection whose cache is
    // empty.
    repo.reset();
    projection = make_projection(zone);
    repo::RepoHooks hooks;
    // Reads `wall` at the time of each call, so a test moves the clock by changing that field.
    hooks.wall_ms = [this] { return wall; };
    hooks.database = projection;
    auto r = repo::Repo::open(dir.path() / "acct", std::nullopt, std::string("Personal"), hooks);
    ASSERT_TRUE(r) << r.error().message;
    repo = std::move(*r);
    ASSERT_TRUE(repo->db().exec("PRAGMA synchronous=OFF"));
  }

  // A query that yields no integer gives -1, which no COUNT can return, so it cannot pass for an
  // expected zero.
  std::int64_t count(std::string_view sql) { return store::query_int(repo->db(), sql).value_or(-1); }

  void make_db(const std::string& id, const std::vector<PropDef>& props) {
    auto r = write_database(*repo, id, props);
    ASSERT_TRUE(r) << r.error().message;
  }

  // A row with stored values: paths under "prop" and their values.
  void make_row(const std::string& id, const std::string& db_id,
                const std::vector<std::pair<Path, json::Value>>& values = {}, const std::string& sort = "a0") {
    auto r = write_row(*repo, id, db_id, id, sort, wall, values);
    ASSERT_TRUE(r) << r.error().message;
  }

  void set(const std::string& page, Path path, json::Value v) {
    auto r = repo->edit(page, repo::EditOptions::on_page(),
                        [&](Editor& e) { e.begin_edit([&] { e.push_op(std::move(path), std::move(v)); }); });
    ASSERT_TRUE(r) << r.error().message;
  }

  // Members are destroyed in reverse order: the repository goes first, while the projection, the
  // clock value and the directory it uses still exist. Keep `repo` last.
  plumwick::testing::TempDir dir;
  std::int64_t wall = 1'700'000'000'000;
  std::shared_ptr<Projection> projection;
  std::unique_ptr<repo::Repo> repo;
};

}  // namespace plumwick::db::testing
