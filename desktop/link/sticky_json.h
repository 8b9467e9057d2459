// The sticky notes in the answer to another suite application's request for
// the list of notes.
#pragma once

#include <vector>

#include "crdt/json/json.h"
#include "engine/sticky/notes.h"

namespace plumwick::desktop {

// One object per note, in order, with "id", "text", "color", "rev" and
// "updated" in that order.
json::Value sticky_to_json(const std::vector<sticky::StickyNote>& notes);

}  // namespace plumwick::desktop
