/*
 * Keeps the waiting notes in a vector and takes the lock for the whole of each operation, so the
 * duplicate test and the append in `add` are one step.
 */
#include "desktop/link/pending_notes.h"

#include <algorithm>

namespace plumwick::desktop {

namespace {

bool has_id(const json::Value& item, std::string_view id) {
  const json::Value* v = item.find("id");
  const std::string* s = v ? v->string_ptr() : nullptr;
  return s && *s == id;
}

}  // namespace

bool PendingNotes::add(json::Value item) {
  std::lock_guard lock(mu_);
  const json::Value& id = item["id"];
  if (std::any_of(items_.begin(), items_.end(), [&](const json::Value& i) { return i["id"] == id; })) return false;
  items_.push_back(std::move(item));
  return true;
}

std::optional<json::Value> PendingNotes::take(std::string_view id) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(items_.begin(), items_.end(), [&](const json::Value& i) { return has_id(i, id); });
  if (it == items_.end()) return std::nullopt;
  // Moved out before the erase, which destroys the element and invalidates the iterator.
  json::Value item = std::move(*it);
  items_.erase(it);
  return item;
}

json::Array PendingNotes::copy() const {
  std::lock_guard lock(mu_);
  // Returns a snapshot, so callers can walk it without holding the lock; later adds and takes do
  // not show in it.
  return json::Array(items_.begin(), items_.end());
}

PendingNotes& pending_notes() {
  static PendingNotes notes;
  return notes;
}

}  // namespace plumwick::desktop
