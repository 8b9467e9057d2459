// A workspace database in a temporary folder, for the store's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/testing/temp_dir.h"
#include "engine/store/page_rows.h"
#include "engine/store/sqlite.h"
#include "engine/store/workspace_db.h"

namespace plumwick::store::testing {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_workspace_store(path());
    ASSERT_TRUE(opened) << opened.error().message;
    db_.emplace(std::move(*opened));
  }

  std::filesystem::path path() const { return dir_.file("workspace.db"); }
  Db& db() { return *db_; }

  // Runs SQL that must succeed.
  void sql(std::string_view text) {
    auto r = db().exec(text);
    ASSERT_TRUE(r) << text << ": " << r.error().message;
  }
  std::int64_t count(std::string_view query) { return query_int(db(), query).value_or(-1); }
  std::optional<std::string> text(std::string_view query) {
    auto q = db().prepare(query);
    if (!q) return std::nullopt;
    auto has = q->step();
    if (!has || !*has) return std::nullopt;
    Row r = q->row();
    auto v = r.opt_text(0);
    return r.ok() ? v : std::nullopt;
  }

  // A page row "Uno" at the top of space "s" with `snippet`, written, with
  // its rowid (0 when the write failed, which is reported).
  PageRow write_page(const std::string& id, const std::string& snippet) {
    PageRow row;
    row.id = id;
    row.space_id = "s";
    row.parent = ParentRef::space("s");
    row.sort_key = "a0";
    row.title = "Uno";
    row.snippet = snippet;
    auto rowid = write_page_row(db(), row, std::nullopt);
    EXPECT_TRUE(rowid) << rowid.error().message;
    row.rowid = rowid.value_or(0);
    return row;
  }

  plumwick::testing::TempDir dir_;
  std::optional<Db> db_;
};

}  // namespace plumwick::store::testing
