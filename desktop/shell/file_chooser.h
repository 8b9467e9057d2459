// Native file dialogs: GTK's GtkFileChooserNative, which goes through the
// desktop portal where there is one.
//
// `show_file_chooser` opens the dialog on the GTK loop of the calling thread
// and returns at once; `done` is called from that loop when the user
// answers, so neither the caller's task nor the loop waits for the dialog.
// The window's loop uses it with the window as the dialog's parent. Without
// the native window (the program serving a browser) a `DialogThread` runs a
// GTK loop of its own for parentless dialogs, started on the first dialog.
#pragma once

#include <memory>

#include "common/error.h"
#include "desktop/shell/shell_host.h"

namespace plumwick::desktop::shell {

// On the GTK thread only. `parent` is the owning GtkWindow, or null.
void show_file_chooser(FileDialog dialog, void* parent, DialogDone done);

class DialogThread {
 public:
  // Fails with the code "no_dialog" without a display, or when built without
  // GTK: the interface then uses the browser's own file picker and download.
  static Result<std::unique_ptr<DialogThread>> start();
  // Ends the loop and joins the thread; open dialogs are cancelled.
  ~DialogThread();
  DialogThread(const DialogThread&) = delete;
  DialogThread& operator=(const DialogThread&) = delete;

  // From any thread.
  void pick(FileDialog dialog, DialogDone done);

  struct Loop;

 private:
  explicit DialogThread(std::shared_ptr<Loop> loop);
  std::shared_ptr<Loop> loop_;
};

}  // namespace plumwick::desktop::shell
