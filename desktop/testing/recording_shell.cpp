/*
 * Stands in for the shell on both sides: the application installs handlers and makes requests, and
 * the test triggers those handlers and reads what was recorded. One mutex, mu_, guards all of this
 * state. Handlers are copied out under it and run after it is released, because they may call back
 * into this object and the mutex is not recursive. Readers get copies, which later calls do not
 * change.
 */
#include "desktop/testing/recording_shell.h"

#include <chrono>
#include <thread>

namespace plumwick::desktop {

std::shared_ptr<std::optional<RecordingShell::Answer>> RecordingShell::invoke(std::string command,
                                                                              json::Value args) {
  // Shared between the caller and the responder, so an answer that comes later from a task still
  // has a place to go, even if the caller has dropped its pointer.
  auto slot = std::make_shared<std::optional<Answer>>();
  auto mu = std::make_shared<std::mutex>();
  InvokeHandler handler;
  {
    std::lock_guard lock(mu_);
    handler = handler_;
  }
  // The responder captures this object for its mutex, so the shell must outlive every command that
  // has still to answer.
  Invocation call{command, std::move(args), Responder([this, slot](bool ok, json::Value v) {
                    std::lock_guard lock(mu_);
                    *slot = Answer{ok, std::move(v)};
                  })};
  // A missing handler and one that returns false are treated alike: the rejection goes through the
  // same responder, so the slot is filled as for a command's own answer.
  if (!handler || !handler(call)) call.responder.reject(json::Value("Command " + command + " not found"));
  return slot;
}

std::optional<RecordingShell::Answer> RecordingShell::invoke_wait(std::string command, json::Value args,
                                                                  int timeout_ms) {
  auto slot = invoke(std::move(command), std::move(args));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      // The responder writes the slot under mu_, so it is read under mu_ too. The lock is released
      // before the sleep, or the answer could not get in.
      std::lock_guard lock(mu_);
      if (slot->has_value()) return **slot;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Only the waiting ends here; the command may still answer later into its slot. With a
  // `timeout_ms` of 0 the loop is never entered, so even an immediate answer gives nothing.
  return std::nullopt;
}

bool RecordingShell::request_close() {
  std::function<bool()> f;
  {
    std::lock_guard lock(mu_);
    f = on_close_;
  }
  // Without a handler nothing objects to closing, hence false.
  return f ? f() : false;
}

void RecordingShell::second_instance(std::vector<std::string> args) {
  std::function<void(std::vector<std::string>)> f;
  {
    std::lock_guard lock(mu_);
    f = on_second_;
  }
  if (f) f(std::move(args));
}

void RecordingShell::script_dialog(Result<std::vector<std::filesystem::path>> answer) {
  std::lock_guard lock(mu_);
  // Answers are used up in the order they were added: after two calls here, the first two dialogs
  // get them and a third counts as cancelled.
  dialog_answers_.push_back(std::move(answer));
}

std::vector<RecordingShell::Event> RecordingShell::events() const {
  std::lock_guard lock(mu_);
  return events_;
}
std::vector<std::string> RecordingShell::opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}
std::vector<std::string> RecordingShell::window_ops() const {
  std::lock_guard lock(mu_);
  return window_ops_;
}
std::vector<FileDialog> RecordingShell::dialogs() const {
  std::lock_guard lock(mu_);
  return dialogs_;
}
std::optional<int> RecordingShell::exit_code() const {
  std::lock_guard lock(mu_);
  return exit_code_;
}

void RecordingShell::set_invoke_handler(InvokeHandler handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

void RecordingShell::emit(std::string_view event, const json::Value& payload) {
  std::lock_guard lock(mu_);
  events_.push_back({std::string(event), payload});
}

void RecordingShell::show_window() {
  std::lock_guard lock(mu_);
  window_ops_.push_back("show");
}

void RecordingShell::hide_window() {
  std::lock_guard lock(mu_);
  window_ops_.push_back("hide");
}

void RecordingShell::raise_window() {
  std::lock_guard lock(mu_);
  window_ops_.push_back("raise");
}

std::optional<bridge::WinState> RecordingShell::window_state() const {
  std::lock_guard lock(mu_);
  return window_state_;
}

void RecordingShell::set_window_state(std::optional<bridge::WinState> state) {
  std::lock_guard lock(mu_);
  window_state_ = std::move(state);
}

void RecordingShell::set_close_handler(std::function<bool()> on_close) {
  std::lock_guard lock(mu_);
  on_close_ = std::move(on_close);
}

void RecordingShell::pick_paths(FileDialog dialog, DialogDone done) {
  // An empty list stands for a cancelled dialog and is used when no answer is waiting.
  Result<std::vector<std::filesystem::path>> answer = std::vector<std::filesystem::path>{};
  {
    std::lock_guard lock(mu_);
    dialogs_.push_back(std::move(dialog));
    if (!dialog_answers_.empty()) {
      answer = std::move(dialog_answers_.front());
      dialog_answers_.pop_front();
    }
  }
  // Runs on the caller's thread before pick_paths returns, with mu_ released, so the callback may
  // open another dialog or read the records.
  done(std::move(answer));
}

Result<void> RecordingShell::open_url(std::string_view url) {
  // A url that fails the check returns its error from here, before anything is recorded, so it
  // does not show up in opened().
  std::string link = PW_TRY(check_external_url(url));
  std::lock_guard lock(mu_);
  opened_.push_back(std::move(link));
  return {};
}

Result<void> RecordingShell::open_path(const std::filesystem::path& path) {
  std::lock_guard lock(mu_);
  opened_.push_back(path.string());
  return {};
}

void RecordingShell::set_second_instance_handler(std::function<void(std::vector<std::string>)> handler) {
  std::lock_guard lock(mu_);
  on_second_ = std::move(handler);
}

void RecordingShell::exit(int code) {
  std::lock_guard lock(mu_);
  // Only the first code counts: exit(1) followed by exit(0) reports 1. The test process goes on,
  // so code after a call to exit() still runs.
  if (!exit_code_) exit_code_ = code;
}

}  // namespace plumwick::desktop
