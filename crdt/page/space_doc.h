// Space documents and per-user documents: small records kept as registers.
//
// A space document holds the space's name, icon, trash retention and tag
// definitions (["s", ...], ["tagdef", tag id]); a per-user document holds the
// user's favourite pages, preferences and saved searches (["fav", page id],
// ["pref", key], ["search", id]). The readers turn a state's registers into
// plain records and never fail: entries of another form are left out.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crdt/json/json.h"
#include "crdt/page/typed_values.h"

namespace plumwick {

class DocState;

struct TagDef {
  std::string id;
  std::string name;
  std::optional<std::string> parent;  // id of the parent tag
  std::optional<std::string> color;
  bool operator==(const TagDef&) const = default;
};

struct SpaceMeta {
  std::string id;
  std::optional<std::string> name;
  std::optional<Icon> icon;
  std::optional<std::int64_t> trash_days;
  std::map<std::string, TagDef> tags;  // by tag id
  bool operator==(const SpaceMeta&) const = default;
};

struct SavedSearch {
  std::string id;
  std::string name;
  std::string query;
  std::string k;  // order key
  bool operator==(const SavedSearch&) const = default;
};

struct UserEntries {
  std::string id;
  std::vector<std::string> favorites;  // page ids by (order key, id)
  std::vector<SavedSearch> searches;   // by (k, id)
  std::map<std::string, json::Value> prefs;
  bool operator==(const UserEntries&) const = default;
};

namespace meta {

SpaceMeta space_meta(const DocState& state);
UserEntries user_doc_entries(const DocState& state);

}  // namespace meta
}  // namespace plumwick
