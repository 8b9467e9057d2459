#include "engine/repo/search.h"

#include "common/log.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "engine/repo/repo.h"
#include "engine/repo/search_query.h"
#include "engine/repo/search_text.h"
#include "engine/repo/tag_paths.h"
#include "engine/repo/tags.h"
#include "engine/store/page_rows.h"
#include "crdt/text_units.h"

namespace plumwick::repo {

namespace search_local {
namespace {

using IdSet = std::unordered_set<std::string>;

bool contains(const std::vector<std::string>& v, std::string_view s) { return std::find(v.begin(), v.end(), s) != v.end(); }

std::size_t count_code_points(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// The `count` characters of `text` from character `start` on, line breaks
// made spaces; bytes that are not UTF-8 read as U+FFFD, one character each.
std::string text_window(std::string_view text, std::size_t start, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < start && i < text.size(); ++n) utf::next_or_replacement(text, i);
  std::string out;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) {
    const char32_t c = utf::next_or_replacement(text, i);
    utf::append(out, c == U'\n' ? U' ' : c);
  }
  return out;
}

// A text folded and trimmed as the query's filter values are.
std::string searchable(std::string_view text) { return std::string(utf::trim_white_space(fold_search_text(text))); }

}  // namespace
}  // namespace search_local
using namespace search_local;

json::Value to_json(const PageHit& hit) {
  json::Array path;
  for (const std::string& t : hit.path) path.emplace_back(t);
  return json::Value(json::Object().set("page", store::to_json(hit.page)).set("snippet", hit.snippet).set("path", std::move(path)));
}

std::string fts_match_text(std::string_view word) {
  const std::vector<std::string> tokens = search_tokens(word);
  if (tokens.empty()) return {};
  if (tokens.size() == 1) return tokens[0] + "*";
  std::string out = "\"";
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) out += ' ';
    out += tokens[i];
  }
  return out + "*\"";
}

bool tag_filter_matches(const std::vector<std::string>& paths, std::string_view v) {
  const std::string value(v);
  for (const std::string& n : paths) {
    if (n == value || n.starts_with(value + "/") || n.ends_with("/" + value) ||
        n.find("/" + value + "/") != std::string::npos)
      return true;
  }
  return false;
}

std::optional<std::unordered_set<std::string>> fts_match(Repo& repo, std::string_view word) {
  const std::string expr = fts_match_text(word);
  if (expr.empty()) return std::nullopt;
  // Open pages' flushes may have left their entries behind.
  if (!index_due_search_text(repo)) return std::nullopt;
  return store::fts_match(repo.db(), expr);
}

namespace search_local {
namespace {

// Whether every word is in the folded title.
bool title_holds(std::string_view folded_title, const std::vector<std::string>& words) {
  for (const std::string& w : words)
    if (folded_title.find(w) == std::string_view::npos) return false;
  return true;
}

// Pages whose title holds every word first, then newer pages, then by id.
struct RankKey {
  bool title_hit;
  std::int64_t updated_at;
  std::size_t index;  // into the hits
};

// The pages whose full-text rows match every word that makes a MATCH
// expression, each ranked from its page row; none when no word does (or no
// statement runs), so that every page is a candidate.
std::optional<std::vector<RankedHit>> word_candidates(Repo& repo, const std::vector<std::string>& words) {
  std::optional<std::vector<RankedHit>> out;
  for (const std::string& w : words) {
    const std::string expr = fts_match_text(w);
    if (expr.empty()) continue;
    if (out) {
      auto found = store::fts_match(repo.db(), expr);
      if (!found) continue;
      std::erase_if(*out, [&](const RankedHit& h) { return !found->contains(h.id); });
      continue;
    }
    std::vector<RankedHit> hits;
    const auto read = store::for_each_fts_match(
        repo.db(), expr, [&](std::string_view id, std::string_view title, std::int64_t updated_at) {
          hits.push_back(RankedHit{std::string(id), {}, title_holds(fold_search_text(title), words), updated_at});
        });
    if (read) out = std::move(hits);
  }
  return out;
}

}  // namespace
}  // namespace search_local

