// Bodies of the page and workspace commands.
#include "desktop/lib/commands.h"

namespace plumwick::desktop {

void register_page_commands(CommandTable&) {}

}  // namespace plumwick::desktop
