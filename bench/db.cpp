// Database engine figures on a generated database in a real workspace:
// a cold and a warm query of 10,000 rows with 25 properties (3 formulas and
// 2 rollups; filter, sort and group, limit 50), the projection rebuilt for
// 50,000 rows, a 10-node formula and a regular-expression formula per row,
// and a query whose formula hits its work limit on every row. Each figure
// prints beside it a reference measured in the same run: the raw SQL of the
// projection, the same work done directly in C++, or one evaluation alone.
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "bench/figure.h"
#include "engine/database/query.h"
#include "engine/database/rows.h"
#include "engine/database/testing/writers.h"
#include "engine/db/formula/compile.h"
#include "engine/db/formula/eval.h"
#include "engine/repo/repo.h"

using namespace plumwick;
using plumwick::bench::must;
using plumwick::bench::print_figure;
using plumwick::bench::time_ms;

namespace {

// Measures the database engine on fixtures that are written, closed and opened again, so the timed
// work starts from stored data and not from objects left over by the writing. Values are computed
// from the row number alone, which gives every run the same data. Before a query is timed the
// projection is brought up to date; in rebuild that step is itself the measurement. The formula
// figures need no workspace, as they evaluate against FixedRow in memory. main gives each of the
// other groups its own folder and removes it afterwards.
std::filesystem::path fresh_folder(const char* what) {
  auto p = std::filesystem::temp_directory_path() /
           ("plumwick-bench-db-" + std::string(what) + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(p);
  return p;
}

// The repository is declared last and therefore destroyed first, while the projection it was
// opened with is still held here.
struct Opened {
  std::shared_ptr<db::Projection> projection;
  std::unique_ptr<repo::Repo> repo;
};

// The projection has to be in the hooks before the repository opens. The caller gets it back too,
// since ensure_current and db_query are called with it directly.
Opened open_repo(const std::filesystem::path& folder, const char* zone = "Europe/Madrid") {
  Opened o;
  o.projection = db::make_projection(zone);
  repo::RepoHooks hooks;
  hooks.database = o.projection;
  auto opened = repo::Repo::open(folder, std::nullopt, std::string("Personal"), hooks);
  must(opened.has_value(), "open");
  o.repo = std::move(*opened);
  must(o.repo->db().exec("PRAGMA synchronous=OFF").has_value(), "pragma");
  return o;
}

// On Linux ru_maxrss is in KiB, so 512,000 becomes 500. It is the highest value since the process
// started and never goes down.
double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Builds JSON members without braces or a leading comma; callers append more, each starting with a
// comma. A value of 30 against a ref_ms of 10 gives "ref_ms":10,"ratio":3. A zero reference gives
// ratio 0 instead of a division by zero. The explicit length is needed because a string_view need
// not end in a null character.
std::string ratio_members(std::string_view ref_name, double value, double ref) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "\"%.*s\":%.6g,\"ratio\":%.4g", static_cast<int>(ref_name.size()), ref_name.data(),
                ref, ref > 0 ? value / ref : 0.0);
  return buf;
}

using db::testing::prop;

void make_db(repo::Repo& r, const std::string& id, const std::vector<PropDef>& props) {
  must(db::testing::write_database(r, id, props).has_value(), "database");
}

// Row ids are the database id, "-r" and the number; wide_values relies on this form to name its
// related rows. Starting the sort keys at 100000 keeps them six digits long, so text order equals
// creation order: row 0 gets a100000, row 49,999 gets a149999. All rows share one transaction.
void make_rows(repo::Repo& r, const std::string& db_id, int count,
               const std::function<std::vector<std::pair<Path, json::Value>>(int)>& values) {
  must(r.db().exec("BEGIN").has_value(), "begin");
  for (int i = 0; i < count; ++i)
    must(db::testing::write_row(r, db_id + "-r" + std::to_string(i), db_id, "Row " + std::to_string(i),
                                "a" + std::to_string(100000 + i), 0, values(i))
             .has_value(),
         "row");
  must(r.db().exec("COMMIT").has_value(), "commit");
}

