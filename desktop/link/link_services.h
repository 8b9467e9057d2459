// Small services the suite link integration calls: whether other suite
// applications may search and export notes, the clean-up of an incoming
// link item's folder, the note search served to them, and the pins of pages
// on the suite's dock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

// Docks (on) or undocks a page: the page's meta "dock" is set to true or
// removed, then the pin is updated. A meta error leaves the settings alone;
// a settings error after the meta was written leaves the meta written.
// Then the suite's dock hears "note.pinned".
Result<void> set_dock_cmd(AppState& st, std::string_view account, std::string_view page, bool on);

// One note found for another suite application.
struct NoteHit {
  std::string title;
  std::string excerpt;  // the first 200 characters of the snippet
  std::string link;     // "plumwick:page/" + page id
};

// Full-text search over every open account, at most `limit` hits (0 counts as
// 1, more than 50 as 50), pages in the trash left out. Never fails: an
// account whose repository cannot be used or searched adds nothing.
std::vector<NoteHit> note_search(AppState* st, std::string_view query, std::uint64_t limit);

}  // namespace plumwick::desktop
