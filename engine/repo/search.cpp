#include "engine/repo/search.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "engine/io/text.h"
#include "engine/repo/repo.h"
#include "engine/repo/search_query.h"
#include "engine/repo/search_text.h"
#include "engine/repo/tag_paths.h"
#include "engine/repo/tags.h"
#include "engine/store/page_rows.h"
#include "crdt/text_units.h"

namespace plumwick::repo {

namespace {

using IdSet = std::unordered_set<std::string>;

bool contains(const std::vector<std::string>& v, std::string_view s) { return std::find(v.begin(), v.end(), s) != v.end(); }

std::size_t count_code_points(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// A text folded and trimmed as the query's filter values are.
std::string searchable(std::string_view text) { return std::string(utf::trim_white_space(fold_search_text(text))); }

}  // namespace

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

Result<std::vector<PageHit>> search(Repo& repo, std::string_view text, std::size_t limit) {
  PW_TRY(repo.ensure_page_index());
  const std::string_view trimmed = utf::trim_white_space(text);
  if (trimmed.empty() || limit == 0) return std::vector<PageHit>{};
  const SearchQuery q = parse_search_query(trimmed, std::max<std::int64_t>(0, repo.now_ms()), repo.time_zone());

  std::optional<IdSet> candidates;
  for (const std::string& w : q.words) {
    auto found = fts_match(repo, w);
    if (!found) continue;
    if (!candidates) {
      candidates = std::move(*found);
      continue;
    }
    IdSet& small = candidates->size() <= found->size() ? *candidates : *found;
    IdSet& large = candidates->size() <= found->size() ? *found : *candidates;
    IdSet both;
    for (const std::string& id : small)
      if (large.contains(id)) both.insert(id);
    candidates = std::move(both);
  }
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

  std::vector<RankedHit> hits;
  auto consider = [&](const std::string& id, const store::PageRow& row) {
    if (row.is_template || row.trashed_at || excluded.contains(id)) return;
    if (q.is_db && row.is_db != *q.is_db) return;
    if (q.todo == "open" && !row.has_open_task) return;
    if (q.todo == "done" && !row.has_done_task) return;
    if (q.todo == "any" && !row.has_open_task && !row.has_done_task) return;
    for (const DateRange& r : q.created)
      if (!r.contains(row.created_at)) return;
    for (const DateRange& r : q.updated)
      if (!r.contains(row.updated_at)) return;
    const bool pending_reminder = row.reminder_at && !row.reminder_done;
    if (q.reminder && *q.reminder != pending_reminder) return;
    for (const std::string& h : q.has) {
      if (h == "image" && !row.has_image) return;
      if (h == "audio" && !audio.contains(id)) return;
      if (h == "file" && !files.contains(id)) return;
      if (h == "link" && !links.contains(id)) return;
    }
    std::string title;
    if (!q.words.empty() || !q.intitle.empty()) title = fold_search_text(row.title);
    for (const std::string& w : q.intitle)
      if (title.find(w) == std::string::npos) return;
    bool title_hit = !q.words.empty();
    for (const std::string& w : q.words)
      if (title.find(w) == std::string::npos) title_hit = false;
    hits.push_back(RankedHit{id, {}, title_hit, row.updated_at});
  };
  hits.reserve(candidates ? candidates->size() : repo.page_index().pages().size());
  if (candidates) {
    for (const std::string& id : *candidates)
      if (const store::PageRow* row = repo.page_index().row(id)) consider(id, *row);
  } else {
    for (const auto& [id, row] : repo.page_index().pages()) consider(id, row);
  }
  std::stable_sort(hits.begin(), hits.end(), [](const RankedHit& a, const RankedHit& b) {
    if (a.title_hit != b.title_hit) return a.title_hit;
    if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
    return a.id < b.id;
  });

  std::vector<RankedHit> accepted;
  for (RankedHit& hit : hits) {
    if (accepted.size() >= limit) break;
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
  return out;
}

std::optional<PageHit> page_snippet(Repo& repo, const RankedHit& hit, std::string_view first_word) {
  const store::PageRow* row = repo.page_index().row(hit.id);
  if (!row) return std::nullopt;
  std::string full = row->snippet;
  if (auto stored = store::page_snippet(repo.db(), hit.id)) full = std::move(*stored);
  const std::string text = row->title + "\n" + full;
  std::size_t anchor = 0;
  if (!first_word.empty()) {
    const std::string folded = fold_search_text(text);
    if (auto at = folded.find(first_word); at != std::string::npos) anchor = count_code_points(std::string_view(folded).substr(0, at));
  }
  io::Chars chars = io::utf8_to_chars(text);
  std::replace(chars.begin(), chars.end(), U'\n', U' ');
  const std::size_t start = anchor < 40 ? 0 : anchor - 40;
  PageHit out;
  if (start < chars.size())
    out.snippet = io::chars_to_utf8(chars.data() + start, chars.data() + std::min(chars.size(), start + 160));
  for (const std::string& a : hit.path)
    if (const store::PageRow* r = repo.page_index().row(a)) out.path.push_back(r->title);
  auto summary = repo.page_index().summary(hit.id);
  if (!summary) return std::nullopt;
  out.page = std::move(*summary);
  return out;
}

}  // namespace plumwick::repo
