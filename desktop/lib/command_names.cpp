// Every command the interface can call, grouped by the module that answers it.
#include "desktop/lib/commands.h"

namespace plumwick::desktop {

namespace {

// The dispatcher runs these bodies on the thread that made the call, so a body that waits on a
// lock, the disk or the network would hold that thread up. A name belongs in one of the two lists
// and only once, because declaring it again panics while the table is built.
constexpr const char* kAtOnce[] = {
    // application
    "quit", "ui_log", "app_ready", "suggest_info", "open_data_folder", "memory_usage", "formula_functions",
    "last_crash", "open_link", "inspect_code",
    // update service
    "update_state",
    // a running import or export's stop flag: never waits behind the work it stops
    "cancel_file_job",
};

// These bodies run through the runtime's spawn_blocking, so they may take long without holding up
// the calling thread. The order within the list has no effect on lookup.
constexpr const char* kTasks[] = {
    // application, suggestion box, accounts
    "app_info", "suggest_send", "accounts_view", "account_add", "account_remove", "set_active", "set_settings",
    "keyring_retry", "leave",
    // update service
    "update_check", "update_install",
    // pages and workspace
    "backlinks", "children", "create_from_template", "create_page", "create_tag", "delete_forever", "delete_tag",
    "delete_template", "duplicate_page", "empty_trash", "favorites", "history", "link_accept", "link_apps",
    "link_pending", "link_unread", "move_favorite", "move_page", "page_changes", "page_close", "page_edit",
    "page_flush", "page_get", "page_markdown", "page_open", "pages_with_tag", "paste_blocks", "path_of", "peers",
    "recently_updated", "recents", "reminders", "rename_tag", "restore_page", "restore_version",
    "save_as_template", "search", "set_favorite", "set_meta", "set_page_tags", "set_reminder",
    "set_reminder_done", "set_space_meta", "set_title", "set_user_name", "set_user_pref", "space_title", "spaces",
    "summary", "tags", "templates", "trash", "trash_page", "user_prefs", "version_preview",
    // databases, files and attachments
    "add_attachment", "check_formula", "databases", "db_op", "db_query", "db_row", "db_schema", "export_all",
    "export_db_csv", "export_page", "fetch_bookmark", "import_files", "open_attachment", "pick_paths",
    "save_attachment_as", "save_bytes", "save_voice", "stage_create", "stage_export", "stage_pick", "stage_read",
    "stage_remove", "stage_write",
    // accounts on a server, sync and teams
    "avatar_preview", "avatar_remove", "avatar_set", "avatars_view", "capabilities", "change_phrase",
    "check_phrase", "check_server", "create_account", "devices", "directory_state", "fetch_attachment", "inbox",
    "inbox_read", "invites", "join_invite", "members", "page_shares", "pair", "pairing_payload", "person",
    "presence", "qr_svg", "rename_device", "revoke_device", "shared_with_me", "sync_now", "sync_status",
    "team_op",
    // the suite link
    "dock_seen", "link_dismiss", "link_launch", "link_open_back", "link_page_out", "link_send", "set_dock",
    "sticky_info", "sticky_set_color",
};

}  // namespace

// The list a name stands in is the only thing that sets its way of running; a registrar supplies
// just the body.
void declare_all_commands(CommandTable& table) {
  for (const char* name : kAtOnce) table.declare(name, Run::at_once);
  for (const char* name : kTasks) table.declare(name, Run::task);
}

// Declaring comes first because add, add_text and add_deferred panic on a name the table does not
// know. The registrars do not depend on each other's order, as long as no two give a body to the
// same name. A declared name that none of them fills stays in the table and is rejected as not
// available. The result is handed out as const, so tasks on several threads can look names up
// without a lock.
std::shared_ptr<const CommandTable> build_command_table() {
  auto table = std::make_shared<CommandTable>();
  declare_all_commands(*table);
  register_page_commands(*table);
  register_app_commands(*table);
  register_shell_commands(*table);
  register_link_commands(*table);
  register_attachment_commands(*table);
  register_io_commands(*table);
  register_db_commands(*table);
  return table;
}

}  // namespace plumwick::desktop