// The 25 properties: title, 15 stored, a relation, 2 rollups, 3 formulas, 3
// stamps.
std::vector<PropDef> wide_props() {
  // The list itself holds 24 entries; the title is not pushed here.
  std::vector<PropDef> props;
  for (int i = 0; i < 6; ++i) props.push_back(prop("n" + std::to_string(i), "number"));
  for (int i = 0; i < 5; ++i) props.push_back(prop("t" + std::to_string(i), "text"));
  PropDef s = prop("s", "select");
  for (int i = 0; i < 5; ++i) s.options.push_back(SelectOption{"o" + std::to_string(i), "Option " + std::to_string(i), "default", "a" + std::to_string(i)});
  props.push_back(s);
  props.push_back(prop("c", "checkbox"));
  props.push_back(prop("d", "date"));
  props.push_back(prop("u", "url"));
  // The relation points at the database "tags", and both rollups follow it to that database's
  // number w.
  props.push_back(prop("rel", "relation", json::Object().set("db", "tags")));
  props.push_back(prop("r1", "rollup", json::Object().set("rel", "rel").set("prop", "w").set("fn", "sum")));
  props.push_back(prop("r2", "rollup", json::Object().set("rel", "rel").set("prop", "w").set("fn", "count")));
  // Row 1 has n0 = 7, n1 = 8 and n2 = 9, so f1 is 14 + 8 - 27 = -5. Its f3 is the length of "text
  // 13", 7, plus n3 = 10, giving 17.
  props.push_back(prop("f1", "formula", json::Object().set("expr", "prop(\"n0\") * 2 + prop(\"n1\") - 3 * prop(\"n2\")")));
  props.push_back(prop("f2", "formula", json::Object().set("expr", "if(prop(\"c\"), \"yes\", \"no\")")));
  props.push_back(prop("f3", "formula", json::Object().set("expr", "length(prop(\"t0\")) + prop(\"n3\")")));
  props.push_back(prop("ct", "created_time"));
  props.push_back(prop("et", "edited_time"));
  props.push_back(prop("cb", "created_by"));
  return props;
}

