// A repository over a real workspace database in a temporary folder, with
// clocks the tests move by hand.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/testing/temp_dir.h"
#include "engine/repo/repo.h"

namespace plumwick::repo::testing {

// Gives each test its own repository in a temporary folder, opened in SetUp through hooks that
// read the clocks and collect log messages. The hooks capture the fixture itself, so moving wall
// or mono shows at the repository's next reading, without a reopen. The SQL helpers query that
// repository's own database, so stored rows can be compared with what it reports.
class RepoTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }

  RepoHooks hooks() {
    RepoHooks h;
    h.wall_ms = [this] { return wall; };
    h.mono_ms = [this] { return mono; };
    h.log = [this](std::string_view, std::string_view m) { warnings.emplace_back(m); };
    return h;
  }
  void reopen() { reopen_with(hooks()); }
  void reopen_with(RepoHooks h) {
    // The old repository is destroyed before the same folder is opened again, so the fixture never
    // holds two on one database.
    repo.reset();
    auto r = Repo::open(dir.path() / "acct", std::nullopt, std::string("Personal"), std::move(h));
    ASSERT_TRUE(r) << r.error().message;
    repo = std::move(*r);
  }
  store::Db& db() { return repo->db(); }
  // A query that yields no value gives -1, which no row count can equal.
  std::int64_t count(std::string_view sql) { return store::query_int(db(), sql).value_or(-1); }
  std::optional<std::string> text(std::string_view sql) {
    auto q = db().prepare(sql);
    if (!q) return std::nullopt;
    auto has = q->step();
    if (!has || !*has) return std::nullopt;
    store::Row r = q->row();
    auto v = r.opt_text(0);
    return r.ok() ? v : std::nullopt;
  }
  void sql(std::string_view s) {
    auto r = db().exec(s);
    ASSERT_TRUE(r) << s << ": " << r.error().message;
  }
  // A new page in the personal space, titled `title`.
  std::string make_page(const std::string& id, const std::string& title, const std::string& space = {}) {
    const std::string sp = space.empty() ? repo->personal_space() : space;
    auto r = repo->edit(id, EditOptions::creating(CreateDoc{sp, "page"}), [&](Editor& e) {
      e.begin_edit([&] {
        if (!title.empty()) e.insert_text(EditTarget::title(), Utf16Offset(0), title);
        e.push_op(Path{"m", "parent"}, json::Value(json::Object().set("t", "space").set("id", sp)));
      });
    });
    EXPECT_TRUE(r) << r.error().message;
    return id;
  }
  void type(Editor& e, const std::string& s) {
    // Appends: on the title "start" the offset is 5. The refresh makes earlier typing in this
    // editor count.
    e.begin_edit([&] { e.insert_text(EditTarget::title(), rich_text::utf16_len(e.state.refresh().title), s); });
  }

  // Declared before repo, so the folder outlives the repository when the fixture is destroyed.
  plumwick::testing::TempDir dir;
  std::int64_t wall = 1'700'000'000'000;
  std::int64_t mono = 10'000;
  std::vector<std::string> warnings;
  std::unique_ptr<Repo> repo;
};

}  // namespace plumwick::repo::testing
