/*
 * Builds plain records from a document's registers: a space's settings with its tag definitions,
 * and a user's favorites, preferences and saved searches. Both functions read the state anew on
 * each call and keep nothing between calls. They share the `meta::` readers with the page code, so
 * malformed content is skipped or defaulted and does not fail the read.
 */
#include "crdt/page/space_doc.h"

#include <algorithm>
#include <utility>

#include "crdt/page/doc_state.h"
#include "crdt/page/page_meta.h"

namespace plumwick::meta {

namespace {

// The id breaks ties between equal order keys, so ("a", "p1") comes before ("a", "p2") whatever
// order the registers were read in.
bool key_id_less(const std::string& ka, const std::string& ia, const std::string& kb, const std::string& ib) {
  if (auto c = json::compare_text(ka, kb); c != 0) return c < 0;
  return json::compare_text(ia, ib) < 0;
}

}  // namespace

SpaceMeta space_meta(const DocState& state) {
  SpaceMeta out;
  out.id = state.doc();
  out.name = text(state.get(Path{"s", "name"}));
  out.icon = icon(state.get(Path{"s", "icon"}));
  out.trash_days = integer(state.get(Path{"s", "trash_days"}));
  for (const auto& [path, value] : path::registers_under(state.reg(), "tagdef")) {
    const json::Object* o = value->as_object();
    if (!o) continue;
    auto name = text(o->find("name"));
    // A definition without a text name is skipped; parent and color may be absent.
    if (!name) continue;
    const std::string& id = (*path)[1];
    out.tags.insert_or_assign(id, TagDef{id, std::move(*name), text(o->find("parent")), text(o->find("color"))});
  }
  return out;
}

UserEntries user_doc_entries(const DocState& state) {
  UserEntries out;
  out.id = state.doc();
  std::vector<std::pair<std::string, std::string>> favs;  // (k, page id)
  for (const auto& [path, r] : state.reg()) {
    if (path.size() != 2 || r.value.is_null()) continue;
    const std::string& id = path[1];
    if (path[0] == "fav") {
      const json::Object* o = r.value.as_object();
      if (!o) continue;
      // A favorite without a text "k" is dropped, while a search below keeps empty texts for
      // missing members.
      if (auto k = text(o->find("k"))) favs.emplace_back(std::move(*k), id);
    } else if (path[0] == "pref") {
      out.prefs.insert_or_assign(id, r.value);
    } else if (path[0] == "search") {
      const json::Object* o = r.value.as_object();
      if (!o) continue;
      out.searches.push_back(SavedSearch{id, text(o->find("name")).value_or(""),
                                         text(o->find("query")).value_or(""), text(o->find("k")).value_or("")});
    }
  }
  // The keys serve only this sort; the result keeps just the page ids.
  std::sort(favs.begin(), favs.end(),
            [](const auto& a, const auto& b) { return key_id_less(a.first, a.second, b.first, b.second); });
  for (auto& f : favs) out.favorites.push_back(std::move(f.second));
  std::sort(out.searches.begin(), out.searches.end(),
            [](const SavedSearch& a, const SavedSearch& b) { return key_id_less(a.k, a.id, b.k, b.id); });
  return out;
}

}  // namespace plumwick::meta