std::vector<std::pair<Path, json::Value>> wide_values(int i) {
  std::vector<std::pair<Path, json::Value>> v;
  for (int k = 0; k < 6; ++k) v.emplace_back(Path{"prop", "n" + std::to_string(k)}, json::Value((i * 7 + k) % 1000));
  // All five text properties of a row share one text, and there are 997 different texts before
  // they repeat.
  for (int k = 0; k < 5; ++k) v.emplace_back(Path{"prop", "t" + std::to_string(k)}, json::Value("text " + std::to_string(i * 13 % 997)));
  v.emplace_back(Path{"prop", "s"}, json::Value("o" + std::to_string(i % 5)));
  v.emplace_back(Path{"prop", "c"}, json::Value(i % 2 == 0));
  // Months run from 01 to 09 and days from 10 to 19, so joining single digits always yields a
  // valid date: row 10 gives 2024-02-10.
  v.emplace_back(Path{"prop", "d"}, json::Value(json::Object().set("start", "2024-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10))));
  v.emplace_back(Path{"prop", "u"}, json::Value("https://example.org/" + std::to_string(i)));
  // Each row relates to two neighbouring tags, wrapping at 100: row 99 points to tags-r99 and
  // tags-r0, so its rollups are sum 99 and count 2. The 100 must equal the number of tags rows
  // written in queries.
  v.emplace_back(Path{"prop", "rel", "tags-r" + std::to_string(i % 100)}, json::Value(true));
  v.emplace_back(Path{"prop", "rel", "tags-r" + std::to_string((i + 1) % 100)}, json::Value(true));
  return v;
}

// Multiples of 7 pass through all 1,000 remainders, so the filter n0 > 100 keeps 899 of every
// 1,000 rows, 8,990 in total, before the limit applies.
const char* kQuery =
    R"({"db":"wide","filter":{"prop":"n0","op":"gt","v":100},"sorts":[{"prop":"n1","dir":"desc"}],)"
    R"("group":{"prop":"s"},"limit":50})";

void queries(const std::filesystem::path& folder) {
  {
    Opened o = open_repo(folder);
    // The tags come first, so the rows that the relation names exist when the wide rows are
    // written.
    make_db(*o.repo, "tags", {prop("w", "number")});
    make_rows(*o.repo, "tags", 100, [](int i) {
      return std::vector<std::pair<Path, json::Value>>{{Path{"prop", "w"}, json::Value(i)}};
    });
    make_db(*o.repo, "wide", wide_props());
    make_rows(*o.repo, "wide", 10'000, wide_values);
  }
  Opened o = open_repo(folder);
  auto q = db::query::query_from_json(*json::parse(kQuery));
  must(q.has_value(), "query");
  // Done before the clock starts, so the cold figure holds the first query after opening and not
  // the projection's update.
  o.projection->ensure_current(*o.repo);
  // This is already a peak and includes writing the fixture in this process; the query shows up
  // only where it climbs beyond that.
  const double rss_before = peak_rss_mb();
  std::size_t rows = 0;
  const double cold = time_ms([&] {
    auto r = db::query::db_query(*o.repo, *o.projection, *q);
    // Two separate conditions: the call did not fail, and it returned an answer. Both must hold
    // before total is read.
    must(r && r->has_value(), "cold query");
    rows = (*r)->total;
  });
  const double rss_after = peak_rss_mb();
  const double warm = time_ms([&] {
    auto r = db::query::db_query(*o.repo, *o.projection, *q);
    must(r && r->has_value(), "warm");
  });
  // The raw query: the same filter, sort and limit straight on the projection.
  const double raw = time_ms([&] {
    // Each property value is its own row in db_value, hence the self-join: a supplies n0 for the
    // filter, b supplies n1 for the sort.
    auto st = o.repo->db().prepare(
        "SELECT a.row_id FROM db_value a JOIN db_value b ON b.row_id = a.row_id AND b.prop_id = 'n1' "
        "WHERE a.db_id = 'wide' AND a.prop_id = 'n0' AND a.num_v > 100 ORDER BY b.num_v DESC LIMIT 50");
    must(st.has_value(), "raw");
    while (st->step().value_or(false)) {
    }
  });
  // The projection's rows of the database loaded alone.
  const double load = time_ms([&] {
    auto st = o.repo->db().prepare("SELECT row_id, prop_id, ord, text_v, num_v, date_v, date_end, sort_v FROM "
                                   "db_value WHERE db_id = 'wide'");
    must(st.has_value(), "load");
    while (st->step().value_or(false)) {
    }
  });
  print_figure("query_cold_10k", cold, "ms", ratio_members("ref_ms", cold, load) + ",\"rows\":" + std::to_string(rows));
  print_figure("query_cold_10k_peak_mb", rss_after, "MB", ratio_members("ref_mb", rss_after, rss_before));
  print_figure("query_warm_10k", warm, "ms", ratio_members("ref_ms", warm, raw));
}

void rebuild(const std::filesystem::path& folder) {
  {
    Opened o = open_repo(folder);
    // The text property is declared but its rows get no value for it; only n and d are written.
    make_db(*o.repo, "big", {prop("n", "number"), prop("t", "text"), prop("d", "date")});
    make_rows(*o.repo, "big", 50'000, [](int i) {
      return std::vector<std::pair<Path, json::Value>>{
          {Path{"prop", "n"}, json::Value(i)},
          {Path{"prop", "d"}, json::Value(json::Object().set("start", "2024-05-0" + std::to_string(1 + i % 9)))}};
    });
  }
  // The fixture was written under open_repo's default zone, Europe/Madrid; this opening asks for
  // another one before the projection is timed.
  Opened o = open_repo(folder, "America/New_York");
  // The page index is made ready first, so its cost stays out of the rebuild figure.
  must(o.repo->ensure_page_index().has_value(), "index");
  const double ms = time_ms([&] { o.projection->ensure_current(*o.repo); });
  const auto values = store::query_int(o.repo->db(), "SELECT COUNT(*) FROM db_value").value_or(0);
  // The library's own limit: the same db_value rows inserted raw into a
  // table of the same key and indexes (the projection's write alone).
  must(o.repo->db()
           .exec("CREATE TABLE raw_copy (db_id TEXT NOT NULL, row_id TEXT NOT NULL, prop_id TEXT NOT NULL, "
                 "ord INTEGER NOT NULL DEFAULT 0, text_v TEXT, num_v REAL, date_v INTEGER, date_end INTEGER, "
                 "sort_v TEXT, PRIMARY KEY (row_id, prop_id, ord)); "
                 "CREATE INDEX raw_copy_q ON raw_copy(db_id, prop_id, num_v, date_v, text_v); "
                 "CREATE INDEX raw_copy_item ON raw_copy(prop_id, text_v)")
           .has_value(),
       "copy table");
  const double raw = time_ms([&] {
    must(o.repo->db().exec("BEGIN").has_value(), "begin");
    // SELECT * matches columns by position, so raw_copy must list the same columns in the same
    // order as db_value.
    must(o.repo->db().exec("INSERT INTO raw_copy SELECT * FROM db_value").has_value(), "copy");
    must(o.repo->db().exec("COMMIT").has_value(), "commit");
  });
  must(o.repo->db().exec("DROP TABLE raw_copy").has_value(), "drop copy");
  // The read's limit, beside it: the stored states of the pages, stepped
  // through raw.
  const double read = time_ms([&] {
    auto st = o.repo->db().prepare("SELECT state FROM doc");
    must(st.has_value(), "read");
    while (st->step().value_or(false)) {
    }
  });
  char read_member[48];
  std::snprintf(read_member, sizeof read_member, ",\"ref_read_ms\":%.6g", read);
  print_figure("rebuild_50k_rows", ms, "ms",
               ratio_members("ref_ms", ms, raw) + read_member + ",\"values\":" + std::to_string(values));
}

// A row accessor over fixed numbers and a text.
class FixedRow final : public formula::RowAccess {
 public:
  // The key "t" returns the text; any other key returns its length plus n. With n = 4, the
  // properties a, b and c are therefore all 5.
  formula::Value value(std::string_view key) override {
    if (key == "t") return formula::Value::of(formula::Value::Kind::text, text);
    return formula::Value::of_number(static_cast<double>(key.size()) + n);
  }
  // This and the next answers are constants, so evaluation does not depend on the clock, the
  // machine's zone or stored people.
  std::int64_t now() override { return 0; }
  std::string time_zone() override { return "UTC"; }
  std::string row_id() override { return "r"; }
  std::optional<std::string> person_name(const std::string&) override { return std::nullopt; }
  formula::Value page_property(std::string_view, std::string_view) override { return {}; }
  double n = 0;
  std::string text;
};

void formulas() {
  const std::vector<PropDef> props = {prop("a", "number"), prop("b", "number"), prop("c", "number"), prop("t", "text")};
  constexpr int kRows = 100'000;
  // Compiling happens outside the timed loops. The source doubles as the label of the check, so a
  // failure names its formula.
  auto compile = [&](const char* src) {
    auto c = formula::check_source(formula::ParseCache::global(), src, props);
    must(c.has_value(), src);
    return *c;
  };
  // Ten nodes: three references, three literals and four operators.
  const auto ten = compile("(prop(\"a\") + 1) * prop(\"b\") - prop(\"c\") / 2 + 3");
  FixedRow row;
  double sink = 0;
  const double ms = time_ms([&] {
    for (int i = 0; i < kRows; ++i) {
      row.n = i;
      sink += formula::evaluate(*ten, row).number;
    }
  });
  const double direct = time_ms([&] {
    for (int i = 0; i < kRows; ++i) {
      row.n = i;
      // The reference fetches its numbers through the same accessor, so the ratio isolates the
      // cost of evaluating the formula.
      const double a = row.value("a").number, b = row.value("b").number, c = row.value("c").number;
      // Must stay the same calculation as the formula above. In row 4 all three values are 5, and
      // both give 6 * 5 - 2.5 + 3 = 30.5.
      sink += (a + 1) * b - c / 2 + 3;
    }
  });
  const double us = ms * 1000.0 / kRows;
  const double ref = direct * 1000.0 / kRows;
  print_figure("formula_row_us", us, "us", ratio_members("ref_us", us, ref));

  const auto regex = compile("test(prop(\"t\"), \"(a|b)+c[0-9]{2}\")");
  // Compiled once, ahead of the loop, from the same pattern that the formula contains.
  const RE2 pattern("(a|b)+c[0-9]{2}");
  const double rx_ms = time_ms([&] {
    for (int i = 0; i < kRows; ++i) {
      // The pattern needs two digits after the c, so endings 0 to 9 do not match: "xxababac5"
      // fails and "xxababac42" matches. Both loops build the text, so its cost is on each side.
      row.text = "xxababac" + std::to_string(i % 100);
      sink += formula::evaluate(*regex, row).boolean ? 1 : 0;
    }
  });
  const double rx_direct = time_ms([&] {
    for (int i = 0; i < kRows; ++i) {
      row.text = "xxababac" + std::to_string(i % 100);
      sink += RE2::PartialMatch(row.value("t").text, pattern) ? 1 : 0;
    }
  });
  const double rx_us = rx_ms * 1000.0 / kRows;
  print_figure("formula_regex_row_us", rx_us, "us", ratio_members("ref_us", rx_us, rx_direct * 1000.0 / kRows));
  // Reading sink gives the results a use, so the compiler cannot drop the timed loops as dead
  // work.
  if (sink == 42) std::printf("\n");
}

void limit_stop(const std::filesystem::path& folder) {
  {
    Opened o = open_repo(folder);
    // The inner map and its split run again for each element of the outer map, so the work
    // multiplies within every row.
    make_db(*o.repo, "heavy",
            {prop("n", "number"),
             prop("h", "formula",
                  json::Object().set("expr", "map(split(repeat(\"a\", 1000)), map(split(repeat(\"a\", 1000)), 1))"))});
    make_rows(*o.repo, "heavy", 10'000, [](int i) {
      return std::vector<std::pair<Path, json::Value>>{{Path{"prop", "n"}, json::Value(i)}};
    });
  }
  Opened o = open_repo(folder);
  o.projection->ensure_current(*o.repo);
  auto q = db::query::query_from_json(*json::parse(R"({"db":"heavy","limit":50})"));
  // Every row spends its own limit; the query is refused once they pass the
  // query's.
  const double ms = time_ms([&] {
    auto r = db::query::db_query(*o.repo, *o.projection, *q);
    // Here the refusal is the expected result: an answer, or an error with another code, fails the
    // check.
    must(!r && r.error().code == db::query::kQueryLimitCode, "limit query");
  });
  // One evaluation of the formula alone, up to its per-row limit.
  const std::vector<PropDef> props = {prop("n", "number")};
  // Repeats the expression of property h; if one changes, the other must follow, or the reference
  // measures a different formula.
  auto heavy = formula::check_source(formula::ParseCache::global(),
                                     "map(split(repeat(\"a\", 1000)), map(split(repeat(\"a\", 1000)), 1))", props);
  must(heavy.has_value(), "heavy");
  FixedRow row;
  const double one = time_ms([&] { (void)formula::evaluate(**heavy, row); });
  print_figure("formula_limit_stop", ms, "ms", ratio_members("ref_ms", ms, one));
}

}  // namespace

int main(int argc, char** argv) {
  // An argument names the one group of figures to run: query, rebuild,
  // formula or limit.
  const std::string only = argc > 1 ? argv[1] : "";
  // Without an argument every group runs. A name that matches none runs nothing and still exits
  // with 0.
  const auto wanted = [&](const char* group) { return only.empty() || only == group; };
  // Runs first, so the memory peak it reports cannot contain that of the later groups.
  if (wanted("query")) {
    const auto q = fresh_folder("query");
    queries(q);
    std::filesystem::remove_all(q);
  }
  if (wanted("rebuild")) {
    const auto r = fresh_folder("rebuild");
    rebuild(r);
    std::filesystem::remove_all(r);
  }
  if (wanted("formula")) formulas();
  if (wanted("limit")) {
    const auto l = fresh_folder("limit");
    limit_stop(l);
    std::filesystem::remove_all(l);
  }
  return 0;
}
