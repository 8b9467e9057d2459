// Requests of this application to the other suite applications, as the link
// commands of the interface make them: the files an "attachments" list names
// are staged first, then one blocking call is made through the process's
// link.
#pragma once

#include <string_view>

#include "common/error.h"
#include "crdt/json/json.h"

namespace plumwick::desktop {

// Sends `action` with `payload` to the application `app` from "note", under
// a new message id. The reply's result (null when it has none), or one text:
// the system's text for an attachment that cannot be read, "CODE: TEXT" for
// a link error, the error reply's "code: msg" ("error" without a body).
Result<json::Value> send_request(std::string_view app, std::string_view action, json::Value payload);

// Rewrites the payload's attachments to their staged copies under
// `message_id`: every element of "attachments" that is an object with a
// text "path" gets the staged path and its "size". Other payloads stay.
Result<void> stage_attachments(json::Value& payload, std::string_view message_id);

}  // namespace plumwick::desktop
