// Figures of a large workspace: 50,000 generated pages of about 2 KB of text
// each, with ids, parent stamps and authors as long as real ones, in a tree
// (100 top pages, every other page under the page of an eighth of its
// number), with 300 nested tags (30 top tags of 9 children) on about 60,000
// page-tag rows. Each figure beside its reference measured
// in the same run:
// - sidebar_first_children_50k: the first listing of the space's top pages
//   after the workspace is opened (the page index loaded on the way),
//   against the second listing; the median of five starts;
// - recently_updated_50k: the 8 pages updated last (median; the first call
//   as first_ms), against the indexed SELECT of the same rows;
// - search_tag_50k and search_negated_50k: a common word with a tag filter,
//   and with another common word negated, against the raw full-text MATCH
//   of the word.
// Names given as arguments run only those figures.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/figure.h"
#include "bench/workspace_fill.h"
#include "desktop/cmd_page/lists.h"
#include "engine/repo/repo.h"
#include "engine/repo/search.h"
#include "engine/store/page_index.h"

using namespace plumwick;
using plumwick::bench::median_ms;
using plumwick::bench::must;
using plumwick::bench::print_figure;
using plumwick::bench::ref_members;
using plumwick::bench::time_ms;

namespace {

constexpr int kPages = 50'000;
constexpr int kTopPages = 100;
constexpr int kTopTags = 30, kTagsPerTop = 9;
constexpr int kRuns = 15;
constexpr int kStarts = 5;

std::string page_id(int i) { return bench::page_id(i, true); }

std::unique_ptr<repo::Repo> open_repo(const std::filesystem::path& folder) {
  auto opened = repo::Repo::open(folder, std::nullopt, std::string("Personal"));
  must(opened.has_value(), "open");
  return std::move(*opened);
}

// The tree and the tags written straight into the rows of the generated pages.
void shape_workspace(repo::Repo& r) {
  must(r.db().exec("BEGIN").has_value(), "begin");
  // Each row as a page written by the application has it: its parent's
  // stamp, and its author as creator and last editor.
  for (int i = 0; i < kPages; ++i) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%016d-%016x-%016d", i + 1, 0x5eed1234u, i);
    const bool top = i < kTopPages;
    must(r.db()
             .run("UPDATE page SET parent_kind = ?2, parent_id = ?3, parent_stamp = ?4, created_by = ?5, "
                  "updated_by = ?5 WHERE id = ?1",
                  page_id(i), top ? "space" : "page", top ? r.personal_space() : page_id(i / 8), std::string(stamp),
                  r.user_id())
             .has_value(),
         "tree");
  }
  constexpr int kTags = kTopTags * (1 + kTagsPerTop);
  for (int i = 0; i < kTags; ++i) {
    const bool top = i < kTopTags;
    const std::string name = top ? "topic" + std::to_string(i) : "sub" + std::to_string(i / kTopTags);
    const std::optional<std::string> parent =
        top ? std::nullopt : std::optional<std::string>("tag-" + std::to_string(i % kTopTags));
    must(r.db()
             .run("INSERT INTO tag(id, space_id, name, parent_id) VALUES (?1, ?2, ?3, ?4)", "tag-" + std::to_string(i),
                  r.personal_space(), name, parent)
             .has_value(),
         "tag row");
  }
  for (int i = 0; i < kPages; ++i) {
    const std::string page = page_id(i);
    must(r.db()
             .run("INSERT INTO page_tag(page_id, tag_id) VALUES (?1, ?2)", page, "tag-" + std::to_string(i % kTags))
             .has_value(),
         "page tag");
    if (i % 5 == 0 && (i * 7) % kTags != i % kTags)
      must(r.db()
               .run("INSERT INTO page_tag(page_id, tag_id) VALUES (?1, ?2)", page, "tag-" + std::to_string((i * 7) % kTags))
               .has_value(),
           "second page tag");
  }
  must(r.db().exec("COMMIT").has_value(), "commit");
}

// The pages a raw full-text MATCH of the word finds, their ids read from
// their rows.
std::size_t raw_match(repo::Repo& r, const std::string& word) {
  auto q = r.db().cached("SELECT p.id FROM page_fts f JOIN page p ON p.rowid = f.docid WHERE page_fts MATCH ?1");
  must(q.has_value() && q->bind(1, repo::fts_match_text(word)).has_value(), "match");
  std::size_t n = 0;
  while (q->step().value_or(false)) ++n;
  return n;
}

