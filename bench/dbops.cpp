// Database operation figures on a generated database in a real workspace.
// Each figure prints beside it a reference measured in the same run:
//
//   change_type_10k       text -> select over 10,000 rows holding 300 distinct
//                         texts (300 options created, every row saved);
//                         reference: the same 10,000 row saves of one value,
//                         without conversion, in one savepoint.
//   change_type_noop_10k  select -> select again: nothing converts, no row is
//                         saved ("rows_saved"); reference: reading every
//                         row's cells once, which the operation must do.
//
// Figures are entries of `kFigures`; names given as arguments run only those.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/figure.h"
#include "crdt/database_write.h"
#include "engine/database/all_or_nothing.h"
#include "engine/database/db_create.h"
#include "engine/database/edit_frame.h"
#include "engine/database/rows.h"
#include "engine/database/schema_ops.h"
#include "engine/database/type_change.h"
#include "engine/repo/repo.h"

using namespace plumwick;
using plumwick::bench::print_figure;
using plumwick::bench::time_ms;

namespace {

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench setup failed: %s\n", what);
    std::exit(1);
  }
}

std::string ratio_members(std::string_view ref_name, double value, double ref, std::string_view more = {}) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "\"%.*s\":%.6g,\"ratio\":%.4g%s%.*s", static_cast<int>(ref_name.size()),
                ref_name.data(), ref, ref > 0 ? value / ref : 0.0, more.empty() ? "" : ",",
                static_cast<int>(more.size()), more.data());
  return buf;
}

// A workspace in a temporary folder, removed at the end.
struct Workspace {
  explicit Workspace(const char* what) {
    folder = std::filesystem::temp_directory_path() /
             ("plumwick-bench-dbops-" + std::string(what) + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    projection = db::make_projection("Europe/Madrid");
    repo::RepoHooks hooks;
    hooks.database = projection;
    auto opened = repo::Repo::open(folder, std::nullopt, std::string("Personal"), hooks);
    must(opened.has_value(), "open");
    repo = std::move(*opened);
    must(repo->db().exec("PRAGMA synchronous=OFF").has_value(), "pragma");
  }
  ~Workspace() {
    repo.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  std::int64_t outbox() { return store::query_int(repo->db(), "SELECT COUNT(*) FROM outbox").value_or(-1); }

  std::filesystem::path folder;
  std::shared_ptr<db::Projection> projection;
  std::unique_ptr<repo::Repo> repo;
};

// Rows whose text property `prop_id` holds `text(i)`.
std::vector<std::string> make_text_rows(repo::Repo& r, const std::string& db_id, const std::string& prop_id, int count,
                                        const std::function<std::string(int)>& text) {
  const std::string sp = r.personal_space();
  std::vector<std::string> ids;
  must(r.db().exec("BEGIN").has_value(), "begin");
  for (int i = 0; i < count; ++i) {
    const std::string id = db_id + "-r" + std::to_string(i);
    auto made = r.edit(id, repo::EditOptions::creating(repo::CreateDoc{sp, "page"}), [&](Editor& e) {
      return e.begin_edit([&]() -> Result<void> {
        NewRowPage row;
        row.sort = "a" + std::to_string(100000 + i);
        row.parent = ParentRef{ParentKind::db, db_id};
        row.title = "Row " + std::to_string(i);
        row.created_at = 1'700'000'000'000 + i;
        PW_TRY(database::write_row_page(row, e));
        return insert_rich_text(e, EditTarget::prop(prop_id), RichText{Run::text_run(text(i))});
      });
    });
    must(made.has_value(), "row");
    ids.push_back(id);
  }
  must(r.db().exec("COMMIT").has_value(), "commit");
  return ids;
}

// Both change_type figures share one generated database: the first converts
// it, the second repeats the same change.
struct TypeChangeData {
  Workspace ws{"type"};
  std::vector<std::string> rows;
  bool converted = false;

  std::string db, t, x;  // the database and its two properties

  TypeChangeData() {
    repo::Repo& r = *ws.repo;
    auto made = db::ops::create_database(
        r, {.parent = ParentRef::space(r.personal_space()), .title = "db", .title_prop_name = "Name", .view_name = "Table"});
    must(made.has_value(), "database");
    db = *made;
    auto text = db::ops::add_prop(r, db, "t", "text", {}, std::nullopt);
    auto number = db::ops::add_prop(r, db, "x", "number", {}, std::nullopt);
    must(text && number, "properties");
    t = *text;
    x = *number;
    rows = make_text_rows(r, db, t, 10'000, [](int i) { return "Value " + std::to_string(i % 300); });
    r.drop_doc_cache();
  }
};

TypeChangeData& type_change_data() {
  static TypeChangeData data;
  return data;
}

void change_type_10k() {
  TypeChangeData& d = type_change_data();
  repo::Repo& r = *d.ws.repo;
  const std::int64_t before = d.ws.outbox();
  const double ms = time_ms([&] { must(db::ops::change_type(r, d.db, d.t, "select", {}).has_value(), "change"); });
  const std::int64_t saved = d.ws.outbox() - before - 1;
  d.converted = true;

  // The same saves without conversion: one number register per row.
  r.drop_doc_cache();
  const double ref = time_ms([&] {
    auto done = db::ops::all_or_nothing(r, d.rows, [&]() -> Result<void> {
      for (const std::string& id : d.rows)
        PW_TRY(db::ops::edit_page(r, id, [&x = d.x](Editor& e) -> Result<void> {
          e.push_op(Path{"prop", x}, json::Value(1));
          return {};
        }));
      return {};
    });
    must(done.has_value(), "reference saves");
  });
  print_figure("change_type_10k", ms, "ms",
               ratio_members("ref_ms", ms, ref, "\"rows_saved\":" + std::to_string(saved) + ",\"target_ms\":4000"));
}

void change_type_noop_10k() {
  TypeChangeData& d = type_change_data();
  repo::Repo& r = *d.ws.repo;
  if (!d.converted) must(db::ops::change_type(r, d.db, d.t, "select", {}).has_value(), "first change");
  r.drop_doc_cache();
  const std::int64_t before = d.ws.outbox();
  const double ms = time_ms([&] { must(db::ops::change_type(r, d.db, d.t, "select", {}).has_value(), "change"); });
  const std::int64_t saved = d.ws.outbox() - before - 1;  // the database page's own save

  // Every row's cells read once, from a cold cache.
  d.ws.projection->cache().drop_all_derived();
  const double ref = time_ms([&] {
    for (const std::string& id : db::row_ids(r, *d.ws.projection, d.db))
      must(db::shared_row(r, *d.ws.projection, d.db, id) != nullptr, "row");
  });
  print_figure("change_type_noop_10k", ms, "ms",
               ratio_members("ref_ms", ms, ref, "\"rows_saved\":" + std::to_string(saved) + ",\"target_ms\":1000"));
}

struct Figure {
  const char* name;
  void (*run)();
};

constexpr Figure kFigures[] = {
    {"change_type_10k", change_type_10k},
    {"change_type_noop_10k", change_type_noop_10k},
};

}  // namespace

int main(int argc, char** argv) {
  for (const Figure& f : kFigures) {
    bool wanted = argc < 2;
    for (int i = 1; i < argc; ++i) wanted = wanted || std::strcmp(argv[i], f.name) == 0;
    if (wanted) f.run();
  }
  return 0;
}
