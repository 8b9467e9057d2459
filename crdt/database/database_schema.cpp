// Reading a database's schema out of its page document, and the JSON objects
// of properties, options, templates and the database marker.
#include <algorithm>
#include <map>

#include "crdt/database/database.h"
#include "crdt/page/doc_state.h"

namespace plumwick {

namespace {

// A missing key and a value that is not a string both give the fallback, so a malformed text field
// never makes the readers below fail.
std::string text_or(const json::Object& o, std::string_view key, std::string_view fallback) {
  const json::Value* v = o.find(key);
  if (const std::string* s = v ? v->string_ptr() : nullptr) return *s;
  return std::string(fallback);
}

template <class T>
void sort_by_key_id(std::vector<T>& items) {
  // k decides the order and id breaks ties, so two items that share the key "a0" come out in the
  // same order however the registers were walked.
  std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) {
    if (auto c = json::compare_text(a.k, b.k); c != 0) return c < 0;
    return json::compare_text(a.id, b.id) < 0;
  });
}

// The result points into prop.cfg, so it is valid only while the property lives and its cfg stays
// unchanged. The prop_cfg accessors pass this condition on to their callers.
std::optional<std::string_view> cfg_text(const PropDef& prop, std::string_view key) {
  const json::Value* v = prop.cfg.find(key);
  if (const std::string* s = v ? v->string_ptr() : nullptr) return std::string_view(*s);
  return std::nullopt;
}

}  // namespace

