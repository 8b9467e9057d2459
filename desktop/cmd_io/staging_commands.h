// The commands through which a browser tab, which has no native file dialog,
// moves files in and out (desktop/pickers/staging.h):
//
//   stage_create {}                          -> {"id"}
//   stage_write {"id", "name", "offset", "data"}  data: standard base64
//   stage_pick {"id", "names"}               -> the staged paths, now picked
//   stage_export {"name"}                    -> {"id", "path"}, path picked
//   stage_read {"id", "name", "offset", "length"?} -> {"data", "size"}
//   stage_remove {"id"}
//
// An upload creates a folder, writes its files chunk by chunk and picks the
// files or the folder it chose; an export writes to the picked path of a new
// folder, and the tab reads the file back in chunks and removes the folder.
#pragma once

namespace plumwick::desktop {

class CommandTable;

void register_staging_commands(CommandTable& table);

}  // namespace plumwick::desktop
