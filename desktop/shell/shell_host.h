// What the application asks of the desktop shell around its interface.
//
// One narrow interface in front of the shell: calls from the interface (each
// with a one-shot responder), events to every open view, the main window, file
// dialogs, opening links and folders, a second start of the program, and the
// end of the event loop. On Linux the loopback shell (loopback_shell.h)
// serves the interface and the native window (webview_window.h) shows it;
// RecordingShell (desktop/testing/recording_shell.h) is the fake for tests.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "crdt/json/json.h"

namespace plumwick::desktop {

namespace bridge {
struct WinState;
}

// Answers one call once. Dropping it unanswered rejects the call with
// "el comando terminó sin respuesta", so the interface never waits forever.
class Responder {
 public:
  using Deliver = std::function<void(bool ok, json::Value value)>;
  // Takes an answer already written as JSON text.
  using DeliverText = std::function<void(std::string json_text)>;
  explicit Responder(Deliver deliver, DeliverText deliver_text = {});
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  ~Responder();

  void resolve(json::Value value);
  // An answer already written as JSON text: passed on as it is where the
  // shell sends text, else read back into a value.
  void resolve_text(std::string json_text);
  void reject(json::Value rejection);
  // A text error rejects with its message; an error with a code with {code, message}.
  void reject(const Error& error);
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string command;
  json::Value args;  // always an object
  Responder responder;
};

// Returns false for a command it does not know, leaving the responder alone;
// the shell then rejects the call with "Command NAME not found".
using InvokeHandler = std::function<bool(Invocation& call)>;

struct FileDialog {
  enum class Kind { open_file, open_files, open_folder, save_file };
  Kind kind = Kind::open_file;
  std::string title;
  std::filesystem::path start;
  std::string default_name;
  // (label, extensions without the dot)
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;
};
// The chosen paths; an empty list when the user cancelled.
using DialogDone = std::function<void(Result<std::vector<std::filesystem::path>>)>;

class ShellHost {
 public:
  virtual ~ShellHost() = default;

  virtual void set_invoke_handler(InvokeHandler handler) = 0;
  // Sends {"event":NAME,"payload":PAYLOAD} to every open view.
  virtual void emit(std::string_view event, const json::Value& payload) = 0;

  virtual void show_window() = 0;
  virtual void hide_window() = 0;
  // Brings the main window in front of the user's other windows (shown, no
  // longer minimised, focused, else asking for attention). A shell without a
  // window of its own does nothing.
  virtual void raise_window();
  // The main window's geometry to remember (desktop/json/records.h), or
  // nothing without a window.
  virtual std::optional<bridge::WinState> window_state() const;
  // Asked when the user closes the main window; returning true keeps it open.
  virtual void set_close_handler(std::function<bool()> on_close) = 0;

  virtual void pick_paths(FileDialog dialog, DialogDone done) = 0;

  // Only http, https and mailto links; never through a shell string.
  virtual Result<void> open_url(std::string_view url) = 0;
  virtual Result<void> open_path(const std::filesystem::path& path) = 0;

  // The arguments of a second start of the program, handed to the running one.
  virtual void set_second_instance_handler(std::function<void(std::vector<std::string>)> handler) = 0;

  // Ends the event loop; the process then ends with `code`.
  virtual void exit(int code) = 0;
};

// The checks open_url applies: an allowed scheme and no control characters.
// Answers the link as it is opened: a "mailto:" link (page content others
// may write) keeps its address and its "subject" and "body" parameters only,
// so it cannot attach files; any other link is kept whole.
Result<std::string> check_external_url(std::string_view url);

}  // namespace plumwick::desktop
