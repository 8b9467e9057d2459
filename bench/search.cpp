// Search figures on a generated workspace of 20,000 pages holding about
// 100 MB of text: a one-word query (p95, limit 50), the same word as a raw
// full-text MATCH (the word as a prefix, as the search sends it, with the
// matching pages' ids read from their rows) through the store's statement
// cache, a one-letter prefix, and a query of filters only.
// Then, each on a workspace of its own: setting one meta key of a closed page
// (median), the tag listing with 1,000 tags over 200,000 tagged pages, and
// storing a 1 GiB attachment (throughput and peak memory growth; given the
// argument attachment_1gib_mbps, those alone).
#include <fcntl.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

#include "bench/figure.h"
#include "bench/workspace_fill.h"
#include "engine/crypto/compress.h"
#include "engine/repo/attachments.h"
#include "engine/io/fts.h"
#include "engine/repo/repo.h"
#include "engine/repo/search.h"
#include "engine/store/docs.h"
#include "engine/repo/tags.h"

using namespace plumwick;
using plumwick::bench::must;
using plumwick::bench::print_figure;
using plumwick::bench::ref_members;
using plumwick::bench::time_ms;

namespace {

constexpr int kPages = 20'000;
constexpr std::size_t kTextPerPage = 5'000;  // bytes: about 100 MB in all
constexpr int kRuns = 40;

double p95(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 95 / 100)];
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::filesystem::path fresh_folder(const char* what) {
  auto p = std::filesystem::temp_directory_path() /
           ("plumwick-bench-" + std::string(what) + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(p);
  return p;
}

std::unique_ptr<repo::Repo> open_repo(const std::filesystem::path& folder) {
  auto opened = repo::Repo::open(folder, std::nullopt, std::string("Personal"));
  must(opened.has_value(), "open");
  return std::move(*opened);
}

// One meta key set on closed pages of about 2 KB of text each; more pages
// than the document cache holds, so every call loads its page's state.
void set_page_meta_closed() {
  const auto folder = fresh_folder("meta");
  auto r = open_repo(folder);
  std::string body;
  while (body.size() < 2000) body += "a few words of an ordinary note ";
  std::vector<std::string> pages;
  for (int i = 0; i < 200; ++i) {
    auto made = r->create_page(store::ParentRef::space(r->personal_space()), "Note " + std::to_string(i), std::nullopt,
                               std::nullopt, {BlockRecord("p", RichText{Run::text_run(body)})});
    must(made.has_value(), "page");
    pages.push_back(*made);
  }
  std::vector<double> ms;
  for (int round = 0; round < 2; ++round)
    for (const std::string& id : pages) {
      const std::optional<json::Value> value = round == 0 ? std::optional<json::Value>(json::Value(true)) : std::nullopt;
      ms.push_back(time_ms([&] { must(r->set_page_meta(id, "dock", value).has_value(), "set_page_meta"); }));
    }
  // What a meta write on a closed page cannot go below: its stored state read
  // and inflated (against its queued change, if it was deflated so), then
  // deflated the same way and written back in one transaction.
  std::vector<double> ref;
  for (const std::string& id : pages)
    ref.push_back(time_ms([&] {
      std::optional<store::StoredDoc> stored = store::stored_doc(r->db(), id);
      must(stored && stored->state, "state");
      auto plain = crypto::inflate_limited(*stored->state, std::size_t{1} << 30, stored->base);
      must(plain.has_value(), "inflate");
      const auto packed = crypto::deflate(*plain, 6, stored->base);
      must(r->db().exec("BEGIN") && r->db().run("UPDATE doc SET state = ?1 WHERE id = ?2", store::as_blob(packed), id) &&
               r->db().exec("COMMIT"),
           "write state");
    }));
  print_figure("set_page_meta_closed_median", median(ms), "ms", ref_members(median(ms), median(ref)));
  r.reset();
  std::filesystem::remove_all(folder);
}

// 1,000 tags (100 top tags of 9 children each) over 200,000 pages, each
// carrying one tag; a page in fifty is in the trash, half through a trashed
// parent.
void tags_listing() {
  const auto folder = fresh_folder("tags");
  auto r = open_repo(folder);
  constexpr int kTagged = 200'000, kTags = 1'000, kTop = 2'000;
  must(r->db().exec("BEGIN").has_value(), "begin");
  for (int i = 0; i < kTags; ++i) {
    const std::optional<std::string> parent =
        i < 100 ? std::nullopt : std::optional<std::string>("tag-" + std::to_string(i % 100));
    must(r->db()
             .run("INSERT INTO tag(id, space_id, name, parent_id) VALUES (?1, ?2, ?3, ?4)", "tag-" + std::to_string(i),
                  r->personal_space(), "Tag " + std::to_string(i), parent)
             .has_value(),
         "tag row");
  }
  for (int i = 0; i < kTagged; ++i) {
    const bool top = i < kTop;
    const std::string id = "page-" + std::to_string(i);
    const std::optional<std::int64_t> trashed = i % 100 == 7 || i % 100 == 57 ? std::optional<std::int64_t>(5) : std::nullopt;
    must(r->db()
             .run("INSERT INTO page(id, space_id, parent_kind, parent_id, parent_stamp, sort_key, title, trashed_at, "
                  "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, '', ?5, ?6, ?7, 1, 1)",
                  id, r->personal_space(), std::string(top ? "space" : "page"),
                  top ? r->personal_space() : "page-" + std::to_string(i % kTop), "a" + std::to_string(i),
                  "Page " + std::to_string(i), trashed)
             .has_value(),
         "page row");
    must(r->db().run("INSERT INTO page_tag(page_id, tag_id) VALUES (?1, ?2)", id, "tag-" + std::to_string(i % kTags))
             .has_value(),
         "page tag");
  }
  must(r->db().exec("COMMIT").has_value(), "commit");
  must(r->ensure_page_index().has_value(), "index");
  // Each listing beside its reference, the counts in plain SQL: tagged pages
  // per tag, leaving out those in the trash.
  std::vector<double> ms, ref;
  for (int i = 0; i < 10; ++i) {
    ms.push_back(time_ms([&] { must(tags(*r).value().size() == kTags, "tags"); }));
    ref.push_back(time_ms([&] {
      auto q = r->db().cached(
          "SELECT t.id, t.name, t.parent_id, count(p.id) FROM tag t LEFT JOIN page_tag pt ON pt.tag_id = t.id "
          "LEFT JOIN page p ON p.id = pt.page_id AND p.trashed_at IS NULL GROUP BY t.id");
      must(q.has_value(), "tags query");
      std::size_t n = 0;
      while (q->step().value_or(false)) ++n;
      must(n == kTags, "tag rows");
    }));
  }
  print_figure("tags_1k_200k", median(ms), "ms", ref_members(median(ms), median(ref)));
  r.reset();
  std::filesystem::remove_all(folder);
}

// A source of `size` bytes made on the fly, 64 KiB at a time, each piece
// different, so no file is ever held in memory.
class MadeUpContent : public std::streambuf {
 public:
  explicit MadeUpContent(std::uint64_t size) : left_(size) {}

 protected:
  int_type underflow() override {
    if (left_ == 0) return traits_type::eof();
    std::memcpy(buf_.data(), &piece_, sizeof piece_);
    for (std::size_t i = sizeof piece_; i < buf_.size(); ++i) buf_[i] = static_cast<char>((i * 131 + piece_) & 0xFF);
    ++piece_;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, buf_.size()));
    left_ -= n;
    setg(buf_.data(), buf_.data(), buf_.data() + n);
    return traits_type::to_int_type(buf_[0]);
  }

 private:
  std::array<char, 65'536> buf_{};
  std::uint64_t left_;
  std::uint64_t piece_ = 0;
};

