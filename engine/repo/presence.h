// The text selection carried by a presence message: each of its endpoints
// ("anchor", "head") names the text it lies in by its document path, the
// element of that text it is attached to, and the side of that element.
#pragma once

#include <optional>

#include "crdt/page/editor.h"
#include "crdt/units/ids.h"
#include "crdt/json/json.h"

namespace plumwick::presence {

struct SelectionEndpoint {
  std::optional<OpId> element;  // none: the endpoint has no element id
  EditTarget target;
  bool side_a = true;  // "a" (true) or "b"
  bool operator==(const SelectionEndpoint&) const = default;
};

// One endpoint object {"p": path, "e": element id, "s": side}; none when it
// does not read.
std::optional<SelectionEndpoint> read_endpoint(const json::Value& endpoint);

}  // namespace plumwick::presence
