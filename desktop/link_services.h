// Small services the suite link integration calls: whether other suite
// applications may search and export notes, the clean-up of an incoming
// link item's folder, and the pins of pages on the suite's dock.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/error.h"

namespace plumwick::app {
class AppEnv;
}

namespace plumwick::desktop {

class AppState;

// True when the setting "dockShare" is the JSON boolean false.
bool dock_share_hidden(const AppState& st);

// Removes DATA/"link-in"/ID with everything in it. Only ids made of ASCII
// letters, digits and "-" are touched; every failure is ignored.
void remove_link_in(const std::filesystem::path& data_dir, std::string_view id);

// Adds ({account, id} once) or removes (every copy) the page's pin in the
// setting "dockPins" (a value that is not an array counts as none), and saves
// the settings file in every case.
Result<void> update_dock_pins(app::AppEnv& env, std::string_view account, std::string_view page, bool on);

}  // namespace plumwick::desktop
