// Repository figures on a generated workspace: opening and the first
// children() over 20,000 pages, flushing a 200 KB page after a keystroke
// (p95), flushing a 5 MB page, and counting 50,000 outbox rows. Each figure
// has its reference measured in the same run: opening the database file with
// the same connection settings and the children's SELECT alone; the count's
// SELECT alone; for a flush, raw DEFLATE of the same snapshot text plus one
// SQLite write of the compressed bytes.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/figure.h"
#include "engine/crypto/compress.h"
#include "engine/repo/repo.h"
#include "engine/store/outbox.h"
#include "engine/store/workspace_db.h"

using namespace plumwick;
using plumwick::bench::must;
using plumwick::bench::print_figure;
using plumwick::bench::ref_members;
using plumwick::bench::time_ms;

namespace {

// The process id keeps concurrent runs apart. Whatever an earlier process with the same id left is
// deleted, and the folder itself is not created here.
std::filesystem::path temp_folder() {
  auto p = std::filesystem::temp_directory_path() / ("plumwick-bench-repo-" + std::to_string(::getpid()));
  std::filesystem::remove_all(p);
  return p;
}

// The page must already be open. The edit happens before the clock starts, so only the flush is
// timed, and each call puts one more "k" at the front of the title so that there is a change to
// write.
double flush_after_keystroke(repo::Repo& r, const std::string& id) {
  must(bool(r.edit_open_page(id, [](Editor& e) {
         e.begin_edit([&] { e.insert_text(EditTarget::title(), Utf16Offset(0), "k"); });
       })),
       "keystroke");
  return time_ms([&] { (void)r.flush_open_doc(id, std::nullopt); });
}

// What a flush of the page cannot go below: its snapshot text deflated and
// the compressed bytes written in one transaction.
double flush_reference(repo::Repo& r, const std::string& id) {
  // Taking the state and building its snapshot text stay outside the timed part, as does creating
  // the table, which exists already from the second call on.
  DocState state = r.open_doc(id)->editor.state;
  const std::string text = state.snapshot_text();
  store::Db& db = r.db();
  must(bool(db.exec("CREATE TABLE IF NOT EXISTS bench_blob(id TEXT PRIMARY KEY, data BLOB NOT NULL)")), "table");
  return time_ms([&] {
    const auto packed = crypto::deflate(crypto::as_bytes(text));
    // The && chain stops at the first step that fails. The fixed key 'x' makes each call replace
    // the same row, so the table stays at one row however many rounds run.
    must(bool(db.exec("BEGIN")) && bool(db.run("INSERT OR REPLACE INTO bench_blob(id, data) VALUES ('x', ?1)",
                                               store::as_blob(packed))) &&
             bool(db.exec("COMMIT")),
         "reference write");
  });
}

// Takes the value at position 95 % of the count, rounded down: for 40 values 38, index 37, which
// leaves two slower ones above it. It needs at least two values, as one would give position 0 and
// an index below the start.
double p95(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(v.size() * 95 / 100) - 1];
}

// Builds the page as a single paragraph with one run of text. Whole phrases of 27 bytes are added,
// so the body can pass the wanted size by up to 26 bytes.
std::string make_text_page(repo::Repo& r, const std::string& id, std::size_t bytes) {
  std::string body;
  body.reserve(bytes);
  while (body.size() < bytes) body += "lorem ipsum dolor sit amet ";
  auto made = r.edit(id, repo::EditOptions::creating(repo::CreateDoc{r.personal_space(), "page"}), [&](Editor& e) {
    (void)e.insert_blocks(std::nullopt, std::nullopt, {BlockRecord("p", RichText{Run::text_run(body)})});
  });
  must(bool(made), "page");
  return id;
}

}  // namespace

