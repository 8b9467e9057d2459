/*
 * Builds the JSON array text that statements unpack with json_each.
 */
#include "engine/store/id_list.h"

#include "crdt/json/json.h"

namespace plumwick::store {

namespace {

template <class Ids>
std::string id_list_text(const Ids& ids) {
  std::string out = "[";
  for (const auto& id : ids) {
    // A size above 1 means an id already follows the bracket; no ids give [], two give ["a","b"].
    if (out.size() > 1) out += ',';
    json::write_string(id, out);
  }
  out += ']';
  return out;
}

}  // namespace

std::string id_list(const std::vector<std::string>& ids) { return id_list_text(ids); }
std::string id_list(const std::vector<std::string_view>& ids) { return id_list_text(ids); }

}  // namespace plumwick::store
