// Databases held inside a page document: the schema, the views and the
// values of row pages.
//
// A database is a page whose document also carries, one register each, its
// property definitions (["schema", P]), their select options
// (["schema", P, "opt", O]), the fields of its views (["view", V, F]) and its
// templates (["tpl", T]); ["m", "db"] marks the page as a database. A row is a
// page of its own with its values under "prop". Everything here only reads or
// builds JSON and never fails on content: values of another form take their
// defaults and malformed entries are left out. The writers that put these
// records into a document through an editor are in crdt/database/database_write.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "crdt/json/json.h"
#include "crdt/doc/path.h"
#include "crdt/sequence/rich_text.h"

namespace plumwick {

class DocState;

struct SelectOption {
  std::string id;
  std::string name;
  std::string color = "default";
  std::string k;
  bool operator==(const SelectOption&) const = default;
};

struct PropDef {
  std::string id;
  std::string name;
  std::string type = "text";
  std::string k;
  json::Object cfg;
  std::vector<SelectOption> options;  // by (k, id)
  bool operator==(const PropDef&) const = default;
};

struct DbTemplate {
  std::string id;
  std::string name;
  std::string k;
  std::string page;  // the page that serves as the template
  bool operator==(const DbTemplate&) const = default;
};

struct ViewSort {
  std::string prop;
  bool desc = false;
  bool operator==(const ViewSort&) const = default;
};

struct ViewColumn {
  std::string id;
  bool show = true;
  std::optional<std::int64_t> w;
  bool operator==(const ViewColumn&) const = default;
};

struct ViewGroup {
  std::string prop;
  std::optional<std::string> by;
  bool hide_empty = false;
  std::vector<std::string> order;
  std::set<std::string> hidden;
  std::string sort = "manual";
  bool operator==(const ViewGroup&) const = default;
};

// A filter tree: an And or Or group of children, or one condition.
struct ViewFilter {
  enum class Kind : std::uint8_t { all, any, condition };
  Kind kind = Kind::condition;
  std::vector<ViewFilter> children;  // all / any
  std::string prop;                  // condition
  std::string op;
  std::optional<json::Value> v;
  bool operator==(const ViewFilter&) const = default;
};

// Deepest filter node kept when reading (the top node has depth 1).
inline constexpr unsigned kMaxFilterDepth = 3;

struct DbView {
  std::string id;
  std::string name;
  std::string type = "table";
  std::string k;
  bool del = false;
  std::optional<ViewFilter> filter;
  std::vector<ViewSort> sorts;
  std::optional<ViewGroup> group;
  std::vector<ViewColumn> columns;
  json::Object opts;
  bool operator==(const DbView&) const = default;
};

struct DbSchema {
  std::string id;
  std::vector<PropDef> props;  // the title property first, then by (k, id)
  std::vector<DbView> views;   // deleted views left out, by (k, id)
  std::vector<DbTemplate> templates;
  bool inline_db = false;
  bool operator==(const DbSchema&) const = default;
};

struct RowValues {
  std::map<std::string, json::Value> values;           // ["prop", P]
  std::map<std::string, std::set<std::string>> sets;   // ["prop", P, I] = true
  std::map<std::string, RichText> texts;               // sequence ["prop", P, "t"]
  bool operator==(const RowValues&) const = default;
};

struct DateValue {
  std::string start;
  std::optional<std::string> end;
  std::optional<std::string> time;
  std::optional<std::string> end_time;  // only with an end
  std::optional<std::string> tz;
  bool operator==(const DateValue&) const = default;
};

namespace database {

// ---- Schema ----

// The schema of a database page; none when ["m", "db"] is not an object.
std::optional<DbSchema> schema_of(const DocState& state);

json::Object prop_to_json(const PropDef& prop);
json::Object option_to_json(const SelectOption& option);
json::Object template_to_json(const DbTemplate& tpl);
json::Object db_marker_json(bool inline_db);
// id "title", name "Name", type "title".
PropDef default_title_prop();

std::optional<PropDef> read_prop(std::string id, const json::Value& value, std::vector<SelectOption> options);
std::optional<SelectOption> read_option(std::string id, const json::Value& value);
std::optional<DbTemplate> read_template(std::string id, const json::Value& value);
const SelectOption* find_option(const PropDef& prop, std::string_view id);

// ---- Views ----

inline constexpr std::string_view kViewFields[] = {"name",   "type", "k",     "del", "filter",
                                                   "sort",   "group", "props", "opts"};

DbView read_view(std::string id, const std::unordered_map<std::string, json::Value>& fields);
std::optional<ViewFilter> parse_filter(const json::Value* value, unsigned depth);
std::vector<ViewFilter> parse_filter_list(const json::Array& elements, unsigned depth);
std::optional<ViewSort> parse_sort(const json::Value& value);
std::vector<ViewSort> parse_sorts(const json::Value* value);
std::optional<ViewColumn> parse_column(const json::Value& value);
std::vector<ViewColumn> parse_columns(const json::Value* value);
std::optional<ViewGroup> parse_group(const json::Value* value);

DbView new_view(std::string id, std::string name, std::string type, std::string k);

json::Object filter_to_json(const ViewFilter& filter);
json::Object view_sort_to_json(const ViewSort& sort);
json::Object view_group_to_json(const ViewGroup& group);
json::Object view_column_to_json(const ViewColumn& column);
json::Object view_layout_to_json(const json::Object& opts);

// The value stored for one field of the view; none when it has none.
std::optional<json::Value> view_field_json(const DbView& view, std::string_view field);
// (field, value to store) when the field must be written; a none value clears
// the register.
std::optional<std::pair<std::string, std::optional<json::Value>>> view_field_changes(
    const DbView& view, const DbView* old, std::string_view field);

// The columns the view shows over the schema's properties.
std::vector<ViewColumn> view_columns(const DbView& view, const std::vector<PropDef>& props);

// ---- Row values and dates ----

RowValues row_values(const DocState& state);
// (path, runs) of every sequence whose path starts with `prefix`.
std::vector<std::pair<Path, RichText>> sequence_runs_under(const DocState& state, const Path& prefix);

std::optional<DateValue> date_prop(const json::Value* value);
json::Object date_to_json(const DateValue& date);
bool iso_date_valid(std::string_view text);

}  // namespace database

namespace prop_cfg {

// The related database's id.
std::optional<std::string_view> db(const PropDef& prop);
// The number format; "number" by default.
std::string_view format(const PropDef& prop);
// The paired property of a two-way relation.
std::optional<std::string_view> twin(const PropDef& prop);
// The unique-id prefix; none when empty.
std::optional<std::string_view> prefix(const PropDef& prop);
// The formula source; empty by default.
std::string_view expr(const PropDef& prop);
// The rollup aggregation; "show" by default.
std::string_view rollup_fn(const PropDef& prop);

}  // namespace prop_cfg
}  // namespace plumwick
