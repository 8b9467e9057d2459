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

namespace plumwick::desktop {

class AppState;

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
  // Tells the suite's dock that "note.pinned" or "note.sticky" changed.
  virtual void notify_dock(std::string_view topic);
  // The process arguments of a start or of a second start (program path
  // first): a "--link" file and the action arguments.
  virtual void handle_command_line(AppState& st, const std::vector<std::string>& args);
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
