// The JSON form of an edit target, as the interface names what an edit
// operation addresses: {"t": "title"}, {"b": id}, {"cell": [table, cell]} or
// {"p": property}.
#pragma once

#include <optional>

#include "crdt/json/json.h"
#include "crdt/page/editor.h"

namespace plumwick::io {

// None for any other value.
std::optional<EditTarget> edit_target_from_json(const json::Value& value);
json::Object edit_target_to_json(const EditTarget& target);

}  // namespace plumwick::io
