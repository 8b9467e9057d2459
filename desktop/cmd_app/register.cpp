// Bodies of the application, suggestion-box and account commands.
#include "desktop/lib/commands.h"

namespace plumwick::desktop {

void register_app_commands(CommandTable&) {}

}  // namespace plumwick::desktop