// "VmRSS" or "VmHWM" of this process, in KiB.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::stol(line.substr(key.size()));
  return -1;
}

// The same bytes hashed with SHA-256 through OpenSSL alone and written to a
// plain file with one fsync at the end: the limit of storing an attachment.
double attachment_reference(const std::filesystem::path& file, std::uint64_t size) {
  MadeUpContent content(size);
  std::istream source(&content);
  std::vector<char> buf(65'536);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  must(ctx && fd >= 0, "reference file");
  const double ms = time_ms([&] {
    must(EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1, "digest");
    while (source.read(buf.data(), static_cast<std::streamsize>(buf.size())) || source.gcount() > 0) {
      const auto n = static_cast<std::size_t>(source.gcount());
      must(EVP_DigestUpdate(ctx, buf.data(), n) == 1, "digest");
      for (std::size_t done = 0; done < n;) {
        const ssize_t w = ::write(fd, buf.data() + done, n - done);
        must(w > 0, "write");
        done += static_cast<std::size_t>(w);
      }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    must(EVP_DigestFinal_ex(ctx, digest, &len) == 1 && ::fsync(fd) == 0, "finish");
  });
  ::close(fd);
  EVP_MD_CTX_free(ctx);
  std::filesystem::remove(file);
  return ms;
}

void attachment_store() {
  const auto folder = fresh_folder("attachment");
  auto r = open_repo(folder);
  constexpr std::uint64_t kSize = std::uint64_t{1} << 30;
  // The reference runs before and after the figure and keeps the faster run:
  // the disk's pace drifts with what was written just before.
  double ref_ms = attachment_reference(folder / "reference.bin", kSize);
  ::sync();
  MadeUpContent content(kSize);
  std::istream source(&content);
  const long rss_before = status_kib("VmRSS");
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  std::optional<repo::StoredContent> stored;
  const double ms = time_ms([&] {
    auto s = store_attachment_content(*r, source);
    must(s.has_value(), "store attachment");
    stored = std::move(*s);
  });
  must(stored->size == static_cast<std::int64_t>(kSize), "attachment size");
  const long peak = status_kib("VmHWM");
  const double mbps = static_cast<double>(kSize) / 1e6 / (ms / 1000.0);
  ::sync();
  const long ref_rss_before = status_kib("VmRSS");
  std::ofstream("/proc/self/clear_refs") << "5";
  ref_ms = std::min(ref_ms, attachment_reference(folder / "reference.bin", kSize));
  const long ref_peak = status_kib("VmHWM");
  const double ref_mbps = static_cast<double>(kSize) / 1e6 / (ref_ms / 1000.0);
  print_figure("attachment_1gib_mbps", mbps, "MB/s", ref_members(mbps, ref_mbps, "ref_mbps"));
  // Beside the growth, the reference's own (one 64 KiB buffer and the hash).
  const double growth = static_cast<double>(std::max(0L, peak - rss_before)) / 1024.0;
  const double ref_growth = static_cast<double>(std::max(0L, ref_peak - ref_rss_before)) / 1024.0;
  print_figure("attachment_1gib_memory_growth", growth, "MiB",
               ref_members(growth, std::max(ref_growth, 1.0 / 1024.0), "ref_mib") + ",\"limit_mib\":2");
  r.reset();
  std::filesystem::remove_all(folder);
}

// The figures of the generated 20,000-page workspace.
void search_figures() {
  const auto folder = std::filesystem::temp_directory_path() / ("plumwick-bench-search-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  auto opened = repo::Repo::open(folder, std::nullopt, std::string("Personal"));
  must(opened.has_value(), "open");
  repo::Repo& r = **opened;
  std::mt19937 rng(42);
  const std::vector<std::string> words = bench::vocabulary(rng, 5000);
  bench::fill_pages(r, words, rng, bench::FillShape{kPages, kTextPerPage, 4000});

  // A word of middling frequency, found in about a thousand pages.
  const std::string word = words[1500];
  // The first search after the index is loaded also builds the index's
  // tree maps, once; the figures measure the searches after it.
  must(search(r, word, 50).has_value(), "first search");
  std::vector<double> word_ms, raw_ms, prefix_ms, raw_prefix_ms, filter_ms, raw_filter_ms, cached_ms, c_api_ms;
  constexpr std::string_view kMatch =
      "SELECT p.id FROM page_fts f JOIN page p ON p.rowid = f.docid WHERE page_fts MATCH ?1";
  const auto raw_match = [&](const std::string& text) {
    auto q = r.db().cached(kMatch);
    must(q.has_value() && q->bind(1, text).has_value(), "match");
    std::size_t n = 0;
    while (q->step().value_or(false)) ++n;
    return n;
  };
  // The raw MATCH's own reference: the same statement straight through
  // SQLite's C API on the same connection, prepared once.
  const std::string match_text = repo::fts_match_text(word);
  sqlite3_stmt* plain = nullptr;
  const int prepared =
      sqlite3_prepare_v2(r.db().handle(), kMatch.data(), static_cast<int>(kMatch.size()), &plain, nullptr);
  must(prepared == SQLITE_OK, "prepare match");
  const auto c_api_match = [&] {
    sqlite3_reset(plain);
    const int bound =
        sqlite3_bind_text(plain, 1, match_text.data(), static_cast<int>(match_text.size()), SQLITE_STATIC);
    must(bound == SQLITE_OK, "bind match");
    std::size_t n = 0;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(plain)) == SQLITE_ROW) ++n;
    must(rc == SQLITE_DONE && n > 0, "plain match rows");
  };
  // Each figure beside its reference, the two in turn first: whichever runs
  // second finds the pages the first one read still in the caches.
  const auto side_by_side = [](int round, std::vector<double>& ms, auto&& figure, std::vector<double>& ref,
                               auto&& reference) {
    if (round % 2 == 0) {
      ms.push_back(time_ms(figure));
      ref.push_back(time_ms(reference));
    } else {
      ref.push_back(time_ms(reference));
      ms.push_back(time_ms(figure));
    }
  };
  for (int i = 0; i < kRuns; ++i) {
    side_by_side(
        i, word_ms, [&] { must(search(r, word, 50).has_value(), "search"); }, raw_ms,
        [&] { must(raw_match(repo::fts_match_text(word)) > 0, "match rows"); });
    side_by_side(
        i, cached_ms, [&] { must(raw_match(repo::fts_match_text(word)) > 0, "match rows"); }, c_api_ms, c_api_match);
    side_by_side(
        i, prefix_ms, [&] { must(search(r, "q", 50).has_value(), "prefix"); }, raw_prefix_ms,
        [&] { (void)raw_match(repo::fts_match_text("q")); });
    side_by_side(
        i, filter_ms, [&] { must(search(r, "todo:open reminder:true", 50).has_value(), "filters"); }, raw_filter_ms,
        [&] {
          auto q = r.db().cached(
              "SELECT id, title, snippet FROM page WHERE has_open_task = 1 AND reminder_at IS NOT NULL "
              "ORDER BY updated_at DESC LIMIT 50");
          must(q.has_value(), "filter query");
          while (q->step().value_or(false)) {
          }
        });
  }
  print_figure("search_word_p95", p95(word_ms), "ms", ref_members(p95(word_ms), p95(raw_ms)));
  sqlite3_finalize(plain);
  print_figure("search_raw_fts_p95", p95(cached_ms), "ms", ref_members(p95(cached_ms), p95(c_api_ms)));
  print_figure("search_prefix_p95", p95(prefix_ms), "ms", ref_members(p95(prefix_ms), p95(raw_prefix_ms)));
  print_figure("search_filters_p95", p95(filter_ms), "ms", ref_members(p95(filter_ms), p95(raw_filter_ms)));
  opened->reset();
  std::filesystem::remove_all(folder);
}

}  // namespace

// Names given as arguments run only those figures.
int main(int argc, char** argv) {
  const std::vector<std::string_view> wanted(argv + 1, argv + argc);
  auto runs = [&](std::initializer_list<std::string_view> names) {
    if (wanted.empty()) return true;
    for (std::string_view n : names)
      if (std::find(wanted.begin(), wanted.end(), n) != wanted.end()) return true;
    return false;
  };
  if (runs({"search_word_p95", "search_raw_fts_p95", "search_prefix_p95", "search_filters_p95"})) search_figures();
  if (runs({"set_page_meta_closed_median"})) set_page_meta_closed();
  if (runs({"tags_1k_200k"})) tags_listing();
  if (runs({"attachment_1gib_mbps", "attachment_1gib_memory_growth"})) attachment_store();
  return 0;
}
