// Bodies of the application, suggestion-box and account commands.
#include "desktop/cmd_app/app_commands.h"
#include "desktop/lib/commands.h"

namespace plumwick::desktop {

void register_app_commands(CommandTable& table) {
  register_application_commands(table);
  register_account_commands(table);
  register_server_account_commands(table);
  register_sync_commands(table);
  register_avatar_commands(table);
  register_team_commands(table);
  register_team_views(table);
  register_support_commands(table);
}

}  // namespace plumwick::desktop
