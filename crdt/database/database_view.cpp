// Database views: reading each stored field, the filter tree with its depth
// limit, the JSON written back, and which fields of a changed view differ.
#include <algorithm>
#include <unordered_set>

#include "crdt/database/database.h"

namespace plumwick::database {

namespace {

constexpr std::string_view kViewTypes[] = {"list", "table", "board", "gallery", "calendar", "timeline"};
// view_layout_to_json writes the known keys in this order, so reordering the list changes the
// stored objects.
constexpr std::string_view kLayoutKeys[] = {"date", "end",   "cover", "card",  "fit",
                                            "wrap", "names", "cal",   "scale", "table_props"};

const std::string* string_of(const json::Value* v) { return v ? v->string_ptr() : nullptr; }

const json::Value* field(const std::unordered_map<std::string, json::Value>& fields, std::string_view name) {
  auto it = fields.find(std::string(name));
  return it == fields.end() ? nullptr : &it->second;
}

bool is_layout_key(std::string_view key) {
  return std::find(std::begin(kLayoutKeys), std::end(kLayoutKeys), key) != std::end(kLayoutKeys);
}

}  // namespace

// Recurses together with parse_filter, each level adding one to depth. Elements that do not parse
// are left out and the rest keep their order, so a group can end up with no children.
std::vector<ViewFilter> parse_filter_list(const json::Array& elements, unsigned depth) {
  std::vector<ViewFilter> out;
  for (const json::Value& e : elements)
    if (auto f = parse_filter(&e, depth + 1)) out.push_back(std::move(*f));
  return out;
}

// Gives nothing for a non-object, a node past kMaxFilterDepth or a condition without prop or op.
// The depth test stops the recursion on deeply nested input; the parent group survives and merely
// loses that child.
std::optional<ViewFilter> parse_filter(const json::Value* value, unsigned depth) {
  const json::Object* o = value ? value->as_object() : nullptr;
  if (!o || depth > kMaxFilterDepth) return std::nullopt;
  ViewFilter f;
  // "and" wins when both keys hold arrays. An "and" that is not an array is ignored, and the
  // object is then tried as "or" and finally as a condition.
  if (const json::Value* a = o->find("and"); a && a->is_array()) {
    f.kind = ViewFilter::Kind::all;
    f.children = parse_filter_list(*a->as_array(), depth);
    return f;
  }
  if (const json::Value* a = o->find("or"); a && a->is_array()) {
    f.kind = ViewFilter::Kind::any;
    f.children = parse_filter_list(*a->as_array(), depth);
    return f;
  }
  const std::string* prop = string_of(o->find("prop"));
  const std::string* op = string_of(o->find("op"));
  if (!prop || !op) return std::nullopt;
  f.kind = ViewFilter::Kind::condition;
  f.prop = *prop;
  f.op = *op;
  // A null operand is stored as no operand, and filter_to_json leaves it out as well, so both
  // forms write back the same JSON.
  if (const json::Value* v = o->find("v"); v && !v->is_null()) f.v = *v;
  return f;
}

std::optional<ViewSort> parse_sort(const json::Value& value) {
  const json::Object* o = value.as_object();
  const std::string* prop = o ? string_of(o->find("prop")) : nullptr;
  if (!prop) return std::nullopt;
  const std::string* dir = string_of(o->find("dir"));
  // Only the exact text "desc" sorts downwards; a missing or unknown direction means ascending.
  return ViewSort{*prop, dir && *dir == "desc"};
}

std::vector<ViewSort> parse_sorts(const json::Value* value) {
  std::vector<ViewSort> out;
  if (const json::Array* a = value ? value->as_array() : nullptr)
    for (const json::Value& e : *a)
      if (auto s = parse_sort(e)) out.push_back(std::move(*s));
  return out;
}

std::optional<ViewColumn> parse_column(const json::Value& value) {
  const json::Object* o = value.as_object();
  const std::string* id = o ? string_of(o->find("id")) : nullptr;
  if (!id) return std::nullopt;
  ViewColumn c;
  c.id = *id;
  // Without a boolean here the column keeps the default of ViewColumn, so a malformed flag does
  // not cost the column its place.
  if (const json::Value* s = o->find("show"); s && s->is_bool()) c.show = *s->as_bool();
  if (const json::Value* w = o->find("w")) c.w = w->as_i64();
  return c;
}

std::vector<ViewColumn> parse_columns(const json::Value* value) {
  std::vector<ViewColumn> out;
  if (const json::Array* a = value ? value->as_array() : nullptr)
    for (const json::Value& e : *a)
      if (auto c = parse_column(e)) out.push_back(std::move(*c));
  return out;
}

// prop is the only required field. The others are taken one by one if their type fits, and entries
// of order and hidden that are not strings are skipped.
std::optional<ViewGroup> parse_group(const json::Value* value) {
  const json::Object* o = value ? value->as_object() : nullptr;
  const std::string* prop = o ? string_of(o->find("prop")) : nullptr;
  if (!prop) return std::nullopt;
  ViewGroup g;
  g.prop = *prop;
  if (const std::string* by = string_of(o->find("by"))) g.by = *by;
  if (const json::Value* h = o->find("hide_empty"); h && h->is_bool()) g.hide_empty = *h->as_bool();
  if (const json::Value* a = o->find("order"); a && a->is_array())
    for (const json::Value& e : *a->as_array())
      if (const std::string* s = e.string_ptr()) g.order.push_back(*s);
  if (const json::Value* a = o->find("hidden"); a && a->is_array())
    for (const json::Value& e : *a->as_array())
      if (const std::string* s = e.string_ptr()) g.hidden.insert(*s);
  if (const std::string* s = string_of(o->find("sort"))) g.sort = *s;
  return g;
}

// Never fails: a field that is missing or of the wrong type leaves the member at its DbView
// default. Stored names differ from the members in two places, "sort" filling sorts and "props"
// filling columns.
DbView read_view(std::string id, const std::unordered_map<std::string, json::Value>& fields) {
  DbView v;
  v.id = std::move(id);
  if (const std::string* s = string_of(field(fields, "name"))) v.name = *s;
  // A type outside kViewTypes is not carried over, so the view keeps its default type.
  if (const std::string* s = string_of(field(fields, "type"));
      s && std::find(std::begin(kViewTypes), std::end(kViewTypes), *s) != std::end(kViewTypes))
    v.type = *s;
  if (const std::string* s = string_of(field(fields, "k"))) v.k = *s;
  if (const json::Value* d = field(fields, "del"); d && d->is_bool()) v.del = *d->as_bool();
  // The root counts as depth 1, so kMaxFilterDepth is the number of levels that can be read, the
  // root included.
  v.filter = parse_filter(field(fields, "filter"), 1);
  v.sorts = parse_sorts(field(fields, "sort"));
  v.group = parse_group(field(fields, "group"));
  v.columns = parse_columns(field(fields, "props"));
  if (const json::Value* o = field(fields, "opts"); o && o->is_object()) v.opts = *o->as_object();
  return v;
}

DbView new_view(std::string id, std::string name, std::string type, std::string k) {
  DbView v;
  v.id = std::move(id);
  v.name = std::move(name);
  v.type = std::move(type);
  v.k = std::move(k);
  return v;
}

// The inverse of parse_filter, calling itself for each child. A group without children is still
// written, as an empty array, and so remains a group when read again.
json::Object filter_to_json(const ViewFilter& filter) {
  json::Object o;
  if (filter.kind == ViewFilter::Kind::condition) {
    o.insert("prop", filter.prop);
    o.insert("op", filter.op);
    if (filter.v && !filter.v->is_null()) o.insert("v", *filter.v);
    return o;
  }
  json::Array children;
  children.reserve(filter.children.size());
  for (const ViewFilter& c : filter.children) children.emplace_back(filter_to_json(c));
  o.insert(filter.kind == ViewFilter::Kind::all ? "and" : "or", std::move(children));
  return o;
}

json::Object view_sort_to_json(const ViewSort& sort) {
  json::Object o;
  o.insert("prop", sort.prop);
  o.insert("dir", sort.desc ? "desc" : "asc");
  return o;
}

json::Object view_group_to_json(const ViewGroup& group) {
  json::Object o;
  o.insert("prop", group.prop);
  if (group.by) o.insert("by", *group.by);
  if (group.hide_empty) o.insert("hide_empty", true);
  if (!group.order.empty()) {
    json::Array a;
    for (const std::string& s : group.order) a.emplace_back(s);
    o.insert("order", std::move(a));
  }
  if (!group.hidden.empty()) {
    json::Array a;
    for (const std::string& s : group.hidden) a.emplace_back(s);
    o.insert("hidden", std::move(a));
  }
  // "manual" is left out, and parse_group then relies on the default of ViewGroup::sort to restore
  // it.
  if (group.sort != "manual") o.insert("sort", group.sort);
  return o;
}

json::Object view_column_to_json(const ViewColumn& column) {
  json::Object o;
  o.insert("id", column.id);
  o.insert("show", column.show);
  if (column.w) o.insert("w", *column.w);
  return o;
}

// Gives layouts that mean the same one JSON form, so view_field_changes can compare them. Unknown
// keys are copied first with whatever value they have, then the known ones without null or false:
// {"x": false, "fit": false, "date": "d"} becomes {"x": false, "date": "d"}.
json::Object view_layout_to_json(const json::Object& opts) {
  json::Object o;
  for (const auto& m : opts)
    if (!is_layout_key(m.key())) o.insert(m.key(), m.value);
  for (std::string_view key : kLayoutKeys) {
    const json::Value* v = opts.find(key);
    if (v && !v->is_null() && *v != json::Value(false)) o.insert(std::string(key), *v);
  }
  return o;
}

// An empty result means the field needs no stored value: no filter, no sorts, not deleted. name,
// type and k always have a value, even an empty text. A name not handled here also gives an empty
// result.
std::optional<json::Value> view_field_json(const DbView& view, std::string_view f) {
  if (f == "name") return json::Value(view.name);
  if (f == "type") return json::Value(view.type);
  if (f == "k") return json::Value(view.k);
  if (f == "del") return view.del ? std::optional<json::Value>(true) : std::nullopt;
  if (f == "filter") {
    if (!view.filter) return std::nullopt;
    return json::Value(filter_to_json(*view.filter));
  }
  if (f == "sort") {
    if (view.sorts.empty()) return std::nullopt;
    json::Array a;
    for (const ViewSort& s : view.sorts) a.emplace_back(view_sort_to_json(s));
    return json::Value(std::move(a));
  }
  if (f == "group") {
    if (!view.group) return std::nullopt;
    return json::Value(view_group_to_json(*view.group));
  }
  if (f == "props") {
    if (view.columns.empty()) return std::nullopt;
    json::Array a;
    for (const ViewColumn& c : view.columns) a.emplace_back(view_column_to_json(c));
    return json::Value(std::move(a));
  }
  if (f == "opts") {
    json::Object o = view_layout_to_json(view.opts);
    if (o.empty()) return std::nullopt;
    return json::Value(std::move(o));
  }
  return std::nullopt;
}

// The two optionals answer different questions. The outer one is empty when nothing needs writing;
// the inner one is empty when the field has to be cleared. Going from one sort to none gives
// {"sort", empty}, while no sort before and after gives nothing at all.
std::optional<std::pair<std::string, std::optional<json::Value>>> view_field_changes(const DbView& view,
                                                                                    const DbView* old,
                                                                                    std::string_view f) {
  std::optional<json::Value> now = view_field_json(view, f);
  // With no earlier view there is nothing to clear, so only fields that have a value are reported.
  if (!old) {
    if (!now) return std::nullopt;
    return std::pair{std::string(f), std::move(now)};
  }
  std::optional<json::Value> before = view_field_json(*old, f);
  if (!now && !before) return std::nullopt;
  // The JSON forms are compared, not the members, so a layout that changes from {"fit": false} to
  // {} counts as unchanged.
  if (now && before && *now == *before) return std::nullopt;
  return std::pair{std::string(f), std::move(now)};
}

// Merges the view's own column list with the schema, so that each property appears once. For a
// board with columns b, x, b and properties title, a, b the result is b, then title (shown), then
// a (hidden); b keeps its stored flag.
std::vector<ViewColumn> view_columns(const DbView& view, const std::vector<PropDef>& props) {
  std::unordered_set<std::string> known;
  for (const PropDef& p : props) known.insert(p.id);
  std::vector<ViewColumn> out;
  std::unordered_set<std::string> kept;
  for (const ViewColumn& c : view.columns)
    if (known.contains(c.id) && kept.insert(c.id).second) out.push_back(c);
  // Properties the view does not list yet show up by themselves in tables and lists; in the other
  // types they start hidden.
  const bool all_shown = view.type == "table" || view.type == "list";
  for (const PropDef& p : props)
    if (!kept.contains(p.id)) {
      kept.insert(p.id);
      out.push_back(ViewColumn{p.id, all_shown || p.id == "title", std::nullopt});
    }
  for (ViewColumn& c : out)
    if (c.id == "title") c.show = true;
  return out;
}

}  // namespace plumwick::database