Result<std::vector<PageHit>> search(Repo& repo, std::string_view text, std::size_t limit) {
  PW_TRY(repo.ensure_page_index());
  const std::string_view trimmed = utf::trim_white_space(text);
  if (trimmed.empty() || limit == 0) return std::vector<PageHit>{};
  const SearchQuery q = parse_search_query(trimmed, std::max<std::int64_t>(0, repo.now_ms()), repo.time_zone());
  // Open pages' flushes may have left their entries behind: they are
  // written before the words are matched (when that fails, the search
  // answers from the entries as they are).
  if (!q.words.empty() || !q.not_words.empty())
    log::warn_if_failed("plumwick_engine::repo", "full-text entries", index_due_search_text(repo));
  // One read transaction for all the statements below (a read needs none
  // of its own then); nothing is written, so it is released unchanged.
  auto reading = store::Savepoint::begin(repo.db());

  std::optional<std::vector<RankedHit>> candidates = word_candidates(repo, q.words);
  IdSet excluded;
  for (const std::string& w : q.not_words)
    if (auto found = fts_match(repo, w)) excluded.merge(*found);

  std::unordered_map<std::string, std::string> tag_names;             // tag id -> folded path
  std::unordered_map<std::string, std::vector<std::string>> page_tags;  // page id -> tag ids
  if (!q.tags.empty() || !q.not_tags.empty()) {
    // Filter values are folded and trimmed; the paths are compared alike, so
    // a tag whose name folds with spaces around it (CJK) still matches.
    for (auto& [id, path] : tag_paths_in(list_tags(repo))) tag_names.insert_or_assign(id, searchable(path));
    PW_TRY(store::for_each_page_tag(repo.db(), [&](std::string_view page, std::string_view tag) {
      page_tags[std::string(page)].emplace_back(tag);
    }));
  }
  IdSet files, audio, links;
  if (contains(q.has, "file"))
    files = PW_TRY(store::pages_with_attachment_kind(repo.db(), store::AttachmentKind::file));
  if (contains(q.has, "audio"))
    audio = PW_TRY(store::pages_with_attachment_kind(repo.db(), store::AttachmentKind::audio));
  if (contains(q.has, "link")) links = PW_TRY(store::pages_with_links(repo.db()));

  // The page as the index holds it, ranked; none when a filter leaves it out.
  auto consider = [&](const std::string& id, const store::PageRow& row) -> std::optional<RankedHit> {
    if (row.is_template || row.trashed_at || excluded.contains(id)) return std::nullopt;
    if (q.is_db && row.is_db != *q.is_db) return std::nullopt;
    if (q.todo == "open" && !row.has_open_task) return std::nullopt;
    if (q.todo == "done" && !row.has_done_task) return std::nullopt;
    if (q.todo == "any" && !row.has_open_task && !row.has_done_task) return std::nullopt;
    for (const DateRange& r : q.created)
      if (!r.contains(row.created_at)) return std::nullopt;
    for (const DateRange& r : q.updated)
      if (!r.contains(row.updated_at)) return std::nullopt;
    const bool pending_reminder = row.reminder_at && !row.reminder_done;
    if (q.reminder && *q.reminder != pending_reminder) return std::nullopt;
    for (const std::string& h : q.has) {
      if (h == "image" && !row.has_image) return std::nullopt;
      if (h == "audio" && !audio.contains(id)) return std::nullopt;
      if (h == "file" && !files.contains(id)) return std::nullopt;
      if (h == "link" && !links.contains(id)) return std::nullopt;
    }
    std::string title;
    if (!q.words.empty() || !q.intitle.empty()) title = fold_search_text(row.title);
    if (!title_holds(title, q.intitle)) return std::nullopt;
    return RankedHit{id, {}, !q.words.empty() && title_holds(title, q.words), row.updated_at};
  };

  // Matches of the words are ranked from their page rows and checked against
  // the index only until the page of results is full; without words every
  // page the index holds is checked, then ranked.
  std::vector<RankedHit> hits;
  if (candidates) {
    hits = std::move(*candidates);
  } else {
    hits.reserve(repo.page_index().pages().size());
    for (const auto& [id, row] : repo.page_index().pages())
      if (auto hit = consider(id, row)) hits.push_back(std::move(*hit));
  }
  // The ranking sorts small keys rather than the hits themselves.
  std::vector<RankKey> order;
  order.reserve(hits.size());
  for (std::size_t i = 0; i < hits.size(); ++i) order.push_back(RankKey{hits[i].title_hit, hits[i].updated_at, i});
  std::sort(order.begin(), order.end(), [&](const RankKey& a, const RankKey& b) {
    if (a.title_hit != b.title_hit) return a.title_hit;
    if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
    return hits[a.index].id < hits[b.index].id;
  });

  std::vector<RankedHit> accepted;
  for (const RankKey& key : order) {
    if (accepted.size() >= limit) break;
    RankedHit hit = std::move(hits[key.index]);
    if (candidates) {
      const store::PageRow* row = repo.page_index().row(hit.id);
      if (!row) continue;
      auto checked = consider(hit.id, *row);
      if (!checked) continue;
      hit = std::move(*checked);
    }
    hit.path = repo.page_index().ancestors(hit.id);
    bool trashed_above = false;
    std::vector<std::string> names;
    for (const std::string& a : hit.path) {
      const store::PageRow* row = repo.page_index().row(a);
      if (!row) continue;
      if (row->trashed_at) trashed_above = true;
      if (!q.within.empty() || !q.not_within.empty()) names.push_back(searchable(row->title));
    }
    if (trashed_above) continue;
    bool ok = true;
    for (const std::string& w : q.within) {
      if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return n.find(w) != std::string::npos; }))
        ok = false;
    }
    for (const std::string& w : q.not_within)
      if (contains(names, w)) ok = false;
    if (ok && (!q.tags.empty() || !q.not_tags.empty())) {
      std::vector<std::string> paths;
      if (auto it = page_tags.find(hit.id); it != page_tags.end()) {
        for (const std::string& tag : it->second)
          if (auto t = tag_names.find(tag); t != tag_names.end()) paths.push_back(t->second);
      }
      for (const std::string& t : q.tags)
        if (!tag_filter_matches(paths, t)) ok = false;
      for (const std::string& t : q.not_tags)
        if (tag_filter_matches(paths, t)) ok = false;
    }
    if (ok) accepted.push_back(std::move(hit));
  }

  std::vector<PageHit> out;
  out.reserve(accepted.size());
  for (const RankedHit& hit : accepted)
    if (auto h = page_snippet(repo, hit, q.words.empty() ? std::string_view() : std::string_view(q.words[0])))
      out.push_back(std::move(*h));
  if (reading) (void)reading->release();
  return out;
}

std::optional<PageHit> page_snippet(Repo& repo, const RankedHit& hit, std::string_view first_word) {
  const store::PageRow* row = repo.page_index().row(hit.id);
  if (!row) return std::nullopt;
  const std::optional<std::string> stored = store::page_snippet(repo.db(), hit.id);
  const std::string& full = stored ? *stored : row->snippet;
  const std::string text = row->title + "\n" + full;
  std::size_t anchor = 0;
  if (!first_word.empty()) {
    const std::string folded = fold_search_text(text);
    if (auto at = folded.find(first_word); at != std::string::npos) anchor = count_code_points(std::string_view(folded).substr(0, at));
  }
  PageHit out;
  out.snippet = text_window(text, anchor < 40 ? 0 : anchor - 40, 160);
  for (const std::string& a : hit.path)
    if (const store::PageRow* r = repo.page_index().row(a)) out.path.push_back(r->title);
  auto summary = repo.page_index().summary(hit.id);
  if (!summary) return std::nullopt;
  out.page = std::move(*summary);
  return out;
}

}  // namespace plumwick::repo
