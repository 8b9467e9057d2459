// The page edit interpreter: one batch of interface edit operations
// ({"op": name, ...}) applied in order to a page's open editor as one undo
// step, through the repository's edit routine (`Repo::edit_open_page`, which
// checks the write right). Offsets ("at", "from", "to") count UTF-16 code
// units; targets ("r") and block specs have the JSON forms of engine/io.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "crdt/page/editor.h"
#include "crdt/json/json.h"

namespace plumwick::repo {

class Repo;

struct EditBatch {
  const json::Array* operations = nullptr;
  json::Array results;
  bool full = false;  // some applied operation asks for the whole page
  std::optional<std::string> error;
  std::string error_code;  // the failure's code, when it has one
  bool title = false;
  std::vector<std::string> touched;  // block ids met, in order, repeats kept
};

// Meta keys that only the page tree operations write (moves, trash,
// creation, database and template marks).
bool is_structural_meta(std::string_view key);
inline constexpr std::string_view kReservedField = "reserved field ";
// The code of an edit of a block the page does not show ("no existe {}"):
// text typed there would show nowhere, so the batch stops and the page is
// answered again.
inline constexpr std::string_view kBlockGone = "block_gone";

// Runs every operation of `batch` in order on the open page's editor,
// stopping at the first failure (operations before it stay applied, the
// failure is `batch.error`). What was applied is saved by the open pages'
// save rule. "página de solo lectura" (code read_only) when the user may not
// write the page, "página {}" when it is not open; then nothing runs.
Result<void> run_page_edit(Repo& repo, const std::string& page_id, EditBatch& batch);

// {"r": target, "at": offset}
json::Object merge_result_to_json(const EditTarget& target, Utf16Offset at);

}  // namespace plumwick::repo
