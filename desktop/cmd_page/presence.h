// Who else is on a page, and this device's own selection there: the bodies
// of `peers` and `presence`. Both answer nothing special for an account
// without a sync side ([] and null). Neither holds the repository lock while
// it talks to the sync side.
#pragma once

#include <string>

#include "crdt/json/json.h"

namespace plumwick::desktop {
class AccountWorkspace;
}

namespace plumwick::desktop::cmd_page {

// [{"userId", "deviceId", "name", "color", "typing", "me", "selection"}]; a
// selection is {"r", "anchor", "focus"} (UTF-16 offsets) when the page is
// open here and both ends resolve into one text, else null.
json::Value peers_json(AccountWorkspace& ws, const std::string& page_id);

// Publishes this device's selection ({"r", "anchor"?, "focus"?}, or null
// for none) and typing flag on the page. Only a page open here carries a
// selection; an unreadable one publishes none.
void presence_selection(AccountWorkspace& ws, const std::string& page_id, const json::Value& selection, bool typing);

}  // namespace plumwick::desktop::cmd_page
