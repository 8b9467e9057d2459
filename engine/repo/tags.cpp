// Tags: definitions in space documents (read back through the tag table),
// tag paths, the tags a page carries, and the tag listings.
#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "engine/io/text.h"
#include "engine/repo/repo.h"
#include "engine/repo/tag_paths.h"
#include "engine/repo/tags.h"
#include "engine/store/page_rows.h"
#include "engine/store/tags.h"

namespace plumwick::repo {

namespace {

// The whole definition goes into one value, so a caller that changes only the name has to pass the
// stored parent as well, as `rename_tag` does. Without a parent the member is left out rather than
// set to null.
json::Value tag_def(const std::string& name, const std::optional<std::string>& parent) {
  json::Object o;
  o.set("name", name);
  if (parent) o.set("parent", *parent);
  return json::Value(std::move(o));
}

// Gives a copy of the row, so callers may search a temporary list and keep the result after that
// list is gone.
std::optional<TagRow> find_tag(const std::vector<TagRow>& rows, std::string_view id) {
  for (const TagRow& r : rows)
    if (r.id == id) return r;
  return std::nullopt;
}

}  // namespace

// A missing parent or colour is written as null, so the object has the same keys for each tag.
json::Value to_json(const TagInfo& t) {
  const auto opt = [](const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(nullptr); };
  return json::Value(json::Object()
                         .set("id", t.id)
                         .set("spaceId", t.space_id)
                         .set("name", t.name)
                         .set("parentId", opt(t.parent_id))
                         .set("path", t.path)
                         .set("count", t.count)
                         .set("color", opt(t.color)));
}

std::vector<TagRow> list_tags(Repo& repo) { return store::tag_rows(repo.db()); }

std::string tag_path(Repo& repo, std::string_view id) { return tag_path_in(list_tags(repo), id); }

namespace {

using TagsById = std::unordered_map<std::string_view, const TagRow*>;

// The keys are views of the rows' ids and the values point at the rows, so `rows` must outlive the
// map and stay unchanged while it is used. When two rows share an id, the later one wins.
TagsById tags_by_id(const std::vector<TagRow>& rows) {
  TagsById by_id;
  by_id.reserve(rows.size());
  for (const TagRow& r : rows) by_id.insert_or_assign(r.id, &r);
  return by_id;
}

// Climbs from the tag to its parents and then joins the names in reverse: for c under b under a,
// `names` is c, b, a and the path "a/b/c". A parent id without a row ends the climb, and the path
// starts at the highest tag found.
std::string tag_path_by_id(const TagsById& by_id, std::string_view id) {
  auto it = by_id.find(id);
  if (it == by_id.end()) return {};
  std::vector<std::string_view> names;
  const TagRow* t = it->second;
  // The bound also ends a loop of parents: if a is under b and b under a, the climb stops after 50
  // names instead of running on.
  for (int step = 0; step < 50; ++step) {
    names.push_back(t->name);
    if (!t->parent_id) break;
    auto p = by_id.find(*t->parent_id);
    if (p == by_id.end()) break;
    t = p->second;
  }
  std::string path;
  for (auto n = names.rbegin(); n != names.rend(); ++n) {
    // The test on the position keeps the slash after an empty top name: the names "" and "x" give
    // "/x", where looking at `path` alone would give "x".
    if (!path.empty() || n != names.rbegin()) path += '/';
    path += *n;
  }
  return path;
}

}  // namespace

// Builds the whole map for one lookup; for many tags `tag_paths_in` builds it once.
std::string tag_path_in(const std::vector<TagRow>& rows, std::string_view id) {
  return tag_path_by_id(tags_by_id(rows), id);
}

// The result holds its own strings, so unlike the map it is made from it may outlive `rows`.
std::unordered_map<std::string, std::string> tag_paths_in(const std::vector<TagRow>& rows) {
  const TagsById by_id = tags_by_id(rows);
  std::unordered_map<std::string, std::string> out;
  out.reserve(rows.size());
  for (const TagRow& r : rows) out.insert_or_assign(r.id, tag_path_by_id(by_id, r.id));
  return out;
}

// A parent id without a row leaves the tag in the personal space. The id is still stored as its
// parent, and the path is then just the tag's own name.
Result<std::string> create_tag(Repo& repo, const std::string& name, const std::optional<std::string>& parent) {
  std::string space = repo.personal_space();
  if (parent)
    if (auto row = find_tag(list_tags(repo), *parent)) space = row->space_id;
  PW_TRY(repo.require_space_write(space));
  const std::string id = ids::new_uuid();
  PW_TRY(repo.edit(space, EditOptions::creating(CreateDoc{space, "space"}),
                  [&](Editor& e) { e.push_op(Path{"tagdef", id}, tag_def(name, parent)); }));
  return id;
}

// Rewrites the definition with the parent read from the table, so the tag keeps its place in the
// tree.
Result<void> rename_tag(Repo& repo, const std::string& id, const std::string& name) {
  const std::optional<TagRow> row = find_tag(list_tags(repo), id);
  if (!row) return {};
  PW_TRY(repo.require_space_write(row->space_id));
  return repo.edit(row->space_id, EditOptions::creating(CreateDoc{row->space_id, "space"}),
                  [&](Editor& e) { e.push_op(Path{"tagdef", id}, tag_def(name, row->parent_id)); });
}

// Works in two stages: one edit of the space document for the definitions, then one edit for each
// page that carries the tag. `rows` is read before the first edit, so the children are those the
// table held at that point.
Result<void> delete_tag(Repo& repo, const std::string& id) {
  const std::vector<TagRow> rows = list_tags(repo);
  const std::optional<TagRow> row = find_tag(rows, id);
  if (!row) return {};
  PW_TRY(repo.require_space_write(row->space_id));
  // The removal and the children's new parent go in the same edit. With a over b over c, deleting
  // b writes c with parent a; deleting a top tag leaves its children without a parent.
  PW_TRY(repo.edit(row->space_id, EditOptions::creating(CreateDoc{row->space_id, "space"}), [&](Editor& e) {
    e.push_op(Path{"tagdef", id}, std::nullopt);
    for (const TagRow& child : rows)
      if (child.parent_id == id && child.space_id == row->space_id)
        e.push_op(Path{"tagdef", child.id}, tag_def(child.name, row->parent_id));
  }));
  // The page ids are collected in full before the first page is edited, so no read of the table is
  // still running while the pages are saved.
  const std::vector<std::string> pages = PW_TRY(store::distinct_pages_of_tag(repo.db(), id));
  // Each page is its own save; one that cannot be edited keeps the tag (a
  // failure other than the missing write right is logged).
  for (const std::string& p : pages) {
    auto untagged = repo.edit(p, EditOptions::on_page(), [&](Editor& e) { e.push_op(Path{"tag", id}, std::nullopt); });
    if (!untagged && untagged.error().code != "read_only")
      repo.warn("plumwick_engine::repo", fill(fill("etiqueta no quitada de {}: {}", p), untagged.error().message));
  }
  // Also reached when some pages kept the tag: the definition is already removed by then, and a
  // page's failure is not passed to the caller.
  return {};
}

// Pushes only the difference: from {a, b} to {b, c} it removes a, adds c and leaves b alone. Equal
// sets push nothing, and a tag listed twice counts once.
Result<void> set_page_tags(Repo& repo, const std::string& page_id, const std::vector<std::string>& tags) {
  const std::set<std::string> wanted(tags.begin(), tags.end());
  return repo.edit(page_id, EditOptions::on_page(), [&](Editor& e) {
    // A copy, so the loops below do not depend on the state while ops are pushed to the editor.
    const std::set<std::string> current = e.state.refresh().tags;
    for (const std::string& t : current)
      if (!wanted.contains(t)) e.push_op(Path{"tag", t}, std::nullopt);
    for (const std::string& t : wanted)
      if (!current.contains(t)) e.push_op(Path{"tag", t}, json::Value(true));
  });
}

Result<std::vector<TagInfo>> tags(Repo& repo) {
  PW_TRY(repo.ensure_page_index());
  const std::vector<TagRow> rows = list_tags(repo);
  std::unordered_map<std::string_view, std::size_t> slot_of;  // tag id -> its counter
  slot_of.reserve(rows.size());
  // A repeated id is not inserted again and does not raise the size, so the slots stay numbered
  // from 0 without holes and `counts` needs one element per distinct id.
  for (const TagRow& r : rows) slot_of.emplace(r.id, slot_of.size());
  // Tagged pages that have a page row, each counted once per tag it
  // carries unless it is in the trash (put there itself or through a page
  // above it). The rows come in page order, so each page is checked against
  // the trash once for all its tags.
  const std::unordered_set<std::string_view> trash = repo.page_index().pages_in_trash();
  std::vector<std::uint64_t> counts(slot_of.size());
  std::string page_seen;
  bool counted = false;
  // For the rows (p1, t1), (p1, t2), (p2, t1) with p2 in the trash, t1 and t2 both end at 1, and
  // the trash is looked up twice, not three times. A tag without a definition row has no slot and
  // is passed over.
  PW_TRY(store::for_each_page_tag_with_row(repo.db(), [&](std::string_view page, std::string_view tag) {
    auto slot = slot_of.find(tag);
    if (slot == slot_of.end()) return;
    if (page_seen.empty() || page != page_seen) {
      page_seen.assign(page);
      counted = trash.empty() || !trash.contains(page);
    }
    if (counted) ++counts[slot->second];
  }));
  const UserEntries& user = repo.user_doc();
  const TagsById by_id = tags_by_id(rows);
  std::vector<std::pair<std::string, TagInfo>> keyed;
  keyed.reserve(rows.size());
  for (const TagRow& r : rows) {
    TagInfo t{r.id, r.space_id, r.name, tag_path_by_id(by_id, r.id), r.parent_id, std::nullopt, 0};
    if (auto slot = slot_of.find(r.id); slot != slot_of.end()) t.count = counts[slot->second];
    // The colour is a preference in the user's document, not part of the tag's definition. A
    // stored value that is not text leaves it unset.
    if (auto p = user.prefs.find("desk.tagColor." + r.id); p != user.prefs.end())
      if (auto s = p->second.as_string()) t.color = std::string(*s);
    // Lowered once per tag instead of in each comparison, and before `t` is moved from, since it
    // reads the path.
    std::string key = io::to_lower(t.path);
    keyed.emplace_back(std::move(key), std::move(t));
  }
  // Paths that differ only in case have equal keys, and the stable sort keeps those in table
  // order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TagInfo> out;
  out.reserve(keyed.size());
  for (auto& [k, t] : keyed) out.push_back(std::move(t));
  return out;
}

Result<std::vector<store::PageSummary>> pages_with_tag(Repo& repo, const std::string& tag_id) {
  PW_TRY(repo.ensure_page_index());
  std::vector<std::string> pages = store::pages_of_tag(repo.db(), tag_id);
  // The trash is found in one walk, however deep the tree, and the pages
  // out of it taken before any summary is read (a summary may drop a row
  // that does not read, and the walk's views with it).
  const std::unordered_set<std::string_view> trash = repo.page_index().pages_in_trash();
  std::erase_if(pages, [&trash](const std::string& p) { return trash.contains(p); });
  std::vector<store::PageSummary> out;
  // A page whose summary cannot be had is left out of the list without an error.
  for (const std::string& p : pages)
    if (auto s = repo.page_index().summary(p)) out.push_back(std::move(*s));
  // Pages with the same update time keep the order in which the store gave them.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
  return out;
}

}  // namespace plumwick::repo
