// Databases as the interface's JSON: cell values (both ways), rows, groups,
// options, schemas, views and templates; plus the two member readers the
// command argument parsers share.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crdt/database/database.h"
#include "crdt/json/json.h"
#include "engine/db/rows.h"
#include "engine/db/values.h"

namespace plumwick::desktop::bridge {

// ---- Writers ----
json::Object cell_value_to_json(const db::CellValue& value);
// null for an empty value.
json::Value computed_to_json(const formula::Value& value);
json::Object formula_error_to_json(const formula::FormulaError& error);
json::Object row_to_json(const db::DbRow& row);
json::Object group_to_json(const db::DbGroup& group);
json::Object option_to_json(const SelectOption& option);

json::Object schema_to_json(const DbSchema& schema);
json::Object prop_to_json(const PropDef& prop);
json::Object view_to_json(const DbView& view);
json::Array templates_to_json(const std::vector<DbTemplate>& templates);

// ---- Readers ----
// One cell value sent by the interface, keyed by its kind ("text", "number",
// "select", "multi", "date", "person", "checkbox", "short", "relation",
// "uid"; the first present decides); none for anything else.
std::optional<db::CellValue> prop_value_from_json(const json::Value& value);
// The readable members of a "values" object, in order.
std::vector<std::pair<std::string, db::CellValue>> prop_values_from_json(const json::Object& values);

// The member's text when it is a string; else "" / none.
std::string json_str_arg(const json::Value& object, std::string_view key);
std::optional<std::string> json_opt_str_arg(const json::Value& object, std::string_view key);

}  // namespace plumwick::desktop::bridge
