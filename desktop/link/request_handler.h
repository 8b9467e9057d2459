// The answering side of the suite link: one request of another suite
// application, already read, checked and with its caller identified, turned
// into one result or one link error.
//
// Served here: "app.open" (the window comes to the front), "note.create"
// (the handed-over note waits in the pending list for the user), "note.pinned"
// and "note.search" (note references for the dock and other applications),
// "note.export" (a page as a staged Markdown file) and the three sticky-note
// actions of the suite's dock. Any other action is `not_served`.
//
// May run on several threads at once; every call blocks (repository locks,
// files) and never waits on another request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "crdt/json/json.h"
#include "link/message.h"
#include "link/transport/exchange.h"

namespace plumwick::desktop {

class AppState;

// A request as the handler sees it.
struct LinkRequest {
  std::string id;
  std::string from;
  std::string action;
  json::Value payload = json::Object{};
  // The installed suite application found to be the calling process.
  std::optional<std::string> caller_app;
  // 1: the socket; 2: a "--link" file.
  std::uint8_t origin = 1;
};

// The result object of the action, or the error to answer with. Without a
// state (the application is not up yet) the actions answer as far as they
// can without one.
link::LinkResult<json::Value> handle_link_request(AppState* st, const LinkRequest& request);

// `handle_link_request` as the link server's handler: the reply answers the
// message's id.
link::Handler link_request_handler(AppState* st);
// Puts this application's actions into the process's action table and the
// payload checks into the message validation; before the server starts.
void register_link_actions(AppState& st);

// The sticky-note actions ("note.sticky.list", "note.sticky.put",
// "note.sticky.delete"), also reached through `handle_link_request`.
link::LinkResult<json::Value> handle_sticky_request(AppState* st, const LinkRequest& request);

// The title of a new sticky-note root in the interface's language (the
// setting "language", else $LANG, else English).
std::string sticky_root_title(const AppState& st);
std::string sticky_root_title_for(std::string_view language);

}  // namespace plumwick::desktop
