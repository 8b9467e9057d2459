#include "engine/repo/search.h"

#include "common/log.h"
#include "common/words.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include "engine/repo/repo.h"
#include "engine/io/fts.h"
#include "engine/repo/search_query.h"
#include "engine/repo/search_text.h"
#include "engine/repo/tag_paths.h"
#include "engine/repo/tags.h"
#include "engine/store/page_rows.h"
#include "engine/store/text_hash.h"
#include "engine/store/trash_check.h"
#include "crdt/units/text_units.h"

namespace plumwick::repo {

namespace {

using IdSet = std::unordered_set<std::string>;

bool contains(const std::vector<std::string>& v, std::string_view s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// The `count` characters of `text` from character `start` on, line breaks
// made spaces; bytes that are not UTF-8 read as U+FFFD, one character each.
// Runs of ASCII are skipped and copied whole.
std::string text_window(std::string_view text, std::size_t start, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < start && i < text.size();) {
    if (const std::size_t run = words::ascii_run(text, i, start - n); run > 0) {
      i += run;
      n += run;
      continue;
    }
    utf::next_or_replacement(text, i);
    ++n;
  }
  std::string out;
  out.reserve(std::min(text.size() - i, 4 * count));
  for (std::size_t n = 0; n < count && i < text.size();) {
    if (const std::size_t run = words::ascii_run(text, i, count - n); run > 0) {
      out.append(text.substr(i, run));
      n += run;
      i += run;
      continue;
    }
    utf::append(out, utf::next_or_replacement(text, i));
    ++n;
  }
  // No byte of a longer form is a line feed.
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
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

namespace {

// Whether every word is in the folded title.
bool title_holds(std::string_view folded_title, const std::vector<std::string>& words) {
  for (const std::string& w : words)
    if (folded_title.find(w) == std::string_view::npos) return false;
  return true;
}

// A page in the running for the results: pages whose title holds every word
// rank first, then newer pages, then by id. `row` is the index's row once the
// filters have let the page through; a match of the words is ranked from its
// index row first, and put through the filters only when its turn comes.
struct Ranked {
  std::string_view id;
  const store::PageRow* row;
  bool title_hit;
  std::int64_t updated_at;
};

bool ranks_before(const Ranked& a, const Ranked& b) {
  if (a.title_hit != b.title_hit) return a.title_hit;
  if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
  return a.id < b.id;
}

// The pages whose full-text entries match every word that makes a MATCH
// expression, but for the entries `excluded` (sorted docids), ranked from
// their index rows; none when no word does (or no statement runs), so that
// every page is a candidate. A word whose statement fails is left out.
// `folded` is scratch.
std::optional<std::vector<Ranked>> word_candidates(Repo& repo, const std::vector<std::string>& words,
                                                   const std::vector<std::int64_t>& excluded, std::string& folded) {
  std::optional<std::vector<std::int64_t>> docids;
  for (const std::string& w : words) {
    const std::string expr = fts_match_text(w);
    if (expr.empty()) continue;
    auto found = store::fts_docids(repo.db(), expr);
    if (!found) continue;
    if (!docids) {
      docids = std::move(*found);
      continue;
    }
    std::vector<std::int64_t> both;
    std::set_intersection(docids->begin(), docids->end(), found->begin(), found->end(), std::back_inserter(both));
    docids = std::move(both);
  }
  if (!docids) return std::nullopt;
  if (!excluded.empty()) {
    std::vector<std::int64_t> kept;
    std::set_difference(docids->begin(), docids->end(), excluded.begin(), excluded.end(), std::back_inserter(kept));
    docids = std::move(kept);
  }
  // An entry's docid is its page row's rowid, which the index knows of every
  // row it read or saw written; any other is looked up.
  store::RepoIndex& index = repo.page_index();
  std::vector<Ranked> out;
  out.reserve(docids->size());
  for (const std::int64_t docid : *docids) {
    const store::PageRow* row = index.row_at(docid);
    if (!row) {
      const std::optional<std::string> id = store::page_id_at(repo.db(), docid);
      if (id) row = index.row(*id);
      if (!row) continue;
    }
    fts::normalize_into(folded, row->title);
    out.push_back(Ranked{row->id, nullptr, title_holds(folded, words), row->updated_at});
  }
  return out;
}

// The pages whose full-text entries match any of the negated words: the
// entries' docids, sorted, and the ids of the pages among them whose rowid
// the index does not know. A word is left out when the due entries cannot
// be written first or its statement fails.
struct Excluded {
  std::vector<std::int64_t> docids;
  IdSet unindexed;

  bool contains(const store::PageRow& row) const {
    return (row.rowid != 0 && std::binary_search(docids.begin(), docids.end(), row.rowid)) ||
           (!unindexed.empty() && unindexed.contains(row.id));
  }
};

Excluded excluded_pages(Repo& repo, const std::vector<std::string>& not_words) {
  Excluded out;
  for (const std::string& w : not_words) {
    const std::string expr = fts_match_text(w);
    if (expr.empty() || !index_due_search_text(repo)) continue;
    auto found = store::fts_docids(repo.db(), expr);
    if (!found) continue;
    std::vector<std::int64_t> both;
    std::set_union(out.docids.begin(), out.docids.end(), found->begin(), found->end(), std::back_inserter(both));
    out.docids = std::move(both);
  }
  // A page row the index holds without its rowid is found by id.
  for (const std::int64_t docid : out.docids)
    if (!repo.page_index().row_at(docid))
      if (std::optional<std::string> id = store::page_id_at(repo.db(), docid)) out.unindexed.insert(std::move(*id));
  return out;
}

// Whether the titles of the pages above a hit hold every "in:" word and
// none is a "-in:" word. What is found of each page above (for each word,
// whether a page above it holds it) is kept for the whole search: a deep
// page costs a walk up to the first page answered before, and each title is
// folded once. Forgotten when the index changes.
class AboveTitles {
 public:
  AboveTitles(store::RepoIndex& index, const std::vector<std::string>& within,
              const std::vector<std::string>& not_within)
      : index_(index), within_(within), not_within_(not_within) {}

  bool pass(std::string_view id) {
    if (index_.changes() != changes_) {
      known_.clear();
      changes_ = index_.changes();
    }
    const Flags& above = flags_above(id);
    for (std::size_t k = 0; k < within_.size(); ++k)
      if (!above[k]) return false;
    for (std::size_t k = 0; k < not_within_.size(); ++k)
      if (above[within_.size() + k]) return false;
    return true;
  }

 private:
  // One per "in:" word (a title holds it), then one per "-in:" word (a
  // title is it).
  using Flags = std::vector<char>;

  // The flags of the pages above `id`, as `RepoIndex::ancestors` lists them.
  const Flags& flags_above(std::string_view id) {
    walked_.clear();
    std::string at(id);
    std::optional<std::string> known_parent;
    const std::size_t most = index_.held_pages().size();
    while (walked_.size() <= most) {
      if (known_.contains(at)) {
        known_parent = at;
        break;
      }
      walked_.push_back(at);
      const std::optional<store::ParentRef> up = index_.parent_of(at);
      if (!up || !up->is_page_or_db() || !index_.tree_row(up->id)) break;
      at = up->id;
    }
    // Down from the top of the walk: each page's flags are its parent's and
    // the parent's own title's.
    Flags flags(within_.size() + not_within_.size(), 0);
    std::optional<std::string> parent = std::move(known_parent);
    if (parent) flags = known_.find(*parent)->second;
    for (std::size_t i = walked_.size(); i-- > 0;) {
      if (parent) add_title(*parent, flags);
      parent = walked_[i];
      known_.insert_or_assign(walked_[i], flags);
    }
    if (walked_.empty()) return known_.find(id)->second;
    return known_.find(walked_.front())->second;
  }

  void add_title(const std::string& id, Flags& flags) {
    const store::PageRow* row = index_.row(id);
    if (!row) return;
    const std::string name = searchable(row->title);
    for (std::size_t k = 0; k < within_.size(); ++k)
      if (name.find(within_[k]) != std::string::npos) flags[k] = 1;
    for (std::size_t k = 0; k < not_within_.size(); ++k)
      if (name == not_within_[k]) flags[within_.size() + k] = 1;
  }

  store::RepoIndex& index_;
  const std::vector<std::string>& within_;
  const std::vector<std::string>& not_within_;
  std::uint64_t changes_ = 0;
  std::unordered_map<std::string, Flags, store::TextHash, std::equal_to<>> known_;
  std::vector<std::string> walked_;
};

// The hit's snippet, ancestor titles and page summary; `row` is its index
// row; `folded` is scratch.
std::optional<PageHit> hit_of(Repo& repo, const RankedHit& hit, const store::PageRow& row, std::string_view first_word,
                              std::string& folded) {
  const std::optional<std::string> stored = store::page_snippet(repo.db(), row);
  const std::string& full = stored ? *stored : row.snippet;
  std::string text;
  text.reserve(row.title.size() + 1 + full.size());
  text.append(row.title).append(1, '\n').append(full);
  std::size_t anchor = 0;
  if (!first_word.empty()) {
    fts::normalize_into(folded, text);
    if (auto at = folded.find(first_word); at != std::string::npos) anchor = utf::code_point_count(std::string_view(folded).substr(0, at));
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

}  // namespace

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

  std::string folded;  // scratch for the folded titles
  const Excluded excluded = excluded_pages(repo, q.not_words);
  std::optional<std::vector<Ranked>> candidates = word_candidates(repo, q.words, excluded.docids, folded);

  // tag id -> folded path; each hit's tags are read when its turn comes.
  std::unordered_map<std::string, std::string, store::TextHash, std::equal_to<>> tag_names;
  if (!q.tags.empty() || !q.not_tags.empty()) {
    // Filter values are folded and trimmed; the paths are compared alike, so
    // a tag whose name folds with spaces around it (CJK) still matches.
    for (auto& [id, path] : tag_paths_in(list_tags(repo))) tag_names.insert_or_assign(id, searchable(path));
  }
  IdSet files, audio, links;
  if (contains(q.has, "file"))
    files = PW_TRY(store::pages_with_attachment_kind(repo.db(), store::AttachmentKind::file));
  if (contains(q.has, "audio"))
    audio = PW_TRY(store::pages_with_attachment_kind(repo.db(), store::AttachmentKind::audio));
  if (contains(q.has, "link")) links = PW_TRY(store::pages_with_links(repo.db()));

  // The page as the index holds it, ranked; none when a filter leaves it out.
  auto consider = [&](const store::PageRow& row) -> std::optional<Ranked> {
    const std::string& id = row.id;
    if (row.is_template || row.trashed_at || excluded.contains(row)) return std::nullopt;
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
    if (!q.words.empty() || !q.intitle.empty())
      fts::normalize_into(folded, row.title);
    else
      folded.clear();
    if (!title_holds(folded, q.intitle)) return std::nullopt;
    return Ranked{row.id, &row, !q.words.empty() && title_holds(folded, q.words), row.updated_at};
  };

  // The matches of the words, else every page the index lets through; only
  // as many are taken off the heap, best first, as it takes to fill the page
  // of results.
  std::vector<Ranked> ranked;
  if (candidates) {
    ranked = std::move(*candidates);
  } else {
    ranked.reserve(repo.page_index().pages().size());
    for (const auto& entry : repo.page_index().pages())
      if (auto r = consider(entry.second)) ranked.push_back(*r);
  }
  const auto ranks_after = [](const Ranked& a, const Ranked& b) { return ranks_before(b, a); };
  std::make_heap(ranked.begin(), ranked.end(), ranks_after);

  std::vector<RankedHit> accepted;
  std::vector<const store::PageRow*> rows;  // each accepted hit's index row
  // Hits under a page in the trash are passed over before their ancestors
  // are listed: the pages above are walked once for all of them.
  store::TrashCheck in_trash(repo.page_index());
  AboveTitles above(repo.page_index(), q.within, q.not_within);
  for (auto end = ranked.end(); end != ranked.begin() && accepted.size() < limit; --end) {
    std::pop_heap(ranked.begin(), end, ranks_after);
    Ranked best = *(end - 1);
    if (!best.row) {
      const store::PageRow* row = repo.page_index().row(best.id);
      if (!row) continue;
      auto checked = consider(*row);
      if (!checked) continue;
      best = *checked;
    }
    if (in_trash(best.row->id)) continue;
    RankedHit hit{best.row->id, {}, best.title_hit, best.updated_at};
    // The ancestors are listed once the hit passes the filters: a deep page
    // left out costs no walk up to the top.
    bool ok = (q.within.empty() && q.not_within.empty()) || above.pass(hit.id);
    if (ok && (!q.tags.empty() || !q.not_tags.empty())) {
      std::vector<std::string> paths;
      PW_TRY(store::for_each_tag_of_page(repo.db(), hit.id, [&](std::string_view tag) {
        if (auto t = tag_names.find(tag); t != tag_names.end()) paths.push_back(t->second);
      }));
      for (const std::string& t : q.tags)
        if (!tag_filter_matches(paths, t)) ok = false;
      for (const std::string& t : q.not_tags)
        if (tag_filter_matches(paths, t)) ok = false;
    }
    if (ok) {
      hit.path = repo.page_index().ancestors(hit.id);
      for (const std::string& a : hit.path)
        if (const store::PageRow* row = repo.page_index().row(a); row && row->trashed_at) ok = false;
    }
    if (ok) {
      accepted.push_back(std::move(hit));
      rows.push_back(best.row);
    }
  }

  std::vector<PageHit> out;
  out.reserve(accepted.size());
  const std::string_view first_word = q.words.empty() ? std::string_view() : std::string_view(q.words[0]);
  for (std::size_t i = 0; i < accepted.size(); ++i)
    if (auto h = hit_of(repo, accepted[i], *rows[i], first_word, folded)) out.push_back(std::move(*h));
  if (reading) (void)reading->release();
  return out;
}

std::optional<PageHit> page_snippet(Repo& repo, const RankedHit& hit, std::string_view first_word) {
  const store::PageRow* row = repo.page_index().row(hit.id);
  if (!row) return std::nullopt;
  std::string folded;
  return hit_of(repo, hit, *row, first_word, folded);
}

}  // namespace plumwick::repo
