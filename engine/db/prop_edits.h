// What the property operations compute before they write: the order pairs of
// a database's properties, a relation's configuration, and the formulas of a
// database rewritten when one of its properties is renamed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/database/database.h"
#include "engine/db/order_keys.h"

namespace plumwick::db {

// {"db": target} and, with a twin, {"twin": twin}.
json::Object relation_cfg(std::string_view target_db, const std::optional<std::string>& twin);
// (id, k) of every property but the title, in the order given.
std::vector<Placement> order_pairs(const std::vector<PropDef>& props);
// The same without the property `id`.
std::vector<Placement> order_pairs_without(const std::vector<PropDef>& props, std::string_view id);
// The formula property with its references to `old_name` made to name
// `new_name`; none when its expression does not change.
std::optional<PropDef> rename_in_formula(const PropDef& prop, std::string_view old_name, std::string_view new_name);
// Every other formula property whose expression changes when the property
// `prop_id` is renamed, each with its new expression, in schema order.
std::vector<PropDef> formulas_after_rename(const std::vector<PropDef>& props, std::string_view prop_id,
                                           std::string_view old_name, std::string_view new_name);

}  // namespace plumwick::db
