// Notes that other suite applications handed over and that wait for the
// user: one list for the whole process, behind a lock of its own, kept in
// memory only. Each item is a JSON object with a string "id" (the request's
// id) and the request's fields.
#pragma once

#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "crdt/json/json.h"

namespace plumwick::desktop {

class PendingNotes {
 public:
  // Appends the item unless one with an equal "id" is already listed
  // (false then).
  bool add(json::Value item);
  // Removes and returns the first item whose "id" is a string equal to `id`.
  std::optional<json::Value> take(std::string_view id);
  // Copies of every item, in arrival order.
  json::Array copy() const;

 private:
  mutable std::mutex mu_;
  std::vector<json::Value> items_;
};

// The process's list.
PendingNotes& pending_notes();

}  // namespace plumwick::desktop
