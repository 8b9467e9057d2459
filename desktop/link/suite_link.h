// The suite link's live side, as the rest of the desktop sees it: this
// application's link server, its calls to other suite applications, and
// the link arguments of a start or a second start.
//
// The default link listens on this user's socket for "note" (answering
// through the process's action table), asks the mail application over its
// socket, and has no dock subscribers to notify; link arguments are only
// logged. Tests plug a stand-in in with `set_suite_link`.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/json/json.h"
#include "link/message.h"

namespace plumwick::desktop {

class AppState;

// The answer of another suite application to one request.
struct PeerReply {
  bool ok = false;
  std::optional<json::Value> result;
  struct Body {
    std::string code;
    std::string msg;
  };
  std::optional<Body> error;
};

class SuiteLink {
 public:
  virtual ~SuiteLink() = default;

  // Starts this application's link server ("note"); true once it listens.
  // Runs as a task on the state's runtime; must not block for long.
  virtual bool start_server(AppState& st);
  // The mail application's unread count; none when it is not installed,
  // does not serve the request or does not answer with a count. Blocks the
  // caller for the length of the call.
  virtual std::optional<std::uint64_t> mail_unread_count();
  // One request from "note" to the application `app` under the message id
  // `id`, blocking for the length of the call: the peer's answer, or the
  // link error of the client (the message refused, the peer not reachable).
  // Without a transport every application is not installed.
  virtual link::LinkResult<PeerReply> request(std::string_view app, std::string_view action,
                                              const json::Value& payload, std::string_view id);
  // Tells the suite's dock that "note.pinned" or "note.sticky" changed.
  virtual void notify_dock(std::string_view topic);
  // The process arguments of a start or of a second start (program path
  // first): a "--link" file and the action arguments.
  // The link file is served first, then each action argument becomes an
  // "external" event.
  virtual void handle_command_line(AppState& st, const std::vector<std::string>& args);
  // Takes the request another application left in a "--link" file and
  // serves it like a request of the socket (an unidentified caller).
  virtual void serve_link_file(AppState& st, const std::string& path);
};

// The process's link (the default until one is set).
std::shared_ptr<SuiteLink> suite_link();
void set_suite_link(std::shared_ptr<SuiteLink> link);

// Whether this application's link server has started.
bool link_server_started();
// For tests: marks the server as started (or not).
void set_link_server_started(bool started);

// Dock notices; both go out only once the shell is attached and the link
// server has started. "note.pinned" is raised at once from a task of its
// own; "note.sticky" after `delay`, and only by the last request of a
// burst (each request within the delay replaces the one before).
void notify_dock_pinned(AppState& st);
void request_sticky_refresh(AppState& st, std::chrono::milliseconds delay = std::chrono::milliseconds(500));

// The set-up step's link work: publishes this application's manifest,
// cleans the staging folder of entries older than a day and starts the link
// server as a task. Failures are logged; the set-up goes on.
void register_with_suite(AppState& st);

}  // namespace plumwick::desktop
