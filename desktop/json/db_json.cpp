/*
 * Turns database rows, groups, schemas and views into JSON and reads single cell values back. The
 * writers nest: a group writes its rows, a row its cells, and a computed cell goes through a
 * recursion with a depth limit. The reader recognises a cell by its key, so the keys in
 * cell_value_to_json and prop_value_from_json have to stay in step. No state is kept between
 * calls.
 */
#include "desktop/json/db_json.h"

#include <cmath>

#include "desktop/json/page_json.h"

namespace plumwick::desktop::bridge {

namespace {

// Formula lists nest; deeper levels than this are written as null.
constexpr int kMaxComputedDepth = 64;

// JSON has no notation for NaN or infinity, so a number such as 0.0/0.0 goes out as null.
json::Value finite_or_null(double x) { return std::isfinite(x) ? json::Value(x) : json::Value(); }

// Keeps "absent" and "empty" apart: no string gives null, an empty string gives "".
json::Value text_or_null(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

// Follows the order of the set, so the array is sorted and has no duplicates: b and a come out as
// ["a","b"].
json::Array set_array(const std::set<std::string>& items) {
  json::Array out;
  out.reserve(items.size());
  for (const std::string& s : items) out.emplace_back(s);
  return out;
}

// Calls itself for each list item with depth + 1, and the limit bounds the stack used. The
// outermost value has depth 0, so an item at depth 64 is still written and one at 65 becomes null.
// The date, page and error kinds dereference their own member without a test, so whoever builds
// the value must fill the member that its kind names.
json::Value computed_at(const formula::Value& v, int depth) {
  using K = formula::Value::Kind;
  if (depth > kMaxComputedDepth) return {};
  switch (v.kind) {
    case K::empty:
      return {};
    case K::number:
      return json::Object{{"num", finite_or_null(v.number)}};
    case K::text:
      return json::Object{{"str", v.text}};
    case K::boolean:
      return json::Object{{"bool", v.boolean}};
    case K::date:
      return json::Object{{"date", database::date_to_json(*v.date)}};
    case K::person:
      return json::Object{{"person", v.text}};
    case K::page:
      return json::Object{{"page", v.text}, {"title", *v.title}};
    case K::list: {
      json::Array items;
      items.reserve(v.list.size());
      for (const formula::Value& item : v.list) items.push_back(computed_at(item, depth + 1));
      return json::Object{{"list", std::move(items)}};
    }
    case K::error:
      // Leaves the switch for the error object below, which gives the function a return on its
      // last path.
      break;
  }
  return json::Object{{"error", formula_error_to_json(*v.error)}};
}

}  // namespace

json::Value computed_to_json(const formula::Value& value) { return computed_at(value, 0); }

json::Object formula_error_to_json(const formula::FormulaError& e) {
  json::Array args;
  for (const std::string& a : e.args) args.emplace_back(a);
  return json::Object{{"code", e.code}, {"from", e.from}, {"to", e.to}, {"args", std::move(args)}};
}

// Each kind gets an object whose key tells the interface what it holds. Some keys differ from the
// enum names: multi_select is "multi", people is "person", plain is "short". Only the fields
// belonging to the kind are read; the others are ignored.
json::Object cell_value_to_json(const db::CellValue& v) {
  using K = db::CellValue::Kind;
  switch (v.kind) {
    case K::text:
      return json::Object{{"text", rich_text_to_json(v.text)}};
    case K::number:
      // Null stands for two cases here: no number stored, and a number that is not finite.
      return json::Object{{"number", v.number ? finite_or_null(*v.number) : json::Value()}};
    case K::select:
      return json::Object{{"select", text_or_null(v.str)}};
    case K::multi_select:
      return json::Object{{"multi", set_array(v.items)}};
    case K::date:
      return json::Object{{"date", v.date ? json::Value(database::date_to_json(*v.date)) : json::Value()}};
    case K::people:
      return json::Object{{"person", set_array(v.items)}};
    case K::checkbox:
      return json::Object{{"checkbox", v.checked}};
    case K::plain:
      return json::Object{{"short", text_or_null(v.str)}};
    case K::relation:
      return json::Object{{"relation", set_array(v.items)}};
    case K::unique_id: {
      std::string label;
      // Prefix "AB" with uid 12 gives "AB-12", and no prefix gives "12". Without a uid the label
      // stays empty even when there is a prefix.
      if (v.uid) label = v.prefix ? *v.prefix + "-" + std::to_string(*v.uid) : std::to_string(*v.uid);
      return json::Object{{"uid", v.uid ? json::Value(*v.uid) : json::Value()},
                          {"prefix", text_or_null(v.prefix)},
                          {"label", std::move(label)}};
    }
    case K::computed:
      return json::Object{{"computed", computed_to_json(*v.computed)}};
    case K::timestamp:
      return json::Object{{"time", v.time}};
    case K::user:
      return json::Object{{"by", text_or_null(v.str)}};
    case K::other:
      break;
  }
  // The stored JSON of a kind not handled above goes out unchanged, or null if there is none.
  return json::Object{{"unknown", v.other ? *v.other : json::Value()}};
}

// An absent icon, cover or image is written as null instead of being left out, so each row object
// has the same members.
json::Object row_to_json(const db::DbRow& r) {
  json::Object o;
  o.insert("id", r.id);
  o.insert("title", rich_text_to_json(r.title));
  o.insert("icon", r.icon ? json::Value(path::icon_to_json(*r.icon)) : json::Value());
  o.insert("k", r.key);
  o.insert("createdAt", r.created_at);
  o.insert("updatedAt", r.updated_at);
  o.insert("cover", r.cover ? json::Value(path::cover_to_json(*r.cover)) : json::Value());
  o.insert("image", text_or_null(r.image));
  o.insert("preview", r.preview);
  json::Object values;
  for (const auto& [prop, cell] : r.values) values.insert(prop, cell_value_to_json(cell));
  o.insert("values", std::move(values));
  return o;
}

json::Object option_to_json(const SelectOption& opt) {
  return json::Object{{"id", opt.id}, {"name", opt.name}, {"color", opt.color}, {"k", opt.k}};
}

json::Object group_to_json(const db::DbGroup& g) {
  json::Array rows;
  rows.reserve(g.rows.size());
  for (const db::DbRow& r : g.rows) rows.emplace_back(row_to_json(r));
  json::Object o;
  o.insert("key", g.key);
  o.insert("option", g.option ? json::Value(option_to_json(*g.option)) : json::Value());
  o.insert("label", g.label);
  o.insert("rows", std::move(rows));
  // Copied from the group, not taken from the rows written above, so it need not equal the length
  // of "rows".
  o.insert("count", g.count);
  o.insert("hidden", g.hidden);
  return o;
}

json::Object prop_to_json(const PropDef& p) {
  json::Array options;
  for (const SelectOption& opt : p.options) options.emplace_back(option_to_json(opt));
  return json::Object{{"id", p.id},     {"name", p.name}, {"type", p.type},
                      {"k", p.k},       {"cfg", p.cfg},   {"options", std::move(options)}};
}

// A missing filter or group becomes null, while "sorts" and "props" are arrays even when empty.
// "props" here holds the view's columns; in schema_to_json the same key holds the property
// definitions.
json::Object view_to_json(const DbView& v) {
  json::Array sorts, props;
  for (const ViewSort& s : v.sorts) sorts.emplace_back(database::view_sort_to_json(s));
  for (const ViewColumn& c : v.columns) props.emplace_back(database::view_column_to_json(c));
  json::Object o;
  o.insert("id", v.id);
  o.insert("name", v.name);
  o.insert("type", v.type);
  o.insert("k", v.k);
  o.insert("filter", v.filter ? json::Value(database::filter_to_json(*v.filter)) : json::Value());
  o.insert("sorts", std::move(sorts));
  o.insert("group", v.group ? json::Value(database::view_group_to_json(*v.group)) : json::Value());
  o.insert("props", std::move(props));
  o.insert("opts", database::view_layout_to_json(v.opts));
  return o;
}

json::Array templates_to_json(const std::vector<DbTemplate>& templates) {
  json::Array out;
  for (const DbTemplate& t : templates)
    out.emplace_back(json::Object{{"id", t.id}, {"name", t.name}, {"k", t.k}, {"page", t.page}});
  return out;
}

json::Object schema_to_json(const DbSchema& s) {
  json::Array props, views;
  for (const PropDef& p : s.props) props.emplace_back(prop_to_json(p));
  for (const DbView& v : s.views) views.emplace_back(view_to_json(v));
  return json::Object{{"id", s.id},
                      {"inline", s.inline_db},
                      {"props", std::move(props)},
                      {"views", std::move(views)},
                      {"templates", templates_to_json(s.templates)}};
}

namespace {

// Anything but an array gives an empty set. Elements that are not strings are skipped and
// duplicates merge: ["a", 3, "a"] gives just "a".
std::set<std::string> string_set(const json::Value& v) {
  std::set<std::string> out;
  if (const json::Array* a = v.as_array())
    for (const json::Value& e : *a)
      if (const std::string* s = e.string_ptr()) out.insert(*s);
  return out;
}

}  // namespace

// The order of kKeys decides, not the order in the JSON: {"number": 1, "text": "x"} is read as
// text. A key whose value has the wrong type still selects its kind, so {"select": 5} gives a
// select cell with str left as CellValue::of made it, not none. Computed, timestamp and user cells
// have no entry, so what the writer sends for them is not read back.
std::optional<db::CellValue> prop_value_from_json(const json::Value& value) {
  using K = db::CellValue::Kind;
  const json::Object* o = value.as_object();
  if (!o) return std::nullopt;
  static constexpr std::pair<std::string_view, K> kKeys[] = {
      {"text", K::text},    {"number", K::number},     {"select", K::select},     {"multi", K::multi_select},
      {"date", K::date},    {"person", K::people},     {"checkbox", K::checkbox}, {"short", K::plain},
      {"relation", K::relation}, {"uid", K::unique_id}};
  for (const auto& [key, kind] : kKeys) {
    const json::Value* m = o->find(key);
    if (!m) continue;
    db::CellValue c = db::CellValue::of(kind);
    switch (kind) {
      case K::text:
        c.text = rich_text_from_value(m);
        break;
      case K::number:
        c.number = m->as_f64();
        break;
      case K::select:
      case K::plain:
        if (const std::string* s = m->string_ptr()) c.str = *s;
        break;
      case K::multi_select:
      case K::people:
      case K::relation:
        c.items = string_set(*m);
        break;
      case K::date:
        // A JSON null is handed over as a null pointer, so date_prop gets no value to read.
        c.date = database::date_prop(m->is_null() ? nullptr : m);
        break;
      case K::checkbox:
        // A value that as_bool cannot read counts as unchecked.
        c.checked = m->as_bool().value_or(false);
        break;
      case K::unique_id:
        // Only the number is read; the "prefix" and "label" that the writer adds are ignored.
        c.uid = m->as_i64();
        break;
      // No entry of kKeys leads here; it covers the kinds that the table leaves out.
      default:
        break;
    }
    return c;
  }
  return std::nullopt;
}

// Unreadable members are dropped without a report, so the result can be shorter than the input:
// {"p": {"text": "a"}, "q": 7} gives only p.
std::vector<std::pair<std::string, db::CellValue>> prop_values_from_json(const json::Object& values) {
  std::vector<std::pair<std::string, db::CellValue>> out;
  for (const auto& member : values)
    if (auto v = prop_value_from_json(member.value)) out.emplace_back(member.key(), std::move(*v));
  return out;
}

// A missing member and an empty string look the same here; json_opt_str_arg tells them apart.
std::string json_str_arg(const json::Value& object, std::string_view key) {
  return json_opt_str_arg(object, key).value_or(std::string());
}

std::optional<std::string> json_opt_str_arg(const json::Value& object, std::string_view key) {
  if (const std::string* s = object[key].string_ptr()) return *s;
  return std::nullopt;
}

}  // namespace plumwick::desktop::bridge
