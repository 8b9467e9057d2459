// The interface's import and export commands: `import_files`,
// `export_db_csv`, `export_all`, `export_page` and `save_bytes`, and
// `cancel_file_job` for the long ones.
//
// Every path from the interface must have come from a recent `pick_paths`
// answer or lie inside the data folder (desktop/pickers/picked_paths.h);
// any other is refused before a file is touched. The long commands run as
// jobs (file_jobs.h): they take the account's repository lock only for
// their steps — an import for each page or table it writes, an archive
// export while it reads the pages, a CSV export while it builds the text —
// and read and write files without it, so typing, saving and sync go on.
#pragma once

namespace plumwick::desktop {

class CommandTable;

void register_io_commands(CommandTable& table);

}  // namespace plumwick::desktop
