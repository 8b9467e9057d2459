/*
 * Joins set-up, dock notices, requests to other applications and link files to the transport,
 * through one process-wide link object that can be replaced. Set-up publishes the manifest, cleans
 * the staging folder, fills the action table and then starts the server in a task; only a
 * successful start sets the flag that lets dock notices through. Notices look the link object up
 * when they are sent, so a replacement set in the meantime receives them.
 */
#include "desktop/link/suite_link.h"

#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

#include "common/log.h"
#include "crdt/units/ids.h"
#include "desktop/base/runtime.h"
#include "desktop/base/version.h"
#include "desktop/link/command_line_links.h"
#include "desktop/link/link_calls.h"
#include "desktop/link/link_server.h"
#include "desktop/link/request_handler.h"
#include "desktop/state/app_state.h"
#include "link/manifest.h"
#include "link/staging.h"

namespace plumwick::desktop {

namespace {

constexpr const char* kSuiteLog = "plumwick_desktop_lib::link";

// The application's id in the suite, and the actions it serves.
constexpr std::string_view kAppId = "note";
// This list goes into the published manifest, where a caller may look before it asks, as
// `mail_unread` does with the mail application. An action that is handled but not listed here can
// therefore go unasked.
const std::vector<std::string> kServedActions{"note.create",      "note.pinned",     "note.search",
                                              "note.export",      "note.sticky.list", "note.sticky.put",
                                              "note.sticky.delete", "app.open"};
constexpr std::chrono::seconds kStagingMaxAge{86'400};

// Guards `current` alone; the two values below are atomic because callers and runtime tasks use
// them from different threads.
std::mutex link_mu;
std::shared_ptr<SuiteLink> current;
std::atomic<bool> server_started{false};
std::atomic<std::uint64_t> sticky_generation{0};

}  // namespace

bool SuiteLink::start_server(AppState& st) { return start_link_server(st); }

std::optional<std::uint64_t> SuiteLink::mail_unread_count() { return mail_unread(); }

void SuiteLink::notify_dock(std::string_view topic) {
  // Without a running server the notice is dropped, not kept for later.
  if (const link::ServerHandle* server = link_server_handle()) link::notify(*server, topic);
}

// Three outcomes of the call become two: a link error is passed on as it is, a plain text becomes
// an io error, and a reply is copied into a PeerReply. A peer that answered with a failure still
// counts as a successful call, so callers must look at `ok` as well.
link::LinkResult<PeerReply> SuiteLink::request(std::string_view app, std::string_view action,
                                               const json::Value& payload, std::string_view id) {
  link::Message message;
  message.id = std::string(id);
  message.from = std::string(kAppId);
  message.action = std::string(action);
  message.payload = payload;
  CallOutcome outcome = call_app(app, message);
  if (auto* error = std::get_if<link::LinkError>(&outcome)) return link::fail(*error);
  if (auto* text = std::get_if<std::string>(&outcome)) return link::fail(link::LinkError::io(*text));
  const link::Reply& reply = std::get<link::Reply>(outcome);
  PeerReply out;
  out.ok = reply.ok;
  out.result = reply.result;
  if (reply.error) out.error = PeerReply::Body{reply.error->code, reply.error->msg};
  return out;
}

void SuiteLink::handle_command_line(AppState& st, const std::vector<std::string>& args) {
  CommandLineLinks links = read_command_line(args);
  if (links.link_file) serve_link_file(st, *links.link_file);
  // The events go out even when the link file was refused, since serving it only logs the failure.
  for (const json::Value& event : links.events) st.emit("external", event);
}

void SuiteLink::serve_link_file(AppState& st, const std::string& path) {
  auto message = link::take_link_file(path);
  if (!message) {
    PW_LOG_WARN(kSuiteLog, "link: --link rechazado ({})", message.error().code());
    return;
  }
  // Only the origin is filled in; the other fields keep their defaults, as a file does not show
  // which process left it.
  link::CallerInfo caller;
  caller.origin = link::kOriginLinkFile;
  // The reply goes back to nobody; just its `ok` reaches the log. The lookup is dereferenced
  // directly, so `kAppId` has to stay in the suite's table of applications.
  const link::Reply reply = link::serve_one(*link::suite_app_by_id(kAppId), message->to_json(), caller,
                                            link_request_handler(&st));
  PW_LOG_INFO(kSuiteLog, "link: --link {} \u2192 ok={}", message->action, reply.ok ? "true" : "false");
}

std::shared_ptr<SuiteLink> suite_link() {
  std::lock_guard lock(link_mu);
  // Made on first use. Setting a null link brings the default back at the next call, and a caller
  // still holding the replaced link keeps it alive until it is done.
  if (!current) current = std::make_shared<SuiteLink>();
  return current;
}

void set_suite_link(std::shared_ptr<SuiteLink> link) {
  std::lock_guard lock(link_mu);
  current = std::move(link);
}

bool link_server_started() { return server_started.load(); }

void set_link_server_started(bool started) { server_started.store(started); }

void notify_dock_pinned(AppState& st) {
  if (!st.shell() || !link_server_started()) return;
  st.runtime().spawn([] { suite_link()->notify_dock("note.pinned"); });
}

namespace {

// Waits on the runtime's timer until `clock` reaches `due`, then runs `fire`
// there (a manual clock is looked at again after each short wait).
void fire_when_due(std::shared_ptr<boost::asio::steady_timer> timer, std::shared_ptr<WaitClock> clock,
                   WaitClock::time_point due, std::function<void()> fire) {
  timer->expires_after(clock->real_wait(due - clock->now()));
  // The handler holds its own share of the timer. Without it the timer would be destroyed when
  // this function returns, which cancels the wait.
  timer->async_wait([timer, clock, due, fire = std::move(fire)](const boost::system::error_code& ec) mutable {
    // A cancelled wait arrives here with an error and ends without running `fire`.
    if (ec) return;
    if (clock->now() < due) return fire_when_due(std::move(timer), std::move(clock), due, std::move(fire));
    fire();
  });
}

}  // namespace

void request_sticky_refresh(AppState& st, std::chrono::milliseconds delay) {
  if (!st.shell() || !link_server_started()) return;
  // Each request takes its own number. Of three requests in a burst, numbered 1, 2 and 3, the
  // first two find 3 in the counter when their timers end and leave; only the third notifies.
  const std::uint64_t mine = sticky_generation.fetch_add(1) + 1;
  auto timer = std::make_shared<boost::asio::steady_timer>(st.runtime().io());
  fire_when_due(std::move(timer), st.clock(), st.clock()->now() + delay, [mine] {
    // The started flag is read again because it may have changed during the delay.
    if (sticky_generation.load() != mine || !link_server_started()) return;
    suite_link()->notify_dock("note.sticky");
  });
}

void register_with_suite(AppState& st) {
  auto manifest = link::build_manifest(kAppId, kVersion, kServedActions);
  // A manifest that could not be built is not published; both kinds of failure end in the one
  // warning below.
  link::LinkResult<std::filesystem::path> published =
      manifest ? link::publish_manifest(*manifest) : link::fail(manifest.error());
  if (published) PW_LOG_INFO(kSuiteLog, "link: manifiesto {}", published->string());
  else PW_LOG_WARN(kSuiteLog, "link: sin manifiesto ({})", published.error().code());
  link::clean_staging(kStagingMaxAge);
  // Has to come before the task below, which may take a first request as soon as it runs.
  register_link_actions(st);
  // The task holds the state by reference, so the state must outlive it.
  st.runtime().spawn([&st] {
    if (suite_link()->start_server(st)) server_started.store(true);
  });
}

}  // namespace plumwick::desktop