namespace database {

json::Object prop_to_json(const PropDef& prop) {
  json::Object o;
  o.insert("name", prop.name);
  o.insert("type", prop.type);
  o.insert("k", prop.k);
  // Options are not part of this object: each has an entry of its own under the property, which
  // write_schema adds separately.
  if (!prop.cfg.empty()) o.insert("cfg", prop.cfg);
  return o;
}

json::Object option_to_json(const SelectOption& option) {
  json::Object o;
  o.insert("name", option.name);
  o.insert("color", option.color);
  o.insert("k", option.k);
  return o;
}

json::Object template_to_json(const DbTemplate& tpl) {
  json::Object o;
  o.insert("name", tpl.name);
  o.insert("k", tpl.k);
  o.insert("page", tpl.page);
  return o;
}

json::Object db_marker_json(bool inline_db) {
  json::Object o;
  o.insert("inline", inline_db);
  return o;
}

PropDef default_title_prop() {
  PropDef p;
  p.id = "title";
  p.name = "Name";
  p.type = "title";
  return p;
}

// Refuses only a value that is not an object. Missing or mistyped fields fall back one by one, so
// {"name": 5} still gives a property, with an empty name and type "text".
std::optional<PropDef> read_prop(std::string id, const json::Value& value, std::vector<SelectOption> options) {
  const json::Object* o = value.as_object();
  if (!o) return std::nullopt;
  PropDef p;
  p.id = std::move(id);
  p.name = text_or(*o, "name", "");
  p.type = text_or(*o, "type", "text");
  p.k = text_or(*o, "k", "");
  if (const json::Value* cfg = o->find("cfg"); cfg && cfg->is_object()) p.cfg = *cfg->as_object();
  p.options = std::move(options);
  sort_by_key_id(p.options);
  return p;
}

std::optional<SelectOption> read_option(std::string id, const json::Value& value) {
  const json::Object* o = value.as_object();
  if (!o) return std::nullopt;
  return SelectOption{std::move(id), text_or(*o, "name", ""), text_or(*o, "color", "default"),
                      text_or(*o, "k", "")};
}

std::optional<DbTemplate> read_template(std::string id, const json::Value& value) {
  const json::Object* o = value.as_object();
  if (!o) return std::nullopt;
  // The page is the one template field without a fallback: if it is not a string, schema_of leaves
  // the template out.
  const json::Value* page = o->find("page");
  if (!page || !page->is_string()) return std::nullopt;
  return DbTemplate{std::move(id), text_or(*o, "name", ""), text_or(*o, "k", ""), *page->string_ptr()};
}

const SelectOption* find_option(const PropDef& prop, std::string_view id) {
  for (const SelectOption& o : prop.options)
    if (o.id == id) return &o;
  return nullptr;
}

// Collects everything in one walk over the registers and assembles it afterwards. Options and view
// fields are registers of their own and may turn up before the property or view they belong to, so
// they are grouped by id first. The result is empty unless the page has an object at [m, db].
std::optional<DbSchema> schema_of(const DocState& state) {
  const json::Value* marker = state.get(Path{"m", "db"});
  if (!marker || !marker->is_object()) return std::nullopt;

  std::unordered_map<std::string, std::vector<SelectOption>> options;
  // The values are borrowed from the registers, so the state must not change before read_prop has
  // run on them.
  std::vector<std::pair<std::string, const json::Value*>> entries;
  std::map<std::string, std::unordered_map<std::string, json::Value>> view_fields;
  std::vector<DbTemplate> templates;
  for (const auto& [path, r] : state.reg()) {
    // Null means removed: such an option, property, view field or template is treated as if it had
    // no register.
    if (r.value.is_null() || path.empty()) continue;
    if (path[0] == "schema") {
      if (path.size() == 4 && path[2] == "opt") {
        if (auto o = read_option(path[3], r.value)) options[path[1]].push_back(std::move(*o));
      } else if (path.size() == 2) {
        entries.emplace_back(path[1], &r.value);
      }
    } else if (path[0] == "view" && path.size() == 3) {
      view_fields[path[1]].insert_or_assign(path[2], r.value);
    } else if (path[0] == "tpl" && path.size() == 2) {
      if (auto t = read_template(path[1], r.value)) templates.push_back(std::move(*t));
    }
  }

  std::vector<PropDef> props;
  for (auto& [id, value] : entries) {
    std::vector<SelectOption> opts;
    // Options are reached only through their property's entry, so those left behind by a removed
    // property never enter the schema.
    if (auto it = options.find(id); it != options.end()) opts = std::move(it->second);
    if (auto p = read_prop(id, *value, std::move(opts))) props.push_back(std::move(*p));
  }

  DbSchema schema;
  schema.id = state.doc();
  PropDef title = default_title_prop();
  // A stored title keeps its name, cfg and options, while its type is forced to "title" below.
  // Without a stored one the default stands in, so props is never empty.
  if (auto it = std::find_if(props.begin(), props.end(), [](const PropDef& p) { return p.id == "title"; });
      it != props.end())
    title = *it;
  title.type = "title";
  // The title leaves the list before the sort, so its own k has no influence and it stays at index
  // 0. With keys title "z", x "b" and y "a" the order is title, y, x.
  std::erase_if(props, [](const PropDef& p) { return p.id == "title"; });
  sort_by_key_id(props);
  schema.props.reserve(props.size() + 1);
  schema.props.push_back(std::move(title));
  for (PropDef& p : props) schema.props.push_back(std::move(p));

  for (auto& [id, fields] : view_fields) {
    // del is itself a view field, so a view has to be read before it can be found deleted and left
    // out.
    DbView v = read_view(id, fields);
    if (!v.del) schema.views.push_back(std::move(v));
  }
  sort_by_key_id(schema.views);
  sort_by_key_id(templates);
  schema.templates = std::move(templates);
  const json::Value* in = marker->as_object()->find("inline");
  // A missing or non-boolean flag reads as false.
  schema.inline_db = in && in->is_bool() && *in->as_bool();
  return schema;
}

}  // namespace database

namespace prop_cfg {

std::optional<std::string_view> db(const PropDef& prop) { return cfg_text(prop, "db"); }
std::string_view format(const PropDef& prop) { return cfg_text(prop, "format").value_or("number"); }
std::optional<std::string_view> twin(const PropDef& prop) { return cfg_text(prop, "twin"); }
std::optional<std::string_view> prefix(const PropDef& prop) {
  auto p = cfg_text(prop, "prefix");
  // An empty prefix is reported as none, so callers need to test only one case.
  if (p && p->empty()) return std::nullopt;
  return p;
}
std::string_view expr(const PropDef& prop) { return cfg_text(prop, "expr").value_or(""); }
std::string_view rollup_fn(const PropDef& prop) { return cfg_text(prop, "fn").value_or("show"); }

}  // namespace prop_cfg
}  // namespace plumwick
