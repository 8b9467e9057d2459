// The account's own lists: favourites and preferences (per-user document),
// recently opened pages, reminders, backlinks and the spaces.
#include <algorithm>
#include <charconv>

#include "crdt/units/fractional.h"
#include "crdt/units/text_units.h"
#include "engine/io/text.h"
#include "engine/repo/repo.h"
#include "engine/repo/user_ops.h"
#include "engine/store/kv.h"
#include "engine/store/live_pages.h"
#include "engine/store/page_rows.h"
#include "engine/store/spaces.h"
#include "engine/store/trash_check.h"

namespace plumwick::repo {

namespace {

using Key = std::optional<std::string_view>;

// The key is a view into `k`, which must outlive it; none stays none and leaves that end of the
// range open.
Key key_of(const std::optional<std::string>& k) { return k ? Key(*k) : std::nullopt; }

// Reads the whole string as a decimal number or returns none. `from_chars` takes a minus but no
// plus, so one leading plus is stripped by hand: "+5" gives 5, while "+", "+-5", "5x" and a number
// too large for 64 bits give none.
std::optional<std::int64_t> parse_i64(std::string_view s) {
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (s.empty() || s[0] == '-') return std::nullopt;
  }
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Without the check on `end`, "5x" would pass as 5, since parsing stops at the first character
  // that is no digit.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

// ---- Per-user document ----

Result<void> user_doc_edit(Repo& repo, const std::function<void(Editor&)>& step) {
  return repo.edit(user_doc_id(repo.user_id()), EditOptions::creating(CreateDoc{repo.personal_space(), "user"}), step);
}

// Looks in the open editor's state first and loads the document only when it is not open. A
// missing entry, one that is no object and one whose "k" is no string all give none.
std::optional<std::string> favorite_key(Repo& repo, const std::string& page_id) {
  const std::string id = user_doc_id(repo.user_id());
  const Path path{"fav", page_id};
  const auto read = [&](const DocState& s) -> std::optional<std::string> {
    const json::Value* v = s.value_at(path);
    if (!v || !v->is_object()) return std::nullopt;
    const json::Value* k = v->find("k");
    if (!k || !k->as_string()) return std::nullopt;
    return std::string(*k->as_string());
  };
  if (const OpenDoc* open = repo.open_doc(id)) return read(open->editor.state);
  auto loaded = repo.load_doc(id);
  if (!loaded || !*loaded) return std::nullopt;
  // `read` returns its own copy of the string, and must run before the next line moves the
  // document into the cache.
  std::optional<std::string> k = read(**loaded);
  repo.cache_doc(id, std::move(**loaded));
  return k;
}

Result<void> set_favorite(Repo& repo, const std::string& page_id, bool on) {
  // A named copy, because `favs` refers into it for the rest of the function.
  const UserEntries user = repo.user_doc();
  const auto& favs = user.favorites;
  if (on && std::find(favs.begin(), favs.end(), page_id) != favs.end()) return {};
  std::optional<std::string> ref;
  // The last favourite's key becomes the lower bound and the upper one stays open: with favourites
  // A and B, the new key sorts after B's.
  for (auto it = favs.rbegin(); it != favs.rend(); ++it)
    if (*it != page_id) {
      ref = favorite_key(repo, *it);
      break;
    }
  const std::string key = key_or_a0(fractional::key_between(key_of(ref), std::nullopt));
  // Turning off pushes none to the same path, and the computed key goes unused.
  return user_doc_edit(repo, [&](Editor& e) {
    e.push_op(Path{"fav", page_id}, on ? std::optional(json::Value(json::Object().set("k", key))) : std::nullopt);
  });
}

// Only the moved page gets a new key. With favourites A, B, C, D, moving D after A leaves A, B, C
// in `rest`, so `prev` is A, `next` is B and D's key falls between theirs.
Result<void> move_favorite(Repo& repo, const std::string& page_id, const std::optional<std::string>& after) {
  std::vector<std::string> rest = repo.user_doc().favorites;
  // The page is taken out before the search, so it cannot be its own neighbour; passing it as
  // `after` finds nothing and moves it to the front.
  std::erase(rest, page_id);
  std::optional<std::string> prev, next;
  auto at = after ? std::find(rest.begin(), rest.end(), *after) : rest.end();
  if (at != rest.end()) {
    prev = *at;
    if (std::next(at) != rest.end()) next = *std::next(at);
  } else if (!rest.empty()) {
    next = rest.front();
  }
  const std::optional<std::string> pk = prev ? favorite_key(repo, *prev) : std::nullopt;
  const std::optional<std::string> nk = next ? favorite_key(repo, *next) : std::nullopt;
  // Two neighbours with equal or descending keys leave no room between them, so only the lower
  // bound is used then.
  const std::string key = key_or_a0((pk && nk && !(*pk < *nk)) ? fractional::key_between(key_of(pk), std::nullopt)
                                                               : fractional::key_between(key_of(pk), key_of(nk)));
  return user_doc_edit(repo, [&](Editor& e) { e.push_op(Path{"fav", page_id}, json::Value(json::Object().set("k", key))); });
}

Result<void> set_user_pref(Repo& repo, const std::string& name, const std::optional<json::Value>& value) {
  const UserEntries user = repo.user_doc();
  auto it = user.prefs.find(name);
  // Both early returns come before the edit, so unsetting an absent preference or storing an equal
  // value queues no change.
  if (!value && it == user.prefs.end()) return {};
  if (value && it != user.prefs.end() && it->second == *value) return {};
  return user_doc_edit(repo, [&](Editor& e) { e.push_op(Path{"pref", name}, value); });
}

Result<void> set_user_name(Repo& repo, std::string_view name) {
  const std::string trimmed(utf::trim_white_space(name));
  // The key-value entry is written first: if that fails, the document is not edited, and the
  // notice goes out only after both writes succeed.
  PW_TRY(repo.kv_set("user_name", trimmed));
  PW_TRY(user_doc_edit(repo, [&](Editor& e) { e.push_op(Path{"profile", "name"}, json::Value(trimmed)); }));
  repo.notify_change(RepoChange::team());
  return {};
}

Result<bool> adopt_user_name(Repo& repo, const DocState& state) {
  const json::Value* name = state.value_at(Path{"profile", "name"});
  // A document without a string name leaves the stored one as it is.
  if (!name || !name->is_string() || repo.kv_get("user_name") == *name->string_ptr()) return false;
  PW_TRY(repo.kv_set("user_name", *name->string_ptr()));
  return true;
}

Result<std::vector<store::PageSummary>> favorites(Repo& repo) {
  PW_TRY(repo.ensure_page_index());
  return store::favorite_pages(repo.page_index(), repo.user_doc().favorites);
}

// ---- Visits ----

Result<void> mark_visited(Repo& repo, const std::string& page_id) {
  // A clock before the epoch is stored as 0, never as a negative time.
  const std::int64_t now = std::max<std::int64_t>(0, repo.now_ms());
  return repo.kv_set("visited:" + page_id, std::to_string(now));
}

Result<std::vector<store::PageSummary>> recents(Repo& repo, std::size_t limit) {
  PW_TRY(repo.ensure_page_index());
  std::vector<store::PageSummary> out;
  // The walk below tests the limit only after adding a page, so a limit of 0 has to return here or
  // one page could get through.
  if (limit == 0) return out;
  // The reservation is capped, so a huge `limit` does not claim memory for pages that may not
  // exist.
  out.reserve(std::min<std::size_t>(limit, 256));
  // The callback returns true to go on. Entries with an unreadable time and pages that are not
  // live are skipped without counting: with a limit of 2 and visits to a live, a trashed and a
  // live page, the walk stops at the third.
  store::each_recent_visit(repo.db(), [&](std::string_view visited, std::string_view at) {
    if (!parse_i64(at)) return true;
    if (auto s = store::live_summary(repo.page_index(), visited)) out.push_back(std::move(*s));
    return out.size() < limit;
  });
  return out;
}

// ---- Reminders ----

Result<void> set_reminder(Repo& repo, const std::string& page_id, std::optional<std::int64_t> at) {
  std::optional<json::Value> value;
  if (at) value = json::Value(json::Object().set("at", *at).set("done", false));
  return repo.set_page_meta(page_id, "reminder", std::move(value));
}

Result<void> set_reminder_done(Repo& repo, const std::string& page_id, bool done) {
  return repo.edit(page_id, EditOptions::on_page(), [&](Editor& e) {
    // Read inside the edit, so the time kept is that of the state being changed. Returning without
    // an op leaves the page's reminder as it is.
    const std::optional<Reminder> r = e.state.refresh().reminder;
    if (!r) return;
    // The whole value is replaced, so "at" must be written again or the reminder would lose its
    // time.
    json::Object v;
    v.set("at", r->at);
    if (done) v.set("done", true);
    e.push_op(Path{"m", "reminder"}, json::Value(std::move(v)));
  });
}

Result<std::vector<store::PageSummary>> reminders(Repo& repo) {
  PW_TRY(repo.ensure_page_index());
  return store::reminder_pages(repo.page_index());
}

// ---- Backlinks and spaces ----

Result<std::vector<Backlink>> backlinks(Repo& repo, const std::string& page_id) {
  PW_TRY(repo.ensure_page_index());
  std::vector<std::pair<std::string, Backlink>> keyed;
  store::TrashCheck in_trash(repo.page_index());
  for (store::LinkIn& l : PW_TRY(store::links_into(repo.db(), page_id))) {
    // A page's links to itself are no backlinks.
    if (l.src == page_id || l.kind == "url") continue;
    if (!repo.page_index().row(l.src) || in_trash(l.src)) continue;
    auto s = repo.page_index().summary(l.src);
    if (!s) continue;
    // The lower-case title is made before the summary is moved away, and kept beside it so the
    // sort need not compute it at every comparison.
    std::string title = io::to_lower(s->title);
    keyed.emplace_back(std::move(title), Backlink{std::move(*s), std::move(l.block_id), std::move(l.kind)});
  }
  // Several links from one page compare equal, and the stable sort keeps them in the order the
  // store gave.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.src.id < b.second.src.id;
  });
  std::vector<Backlink> out;
  out.reserve(keyed.size());
  for (auto& [k, b] : keyed) out.push_back(std::move(b));
  return out;
}

std::vector<SpaceRow> list_spaces(Repo& repo) {
  std::vector<SpaceRow> out;
  for (store::MemberSpace& m : store::member_spaces(repo.db())) {
    SpaceRow s{std::move(m.id), std::move(m.kind), m.name.value_or(""), std::nullopt, std::move(m.role)};
    // Only an emoji is carried over; a space with another kind of icon is listed without one.
    if (m.icon && m.icon->kind == store::Icon::Kind::emoji) s.icon = std::move(m.icon->value);
    out.push_back(std::move(s));
  }
  // Stable, so the other spaces keep the store's order behind the personal one.
  std::stable_partition(out.begin(), out.end(), [](const SpaceRow& s) { return s.kind == "personal"; });
  return out;
}

}  // namespace plumwick::repo
