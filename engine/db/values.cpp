#include "engine/db/values.h"

namespace plumwick::db::values {

namespace {

using Kind = CellValue::Kind;

const json::Value* stored(const RowValues& row, const std::string& id) {
  auto it = row.values.find(id);
  return it == row.values.end() ? nullptr : &it->second;
}

std::set<std::string> stored_set(const RowValues& row, const std::string& id) {
  auto it = row.sets.find(id);
  return it == row.sets.end() ? std::set<std::string>{} : it->second;
}

std::optional<std::string> stored_text(const json::Value* v) {
  auto s = v ? v->as_string() : std::nullopt;
  if (!s) return std::nullopt;
  return std::string(*s);
}

// The ids of the person or page values of a result: a list, or the single
// value as a list of one.
std::set<std::string> ids_of(const formula::Value& v, formula::Value::Kind kind) {
  std::set<std::string> out;
  if (v.kind == formula::Value::Kind::list) {
    for (const formula::Value& item : v.list)
      if (item.kind == kind) out.insert(item.text);
  } else if (v.kind == kind) {
    out.insert(v.text);
  }
  return out;
}

}  // namespace

CellValue empty_value(std::string_view type) {
  if (type == "title" || type == "text") return CellValue::of_text({});
  if (type == "number") return CellValue::of_number(std::nullopt);
  if (type == "select") return CellValue::of_select(std::nullopt);
  if (type == "multi_select") return CellValue::of_set(Kind::multi_select, {});
  if (type == "person") return CellValue::of_set(Kind::people, {});
  if (type == "relation") return CellValue::of_set(Kind::relation, {});
  if (type == "date") return CellValue::of_date(std::nullopt);
  if (type == "checkbox") return CellValue::of_checkbox(false);
  if (type == "url" || type == "email" || type == "phone") return CellValue::of_plain(std::nullopt);
  if (type == "unique_id") return CellValue::of_uid(std::nullopt);
  if (type == "rollup" || type == "formula") return CellValue::of_computed({});
  if (type == "created_time" || type == "edited_time") return CellValue::of_timestamp(0);
  if (type == "created_by" || type == "edited_by") return CellValue::of_user(std::nullopt);
  return CellValue::of_other(std::nullopt);
}

CellValue read_cell(const PropDef& prop, const RowValues& row, const RichText& title) {
  const std::string_view type = prop.type;
  const json::Value* v = stored(row, prop.id);
  if (type == "title") return CellValue::of_text(title);
  if (type == "text") {
    auto it = row.texts.find(prop.id);
    return CellValue::of_text(it == row.texts.end() ? RichText{} : it->second);
  }
  if (type == "number") return CellValue::of_number(v ? v->as_f64() : std::nullopt);
  if (type == "select") {
    auto id = stored_text(v);
    if (id && !database::find_option(prop, *id)) id.reset();
    return CellValue::of_select(std::move(id));
  }
  if (type == "multi_select") return CellValue::of_set(Kind::multi_select, stored_set(row, prop.id));
  if (type == "person") return CellValue::of_set(Kind::people, stored_set(row, prop.id));
  if (type == "relation") return CellValue::of_set(Kind::relation, stored_set(row, prop.id));
  if (type == "date") return CellValue::of_date(database::date_prop(v));
  if (type == "checkbox") return CellValue::of_checkbox(v && v->as_bool().value_or(false));
  if (type == "url" || type == "email" || type == "phone") return CellValue::of_plain(stored_text(v));
  if (type == "unique_id") {
    auto prefix = prop_cfg::prefix(prop);
    return CellValue::of_uid(v ? v->as_i64() : std::nullopt,
                             prefix ? std::optional<std::string>(*prefix) : std::nullopt);
  }
  CellValue empty = empty_value(type);
  if (empty.kind == Kind::other && v) empty.other = *v;
  return empty;
}

CellValue type_computed(const formula::Value& value, std::string_view type) {
  using CK = formula::Value::Kind;
  if (value.kind == CK::empty) return CellValue::of_text({});
  if (type == "number")
    return CellValue::of_number(value.kind == CK::number ? std::optional<double>(value.number) : std::nullopt);
  if (type == "checkbox") return CellValue::of_checkbox(value.kind == CK::boolean && value.boolean);
  if (type == "date")
    return CellValue::of_date(value.kind == CK::date ? std::optional<DateValue>(value.date) : std::nullopt);
  if (type == "person") return CellValue::of_set(Kind::people, ids_of(value, CK::person));
  if (type == "relation") return CellValue::of_set(Kind::relation, ids_of(value, CK::page));
  return CellValue::of_computed(value);
}

}  // namespace plumwick::db::values
