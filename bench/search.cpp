// Search figures on a generated workspace of 20,000 pages holding about
// 100 MB of text: a one-word query (p95, limit 50), the same word as a raw
// full-text MATCH (the expression the search sends: the word as a prefix,
// reading only the docids), a one-letter prefix, and a query of filters only.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/figure.h"
#include "engine/repo/fts.h"
#include "engine/repo/repo.h"
#include "engine/repo/search.h"

using namespace plumwick;
using plumwick::bench::print_figure;
using plumwick::bench::time_ms;

namespace {

constexpr int kPages = 20'000;
constexpr std::size_t kTextPerPage = 5'000;  // bytes: about 100 MB in all
constexpr int kRuns = 40;

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench setup failed: %s\n", what);
    std::exit(1);
  }
}

double p95(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 95 / 100)];
}

// Words of a small made-up language, a Zipf-like mix so some are common.
std::vector<std::string> vocabulary(std::mt19937& rng) {
  std::vector<std::string> words;
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  std::uniform_int_distribution<int> len(3, 9), letter(0, 25);
  for (int i = 0; i < 5000; ++i) {
    std::string w;
    for (int n = len(rng); n > 0; --n) w.push_back(letters[static_cast<std::size_t>(letter(rng))]);
    words.push_back(std::move(w));
  }
  return words;
}

}  // namespace

int main() {
  const auto folder = std::filesystem::temp_directory_path() / ("plumwick-bench-search-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  auto opened = repo::Repo::open(folder, std::nullopt, std::string("Personal"));
  must(opened.has_value(), "open");
  repo::Repo& r = **opened;

  std::mt19937 rng(42);
  const std::vector<std::string> words = vocabulary(rng);
  std::vector<double> weights;
  for (std::size_t i = 0; i < words.size(); ++i) weights.push_back(1.0 / static_cast<double>(i + 1));
  std::discrete_distribution<int> pick(weights.begin(), weights.end());
  must(r.conn.exec("BEGIN").has_value(), "begin");
  for (int i = 0; i < kPages; ++i) {
    std::string text;
    while (text.size() < kTextPerPage) {
      text += words[static_cast<std::size_t>(pick(rng))];
      text += ' ';
    }
    const std::string id = "page-" + std::to_string(i);
    const std::string title = words[static_cast<std::size_t>(pick(rng))] + " " + words[static_cast<std::size_t>(i % 4000)];
    const std::string snippet = text.substr(0, 300);
    must(r.conn
             .run("INSERT INTO page(id, space_id, parent_kind, parent_id, parent_stamp, sort_key, title, created_at, "
                  "updated_at, snippet, has_open_task, reminder_at) VALUES (?1, ?2, 'space', ?2, '', 'a0', ?3, ?4, ?5, "
                  "?6, ?7, ?8)",
                  id, r.personal_space, title, std::int64_t{1'700'000'000'000} + i, std::int64_t{1'700'000'000'000} + i,
                  snippet, i % 7 == 0 ? 1 : 0,
                  i % 11 == 0 ? std::optional<std::int64_t>(1'800'000'000'000) : std::nullopt)
             .has_value(),
         "page row");
    must(r.conn.run("INSERT INTO page_fts(docid, page_id, content) VALUES (?1, ?2, ?3)", std::int64_t{i + 1}, id,
                    fts::fold(title + "\n" + text))
             .has_value(),
         "fts row");
  }
  must(r.conn.exec("COMMIT").has_value(), "commit");
  must(r.ensure_page_index().has_value(), "index");

  // A word of middling frequency, found in about a thousand pages.
  const std::string word = words[1500];
  std::vector<double> word_ms, raw_ms, prefix_ms, filter_ms;
  for (int i = 0; i < kRuns; ++i) {
    word_ms.push_back(time_ms([&] { must(r.search(word, 50).has_value(), "search"); }));
    raw_ms.push_back(time_ms([&] {
      auto q = r.conn.cached("SELECT docid FROM page_fts WHERE page_fts MATCH ?1");
      must(q.has_value() && q->bind(1, repo::fts_match_text(word)).has_value(), "match");
      std::size_t n = 0;
      while (q->step().value_or(false)) ++n;
      must(n > 0, "match rows");
    }));
    prefix_ms.push_back(time_ms([&] { must(r.search("q", 50).has_value(), "prefix"); }));
    filter_ms.push_back(time_ms([&] { must(r.search("todo:open reminder:true", 50).has_value(), "filters"); }));
  }
  print_figure("search_word_p95", p95(word_ms), "ms");
  print_figure("search_raw_fts_p95", p95(raw_ms), "ms");
  print_figure("search_prefix_p95", p95(prefix_ms), "ms");
  print_figure("search_filters_p95", p95(filter_ms), "ms");
  opened->reset();
  std::filesystem::remove_all(folder);
  return 0;
}
