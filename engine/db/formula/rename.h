// Rewriting a formula's references when a property gets a new name. Only
// real property references change (never a name bound by let, lets or a
// list function's current/index); every other character stays as written.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/database/database.h"
#include "engine/db/formula/catalogue.h"
#include "engine/db/formula/compile.h"

namespace plumwick::formula {

// The formula text with every reference that finds the property `prop_id`
// among `props` (the properties before the rename, by any lookup round)
// made to name `new_name`. A bare reference stays bare only where the new
// name may be bare and no local binding would capture it; a reference to
// another property that the new name would take over is written with that
// property's exact name (or its id). The text comes back unchanged when it
// does not parse or refers to nothing of that kind.
std::string rename_property(ParseCache& cache, std::string_view source, std::span<const PropDef> props,
                            std::string_view prop_id, std::string_view new_name);
// The same for references written exactly `old_name`.
std::string rename_property(ParseCache& cache, std::string_view source, std::string_view old_name,
                            std::string_view new_name);

// The name a reference written `reference` must name from now on; none to
// leave it as it is.
using ReferenceRewrite = std::function<std::optional<std::string>(std::string_view reference)>;
using BoundNames = std::set<std::string, std::less<>>;

// Appends the edits for the references in `node`'s subtree that `rewrite`
// renames; `bound` holds the local names bound at this point.
void collect_references(const Expr& node, const BoundNames& bound, const ReferenceRewrite& rewrite,
                        std::vector<TextEdit>& edits);

}  // namespace plumwick::formula
