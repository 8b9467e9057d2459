// The interface's commands: the full table and the dispatcher over it.
#pragma once

#include <memory>

#include "desktop/lib/command_table.h"
#include "desktop/shell/shell_host.h"

namespace plumwick::desktop {

class AppState;

// Every command name with the way it runs, no bodies yet.
void declare_all_commands(CommandTable& table);

// The modules' registrars; each fills in the bodies of its commands from its
// own file.
void register_page_commands(CommandTable& table);    // desktop/cmd_page: pages, spaces, tags, history...
void register_app_commands(CommandTable& table);     // desktop/cmd_app: application, suggestion box, accounts
void register_shell_commands(CommandTable& table);   // desktop/lib/shell_commands.cpp: quit, update service
void register_link_commands(CommandTable& table);    // desktop/cmd_link: the suite link's notes and applications
void register_attachment_commands(CommandTable& table);  // desktop/cmd_files: attachments, voice notes, bookmarks
void register_io_commands(CommandTable& table);      // desktop/cmd_io: file pickers, import and export
void register_db_commands(CommandTable& table);      // desktop/cmd_db: database reads, operations and formulas

// The declared table with every registered body.
std::shared_ptr<const CommandTable> build_command_table();

// The shell's invoke handler. Names match exactly; an unknown name is left
// to the shell. A command answered at once runs on the calling thread; every
// other runs as its own task on the state's runtime. A body that throws is
// recorded as a crash and its call rejected with "el comando NAME falló".
// `st` must outlive the runtime's tasks (the state owns its runtime).
InvokeHandler make_dispatcher(AppState& st, std::shared_ptr<const CommandTable> table);

}  // namespace plumwick::desktop
