// The page edit interpreter: one batch of interface edit operations
// ({"op": name, ...}) applied in order to a page's open editor as one undo
// step. Offsets ("at", "from", "to") count UTF-16 code units.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "crdt/page/editor.h"
#include "crdt/json/json.h"

namespace plumwick::desktop::cmd_page {

struct EditBatch {
  const json::Array* operations = nullptr;
  json::Array results;
  bool full = false;  // some applied operation asks for the whole page
  std::optional<std::string> error;
  bool title = false;
  std::vector<std::string> touched;  // block ids met, in order, repeats kept
};

// Meta keys that only the page tree operations write (moves, trash,
// creation, database and template marks).
bool is_structural_meta(std::string_view key);
inline constexpr std::string_view kReservedField = "reserved field ";

// (answer, full flag) or the operation's error text. Nothing is changed when
// it fails.
Result<std::pair<json::Value, bool>> page_edit_apply(Editor& ed, const json::Value& op);

// Runs every operation of `batch` in order, stopping at the first failure
// (operations before it stay applied). The editor must be writable.
void run_batch(Editor& ed, EditBatch& batch);

// {"r": target, "at": offset}
json::Object merge_result_to_json(const EditTarget& target, Utf16Offset at);

}  // namespace plumwick::desktop::cmd_page
