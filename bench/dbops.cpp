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
//   add_row_10_values     one row added with ten initial values (number, text,
//                         select, multi-select, date, checkbox, url, email,
//                         phone, relation), median of 30, on a database of
//                         1,000 rows; reference: a plain page created
//                         (median of 30).
//   extract_5000_blocks   the query-table extraction of a page of 5,000
//                         blocks (text with marks, mentions and accented,
//                         Cyrillic and Greek words; to-dos, bookmarks,
//                         images), median of 20; reference:
//                         walking the same blocks and reading their plain
//                         text alone.
//
// Figures are entries of `kFigures`; names given as arguments run only those.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/figure.h"
#include "crdt/database/database_write.h"
#include "engine/database/all_or_nothing.h"
#include "engine/database/db_create.h"
#include "engine/database/edit_frame.h"
#include "engine/database/row_ops.h"
#include "engine/database/rows.h"
#include "engine/database/schema_ops.h"
#include "engine/database/type_change.h"
#include "engine/repo/page_extract.h"
#include "engine/repo/page_view.h"
#include "engine/repo/repo.h"

using namespace plumwick;
using plumwick::bench::must;
using plumwick::bench::print_figure;
using plumwick::bench::ref_members;
using plumwick::bench::time_ms;

namespace {

// A workspace in a temporary folder, removed at the end.
struct Workspace {
  // Sets up in a fixed order: the folder is cleared of anything an earlier process with the same
  // id left behind, and the projection exists before the repository opens because the hooks hand
  // it over. The workspace keeps its own shared pointer to it, so a figure can pass the projection
  // to row reads and clear its cache.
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
    // With this setting SQLite doesn't wait for the disk to confirm writes, so the timings of
    // saves leave out the cost of syncing.
    must(repo->db().exec("PRAGMA synchronous=OFF").has_value(), "pragma");
  }
  // The repository is destroyed by hand first, since members are otherwise destroyed after this
  // body has run and the folder would go while the repository still existed. The error code
  // overload keeps a failed removal from throwing out of the destructor.
  ~Workspace() {
    repo.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  // Callers use the difference between two counts, never the count itself. A failed query gives
  // -1.
  std::int64_t outbox() { return store::query_int(repo->db(), "SELECT COUNT(*) FROM outbox").value_or(-1); }

  std::filesystem::path folder;
  std::shared_ptr<db::Projection> projection;
  std::unique_ptr<repo::Repo> repo;
};

// Rows whose text property `prop_id` holds `text(i)`.
std::vector<std::string> make_text_rows(repo::Repo& r, const std::string& db_id, const std::string& prop_id, int count,
                                        const std::function<std::string(int)>& text) {
  // All rows go into one transaction, so setup doesn't pay for a commit per row. Ids come from the
  // database id and the index, which means a second call for the same database would produce the
  // same ids again.
  const std::string sp = r.personal_space();
  std::vector<std::string> ids;
  must(r.db().exec("BEGIN").has_value(), "begin");
  for (int i = 0; i < count; ++i) {
    const std::string id = db_id + "-r" + std::to_string(i);
    auto made = r.edit(id, repo::EditOptions::creating(repo::CreateDoc{sp, "page"}), [&](Editor& e) {
      return e.begin_edit([&]() -> Result<void> {
        NewRowPage row;
        // Starting at 100000 keeps the numbers six digits wide, so string order equals creation
        // order: row 9 gets "a100009" and row 10 gets "a100010". Without the offset "a10" would
        // sort before "a9". This holds up to 900,000 rows.
        row.sort = "a" + std::to_string(100000 + i);
        row.parent = ParentRef{ParentKind::db, db_id};
        row.title = "Row " + std::to_string(i);
        row.created_at = 1'700'000'000'000 + i;
        PW_TRY(database::write_row_page(row, e));
        // The text goes in within the same edit as the row page, so a row is complete after a
        // single edit.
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
  // Declared first because the constructor body works through it, and members declared earlier are
  // destroyed later.
  Workspace ws{"type"};
  std::vector<std::string> rows;
  // Set by change_type_10k once the text property has become a select, so that
  // change_type_noop_10k knows it needn't convert first.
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
    // The remainder gives 300 distinct texts: rows 0, 300 and 600 all hold "Value 0". As 10,000 is
    // 33 times 300 plus 100, "Value 0" to "Value 99" occur 34 times and the others 33 times.
    rows = make_text_rows(r, db, t, 10'000, [](int i) { return "Value " + std::to_string(i % 300); });
    r.drop_doc_cache();
  }
};

TypeChangeData& type_change_data() {
  // Built on the first call, which both callers make before starting a clock, so generating the
  // rows is not timed. A run that asks for neither change_type figure never builds it. Its folder
  // is removed when the static is destroyed at program exit.
  static TypeChangeData data;
  return data;
}

void change_type_10k() {
  TypeChangeData& d = type_change_data();
  repo::Repo& r = *d.ws.repo;
  const std::int64_t before = d.ws.outbox();
  const double ms = time_ms([&] { must(db::ops::change_type(r, d.db, d.t, "select", {}).has_value(), "change"); });
  // The subtracted 1 is the save of the database page itself: an outbox grown by 10,001 entries
  // reports 10,000 rows saved. This is read before the reference below, whose own saves would
  // otherwise be counted too.
  const std::int64_t saved = d.ws.outbox() - before - 1;
  d.converted = true;

  // The same saves without conversion: one number register per row.
  r.drop_doc_cache();
  const double ref = time_ms([&] {
    auto done = db::ops::all_or_nothing(r, d.rows, [&]() -> Result<void> {
      for (const std::string& id : d.rows)
        PW_TRY(db::ops::edit_page(r, id, [&x = d.x](Editor& e) -> Result<void> {
          // Writes to the number property, so the reference leaves the converted property as it is
          // for the figure that follows.
          e.push_op(Path{"prop", x}, json::Value(1));
          return {};
        }));
      return {};
    });
    must(done.has_value(), "reference saves");
  });
  print_figure("change_type_10k", ms, "ms",
               ref_members(ms, ref) + ",\"rows_saved\":" + std::to_string(saved) + ",\"target_ms\":4000");
}

void change_type_noop_10k() {
  TypeChangeData& d = type_change_data();
  repo::Repo& r = *d.ws.repo;
  // Needed when this figure is run by its name alone. The conversion happens before the clock
  // starts and before the outbox is counted, so it touches neither result.
  if (!d.converted) must(db::ops::change_type(r, d.db, d.t, "select", {}).has_value(), "first change");
  r.drop_doc_cache();
  const std::int64_t before = d.ws.outbox();
  const double ms = time_ms([&] { must(db::ops::change_type(r, d.db, d.t, "select", {}).has_value(), "change"); });
  const std::int64_t saved = d.ws.outbox() - before - 1;  // the database page's own save

  // Every row's cells read once, from a cold cache.
  d.ws.projection->cache().drop_all_derived();
  // Listing the row ids is part of the timed work, along with building the cells of each listed
  // row.
  const double ref = time_ms([&] {
    for (const std::string& id : db::row_ids(r, *d.ws.projection, d.db))
      must(db::shared_row(r, *d.ws.projection, d.db, id) != nullptr, "row");
  });
  print_figure("change_type_noop_10k", ms, "ms",
               ref_members(ms, ref) + ",\"rows_saved\":" + std::to_string(saved) + ",\"target_ms\":1000");
}

// Takes its own copy, so sorting leaves the caller's order alone. For an even count it returns the
// upper of the two middle values rather than their mean: with 30 runs that is index 15, the
// sixteenth smallest. An empty list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void add_row_10_values() {
  Workspace ws("rows");
  repo::Repo& r = *ws.repo;
  const ParentRef space = ParentRef::space(r.personal_space());
  auto made = db::ops::create_database(r, {.parent = space, .title = "db", .title_prop_name = "Name", .view_name = "Table"});
  auto other = db::ops::create_database(r, {.parent = space, .title = "other", .title_prop_name = "Name", .view_name = "Table"});
  must(made && other, "databases");
  const std::string db = *made;
  std::vector<std::string> props;
  // The order here fixes the indices used further down: props[0] is the number, props[2] the
  // select, props[8] the phone, and the relation added after the loop becomes props[9]. Inserting
  // a type in the middle would pair later values with the wrong property.
  for (const char* type : {"number", "text", "select", "multi_select", "date", "checkbox", "url", "email", "phone"}) {
    auto p = db::ops::add_prop(r, db, type, type, {}, std::nullopt);
    must(p.has_value(), "property");
    props.push_back(*p);
  }
  auto rel = db::ops::add_relation(r, db, "rel", *other, std::string("back"));
  must(rel.has_value(), "relation");
  props.push_back(*rel);
  auto option = db::ops::set_option(r, db, props[2], {.name = "One"});
  // The relation value below needs the id of an existing row in the other database, so this row is
  // made first.
  auto target = db::ops::add_row(r, *other, {.title = "target"});
  must(option && target, "option and target");
  make_text_rows(r, db, props[1], 1'000, [](int i) { return "Row text " + std::to_string(i); });

  using Kind = db::CellValue::Kind;
  db::CellValue date = db::CellValue::of(Kind::date);
  date.date = DateValue{"2026-03-01", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  db::CellValue check = db::CellValue::of(Kind::checkbox);
  check.checked = true;
  // Filled once before timing and reused for all 30 runs, so building the values is not part of
  // the figure.
  db::ops::NewRow row;
  row.title = "New row";
  row.values = {{props[0], db::CellValue::of_number(42)},
                {props[1], db::CellValue::of_text(RichText{Run::text_run("some text")})},
                {props[2], db::CellValue::of_select(*option)},
                {props[3], db::CellValue::of_set(Kind::multi_select, {*option})},
                {props[4], date},
                {props[5], check},
                {props[6], db::CellValue::of_plain("https://example.org")},
                {props[7], db::CellValue::of_plain("a@example.org")},
                {props[8], db::CellValue::of_plain("+34 600 000 000")},
                {props[9], db::CellValue::of_set(Kind::relation, {*target})}};
  std::vector<double> runs, refs;
  // Added rows stay, so the database grows from 1,000 rows at the first run to 1,029 before the
  // last. Row and plain page are timed in turn, which exposes both to much the same conditions on
  // the machine.
  for (int i = 0; i < 30; ++i) {
    runs.push_back(time_ms([&] { must(db::ops::add_row(r, db, row).has_value(), "add row"); }));
    refs.push_back(time_ms([&] {
      must(r.create_page(space, std::string("Plain page"), std::nullopt, std::nullopt, {}).has_value(), "page");
    }));
  }
  const double ms = median(runs);
  const double ref = median(refs);
  print_figure("add_row_10_values", ms, "ms", ref_members(ms, ref) + ",\"target_ms\":20");
}

void extract_5000_blocks() {
  Workspace ws("extract");
  repo::Repo& r = *ws.repo;
  auto page = r.create_page(ParentRef::space(r.personal_space()), std::string("Long page"), std::nullopt, std::nullopt, {});
  must(page.has_value(), "page");
  std::vector<BlockRecord> blocks;
  blocks.reserve(5'000);
  // The first matching branch wins, and the remainders don't overlap. Of 5,000 blocks, 500 are
  // to-dos, 100 bookmarks, 50 images and the remaining 4,350 paragraphs.
  for (int i = 0; i < 5'000; ++i) {
    const std::string n = std::to_string(i);
    if (i % 10 == 3) {
      BlockRecord todo("todo", RichText{Run::text_run("Task number " + n)});
      // Half of the to-dos are checked: block 3 is, block 13 is not, block 23 is again.
      todo.a["checked"] = json::Value(i % 20 == 3);
      blocks.push_back(std::move(todo));
    } else if (i % 50 == 7) {
      BlockRecord bm("bookmark");
      bm.a["url"] = json::Value("https://example.org/" + n);
      bm.a["title"] = json::Value("Bookmark " + n);
      blocks.push_back(std::move(bm));
    } else if (i % 100 == 9) {
      BlockRecord image("image");
      image.a["att"] = json::Value("att" + n);
      blocks.push_back(std::move(image));
    } else {
      // Paragraphs whose index ends in 5 take the Cyrillic and Greek words, 500 in all; the others
      // take the accented Latin ones. Link addresses differ per paragraph, while mentioned page
      // ids repeat: blocks 5 and 45 both mention "page-5".
      const char* words = i % 10 == 5 ? " with some words in Кириллица and Ελληνικά and " : " with some words about Ünïcode text and ";
      RichText text{Run::text_run("Paragraph " + n + words),
                    Run::text_run("a link", MarkMap{{"link", json::Value("https://example.org/p" + n)}}),
                    Run::embed_run(json::Value(json::Object().set("m", "page").set("id", "page-" + std::to_string(i % 40)))),
                    Run::text_run(" and the rest of the sentence.")};
      blocks.push_back(BlockRecord("p", std::move(text)));
    }
  }
  auto filled = r.edit(*page, repo::EditOptions::on_page(), [&](Editor& e) {
    e.begin_edit([&] { must(e.insert_blocks(std::nullopt, std::nullopt, blocks).has_value(), "blocks"); });
  });
  must(filled.has_value(), "fill");
  // State and view are prepared once, outside the clock, so the figure covers the extraction alone
  // and not loading the page.
  DocState state = *r.load_doc_state(*page);
  const repo::PageReadView view = repo::read_view(state);
  must(view.blocks.size() == 5'000, "block count");

  std::vector<double> runs, refs;
  // Collects a size from every run and is checked at the end, so the compiler can't discard the
  // timed work as unused.
  std::size_t sink = 0;
  for (int i = 0; i < 20; ++i) {
    runs.push_back(time_ms([&] {
      const repo::PageExtract p = repo::extract_page_content(view, r.personal_space(), std::nullopt, 1, std::nullopt);
      sink += p.fts.size() + p.links.size();
    }));
    refs.push_back(time_ms([&] {
      // Bookmarks and images were created without text, hence the check before reading it.
      for (const BlockView* b : view.blocks)
        if (b->text) sink += rich_text::plain_text(*b->text).size();
    }));
  }
  must(sink > 0, "work");
  const double ms = median(runs);
  const double ref = median(refs);
  print_figure("extract_5000_blocks", ms, "ms", ref_members(ms, ref) + ",\"target_ms\":10");
}

struct Figure {
  const char* name;
  void (*run)();
};

// Figures run in this order, whatever the order of the arguments. change_type_10k has to stay
// ahead of change_type_noop_10k: they share one database, and if the second ran first the property
// would already be a select, leaving the first with nothing to convert.
constexpr Figure kFigures[] = {
    {"change_type_10k", change_type_10k},
    {"change_type_noop_10k", change_type_noop_10k},
    {"add_row_10_values", add_row_10_values},
    {"extract_5000_blocks", extract_5000_blocks},
};

}  // namespace

int main(int argc, char** argv) {
  for (const Figure& f : kFigures) {
    bool wanted = argc < 2;
    // Names must match exactly. Naming a figure twice still runs it once, and a name that matches
    // no entry runs nothing, with the exit code still 0.
    for (int i = 1; i < argc; ++i) wanted = wanted || std::strcmp(argv[i], f.name) == 0;
    if (wanted) f.run();
  }
  return 0;
}
