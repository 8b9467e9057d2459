// The `pick_paths` command: the interface asks for a native dialog (open one
// or several files, choose a folder, choose where to save) and gets the
// chosen paths, which are then remembered as picked (picked_paths.h).
//
// The request {"kind", "purpose", "title", "filterName"?, "extensions"?,
// "multiple"?, "name"?}: "kind" "save" or "folder", anything else an open
// dialog (several files only with "multiple" true); "purpose" picks the
// starting folder (pickers.h); one filter only when both "filterName" and a
// non-empty "extensions" are given. The answer is the list of paths, empty
// when the user cancelled; an "attach" answer remembers its folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/error.h"
#include "crdt/json/json.h"
#include "desktop/shell/shell_host.h"

namespace plumwick::desktop {

class CommandTable;

namespace pickers {

struct PickRequest {
  FileDialog dialog;  // without its starting folder
  std::string purpose;
};

// The reason a request cannot be read (its first missing or mistyped key).
Result<PickRequest> read_pick_request(const json::Value& req);

// What a dialog answered, as the command hands it on: at most one path
// unless several files were asked for.
std::vector<std::filesystem::path> dialog_answer(FileDialog::Kind kind, std::vector<std::filesystem::path> paths);

void register_picker_commands(CommandTable& table);

}  // namespace pickers
}  // namespace plumwick::desktop
