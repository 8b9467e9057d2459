// Bringing the main window in front of the user's other windows.
//
// `raise_window` (ShellHost) shows the window, un-minimises it and then runs
// `bring_to_front` on the main thread. The window manager may refuse to hand
// over the focus (focus-stealing prevention); the window then asks for the
// user's attention instead (the urgency hint: the task bar entry flashes).
#pragma once

#include <functional>

namespace plumwick::desktop::front {

inline constexpr const char* kTarget = "plumwick_desktop_lib::front::win";

// What bring_to_front needs of a native window; every call on the main thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual bool minimized() const = 0;
  virtual void restore() = 0;  // un-minimise
  // Asks for the keyboard focus and to be stacked on top, with the time of
  // the latest user event the program knows.
  virtual void focus() = 0;
  virtual bool is_front() const = 0;
  // Runs `then` on the main thread once the window manager had a moment to
  // act on the request.
  virtual void after_settling(std::function<void()> then) = 0;
  virtual void request_attention() = 0;
};

// Restores and focuses the window; logs "al frente: Windows delante" when it
// ended up in front, else "al frente: Windows sin permiso → parpadeo" and
// asks for the user's attention.
void bring_to_front(Window& window);

}  // namespace plumwick::desktop::front