int main() {
  const auto folder = temp_folder();
  {
    // This repository lives only inside the block. It is destroyed before the timed open below,
    // which therefore starts from a closed workspace.
    auto r = repo::Repo::open(folder, std::nullopt, std::string("Personal"));
    must(bool(r), "open");
    store::Db& db = (*r)->db();
    // One transaction holds all 70,000 rows; without it SQLite would commit each insert by itself
    // and the setup would take far longer.
    must(bool(db.exec("BEGIN")), "begin");
    const std::string_view page_sql =
        "INSERT INTO page(id, space_id, parent_kind, parent_id, parent_stamp, sort_key, title, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, '', ?5, ?6, 1, 1)";
    for (int i = 0; i < 20'000; ++i) {
      auto q = db.cached(page_sql);
      must(bool(q), "prepare");
      const std::string id = "page-" + std::to_string(i);
      const bool top = i < 200;
      // The first 200 pages sit directly in the space, and the rest are shared out below them:
      // page-200 and page-400 both go under page-0, 99 children for each top page. A parent's
      // number is always lower, so its row is there before its children's.
      const std::string parent = top ? (*r)->personal_space() : "page-" + std::to_string(i % 200);
      must(q->bind_all(id, (*r)->personal_space(), std::string(top ? "space" : "page"), parent,
                       "a" + std::to_string(i), "Page " + std::to_string(i)) &&
               q->run(),
           "page row");
    }
    for (int i = 0; i < 50'000; ++i) {
      auto ob = db.cached(
          "INSERT INTO outbox(space_id, doc_id, ctr, n, kv, data, sig, created_at, actor) "
          "VALUES ('s', ?1, ?2, 1, 0, X'7b7d', X'', 1, '0000000000000001')");
      must(bool(ob), "prepare outbox");
      // The rows are spread over 500 documents, 100 for each, while the counter i + 1 is different
      // in every row.
      must(ob->bind_all("page-" + std::to_string(i % 500), static_cast<std::int64_t>(i + 1)) && ob->run(), "outbox");
    }
    must(bool(db.exec("COMMIT")), "commit");
  }

  // Declared outside the timed lambda because the same open repository serves all the figures that
  // follow.
  std::unique_ptr<repo::Repo> r;
  const double open_ms = time_ms([&] {
    auto opened = repo::Repo::open(folder, std::nullopt, std::string("Personal"));
    must(bool(opened), "reopen");
    r = std::move(*opened);
    must(bool(r->ensure_page_index()), "index");
    (void)r->page_index().children(store::ParentRef::space(r->personal_space()));
  });
  std::size_t listed = 0;
  // Opens a second connection while the repository is still open, and runs after it, so the file
  // has already been read once.
  const double open_ref = time_ms([&] {
    auto db = store::open_workspace_store(folder / "workspace.db");
    must(bool(db), "reference open");
    auto q = db->cached(
        "SELECT id, title, sort_key FROM page WHERE parent_kind = 'space' AND parent_id = ?1 ORDER BY sort_key");
    must(q && q->bind_all(r->personal_space()), "reference children");
    while (auto has = q->step()) {
      // The outer condition ends the loop when a step fails, this one when the rows run out.
      if (!*has) break;
      ++listed;
    }
  });
  print_figure("open_first_children", open_ms, "ms",
               ref_members(open_ms, open_ref) + ",\"pages\":20000,\"children\":" + std::to_string(listed));

  const double count_ms = time_ms([&] { (void)store::outbox_count(r->db()); });
  const double count_ref = time_ms([&] { must(bool(r->db().exec("SELECT count(*) FROM outbox")), "count"); });
  print_figure("outbox_count_50k", count_ms, "ms", ref_members(count_ms, count_ref));

  const std::string small = make_text_page(*r, "bench-200k", 200 * 1024);
  must(bool(r->open_page(small)), "open 200k");
  std::vector<double> times, refs;
  // Figure and reference alternate, so a slow spell of the disk falls on both lists and not on one
  // alone.
  for (int i = 0; i < 40; ++i) {
    times.push_back(flush_after_keystroke(*r, small));
    refs.push_back(flush_reference(*r, small));
  }
  const double small_ms = p95(times);
  print_figure("flush_200kb_p95", small_ms, "ms", ref_members(small_ms, p95(refs)));

  const std::string big = make_text_page(*r, "bench-5m", 5 * 1024 * 1024);
  must(bool(r->open_page(big)), "open 5m");
  (void)flush_after_keystroke(*r, big);  // warm
  // A single timing and no percentile, taken after one untimed-for-the-record flush of the same
  // page.
  const double big_ms = flush_after_keystroke(*r, big);
  const double big_ref = flush_reference(*r, big);
  print_figure("flush_5mb", big_ms, "ms", ref_members(big_ms, big_ref));

  // Closes the database before its folder is deleted.
  r.reset();
  std::filesystem::remove_all(folder);
  return 0;
}
