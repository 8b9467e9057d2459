/*
 * Turns the engine's sticky notes into a JSON array; no notes give an empty array, not null, and
 * the list request relies on that when it takes the array out of the value.
 */
#include "desktop/link/sticky_json.h"

namespace plumwick::desktop {

json::Value sticky_to_json(const std::vector<sticky::StickyNote>& notes) {
  json::Array out;
  out.reserve(notes.size());
  for (const sticky::StickyNote& n : notes) {
    out.push_back(json::Value(json::Object()
                                  .set("id", n.id)
                                  .set("text", n.text)
                                  .set("color", n.color)
                                  .set("rev", n.rev)
                                  .set("updated", n.updated)));
  }
  return json::Value(std::move(out));
}

}  // namespace plumwick::desktop