// Median of the figure and of its reference, the two in turn and each
// first every other round, so neither always finds the other's pages cached.
template <class F, class R>
std::pair<double, double> side_by_side(F&& figure, R&& reference) {
  std::vector<double> ms, ref;
  for (int i = 0; i < kRuns; ++i) {
    if (i % 2 == 0) {
      ms.push_back(time_ms(figure));
      ref.push_back(time_ms(reference));
    } else {
      ref.push_back(time_ms(reference));
      ms.push_back(time_ms(figure));
    }
  }
  std::sort(ms.begin(), ms.end());
  std::sort(ref.begin(), ref.end());
  return {ms[ms.size() / 2], ref[ref.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> wanted(argv + 1, argv + argc);
  auto runs = [&](std::string_view name) {
    return wanted.empty() || std::find(wanted.begin(), wanted.end(), name) != wanted.end();
  };
  const auto folder = std::filesystem::temp_directory_path() / ("plumwick-bench-scale-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::mt19937 rng(7);
  const std::vector<std::string> words = bench::vocabulary(rng, 5000);
  {
    auto r = open_repo(folder);
    bench::fill_pages(*r, words, rng, bench::FillShape{kPages, 2'000, 4'000, true});
    shape_workspace(*r);
  }

  // Opened again, as after a start: the file is in the system's cache.
  auto r = open_repo(folder);
  const auto root = store::ParentRef::space(r->personal_space());
  if (runs("sidebar_first_children_50k")) {
    // Several starts, each a workspace opened anew, the median of each
    // listing taken.
    std::vector<double> firsts, seconds;
    for (int start = 0; start < kStarts; ++start) {
      if (start > 0) {
        r.reset();
        r = open_repo(folder);
      }
      json::Array first_list, second_list;
      firsts.push_back(time_ms([&] {
        auto listed = desktop::cmd_page::children_json(*r, root);
        must(listed.has_value(), "first listing");
        first_list = std::move(*listed);
      }));
      seconds.push_back(time_ms([&] {
        auto listed = desktop::cmd_page::children_json(*r, root);
        must(listed.has_value(), "second listing");
        second_list = std::move(*listed);
      }));
      must(first_list.size() == kTopPages && first_list == second_list, "listed pages");
    }
    std::sort(firsts.begin(), firsts.end());
    std::sort(seconds.begin(), seconds.end());
    const double first = firsts[firsts.size() / 2], second = seconds[seconds.size() / 2];
    char members[96];
    std::snprintf(members, sizeof members, ",\"starts\":%d,\"first_min_ms\":%.6g,\"first_max_ms\":%.6g", kStarts,
                  firsts.front(), firsts.back());
    print_figure("sidebar_first_children_50k", first, "ms", ref_members(first, second) + members);
  }
  must(r->ensure_page_index().has_value(), "index");

  if (runs("recently_updated_50k")) {
    // The first call after the start, printed beside the figure.
    const double first = time_ms([&] { must(store::recently_updated(r->page_index(), 8).size() == 8, "first"); });
    const auto [ms, ref] = side_by_side(
        [&] { must(store::recently_updated(r->page_index(), 8).size() == 8, "recently updated"); },
        [&] {
          auto q = r->db().cached(
              "SELECT id, title, updated_at FROM page WHERE is_template = 0 AND trashed_at IS NULL "
              "ORDER BY updated_at DESC, id LIMIT 8");
          must(q.has_value(), "recent query");
          std::size_t n = 0;
          while (q->step().value_or(false)) ++n;
          must(n == 8, "recent rows");
        });
    char first_member[64];
    std::snprintf(first_member, sizeof first_member, ",\"first_ms\":%.6g", first);
    print_figure("recently_updated_50k", ms, "ms", ref_members(ms, ref) + first_member);
  }

  // Common words: the 31st and the 11th most frequent of the mix.
  const std::string word = words[30], negated = words[10];
  // The first search builds the index's tree maps, once.
  must(repo::search(*r, word, 50).has_value(), "first search");
  if (runs("search_tag_50k")) {
    const std::string query = word + " tag:topic7";
    const auto [ms, ref] = side_by_side(
        [&] { must(!repo::search(*r, query, 50).value().empty(), "tag search"); },
        [&] { must(raw_match(*r, word) > 0, "match rows"); });
    print_figure("search_tag_50k", ms, "ms", ref_members(ms, ref) + ",\"matches\":" + std::to_string(raw_match(*r, word)));
  }
  if (runs("search_negated_50k")) {
    const std::string query = word + " -" + negated;
    const auto [ms, ref] = side_by_side(
        [&] { must(!repo::search(*r, query, 50).value().empty(), "negated search"); },
        [&] { must(raw_match(*r, word) > 0, "match rows"); });
    print_figure("search_negated_50k", ms, "ms",
                 ref_members(ms, ref) + ",\"negated_matches\":" + std::to_string(raw_match(*r, negated)));
  }
  r.reset();
  std::filesystem::remove_all(folder);
  return 0;
}
