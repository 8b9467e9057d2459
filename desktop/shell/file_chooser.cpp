/*
 * Shows GTK's native file dialogs and reports the chosen paths through a callback.
 * show_file_chooser sets up a dialog and returns while it is still open; on_response later
 * collects the paths, releases the dialog and calls the callback. DialogThread supplies a thread
 * with a GTK main loop: start waits until GTK is ready, pick passes a job to the default main
 * context, and the destructor stops the loop and joins the thread. In a build without GTK, the
 * same functions report the error "no_dialog" instead.
 */
#include "desktop/shell/file_chooser.h"

#include "desktop/platform/opener.h"

#if PLUMWICK_HAVE_WEBKIT

#include <gtk/gtk.h>

#include <cctype>
#include <future>
#include <thread>

#include "common/log.h"
#include "common/panic.h"
#include "desktop/base/logging.h"

namespace plumwick::desktop::shell {

namespace fs = std::filesystem;

namespace {

// "*.md" matching any case of the extension.
std::string any_case_pattern(std::string_view ext) {
  std::string out = "*.";
  for (char c : ext) {
    const unsigned char u = static_cast<unsigned char>(c);
    // "md" becomes "*.[mM][dD]", since the pattern match itself minds case. Wildcard characters
    // are bracketed below so that they stand for themselves.
    if (std::isalpha(u)) {
      out += '[';
      out += static_cast<char>(std::tolower(u));
      out += static_cast<char>(std::toupper(u));
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

struct Pending {
  DialogDone done;
};

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
  // Takes back ownership of the Pending that show_file_chooser handed to the signal, so it is
  // freed however this function ends.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  std::vector<fs::path> paths;
  // Any other response, such as cancel, leaves the list empty, and the callback gets that as a
  // normal result rather than an error.
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(native));
    for (GSList* f = files; f; f = f->next) {
      // A file without a local path gives null here and is left out.
      if (char* path = g_file_get_path(G_FILE(f->data))) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_slist_free_full(files, g_object_unref);
  }
  // This drops the reference from gtk_file_chooser_native_new. show_file_chooser cannot drop it,
  // because the dialog must live until the response.
  g_object_unref(native);
  try {
    pending->done(std::move(paths));
  } catch (...) {
    record_panic(std::current_exception());
  }
}

}  // namespace

void show_file_chooser(FileDialog dialog, void* parent, DialogDone done) {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* accept = "_Open";
  switch (dialog.kind) {
    case FileDialog::Kind::open_file:
    case FileDialog::Kind::open_files: break;
    case FileDialog::Kind::open_folder:
      action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
      accept = "_Select";
      break;
    case FileDialog::Kind::save_file:
      action = GTK_FILE_CHOOSER_ACTION_SAVE;
      accept = "_Save";
      break;
  }
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      dialog.title.c_str(), parent ? GTK_WINDOW(parent) : nullptr, action, accept, "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), parent != nullptr);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, dialog.kind == FileDialog::Kind::open_files);
  if (!dialog.start.empty()) gtk_file_chooser_set_current_folder(chooser, dialog.start.c_str());
  if (dialog.kind == FileDialog::Kind::save_file) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!dialog.default_name.empty()) gtk_file_chooser_set_current_name(chooser, dialog.default_name.c_str());
  }
  for (const auto& [label, extensions] : dialog.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, label.c_str());
    for (const std::string& ext : extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  g_signal_connect(native, "response", G_CALLBACK(on_response), new Pending{std::move(done)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// The thread's own GTK loop, fed through the default main context.
struct DialogThread::Loop {
  GMainLoop* loop = nullptr;
  std::thread thread;
};

DialogThread::DialogThread(std::shared_ptr<Loop> loop) : loop_(std::move(loop)) {}

Result<std::unique_ptr<DialogThread>> DialogThread::start() {
  if (!platform::has_desktop_session()) return err_code("no_dialog", "no hay pantalla para los diálogos de fichero");
  auto loop = std::make_shared<Loop>();
  std::promise<bool> started;
  auto ready = started.get_future();
  loop->thread = std::thread([loop, &started] {
    // GTK is initialised on the thread that will run its loop, because GTK calls belong on one
    // thread.
    const bool ok = gtk_init_check(nullptr, nullptr);
    if (ok) loop->loop = g_main_loop_new(nullptr, FALSE);
    // The loop pointer is set before this, so it is ready once start returns. The promise is a
    // local of start, captured by reference, and must not be touched after start may have moved
    // on.
    started.set_value(ok);
    if (!ok) return;
    g_main_loop_run(loop->loop);
  });
  if (!ready.get()) {
    // Destroying a std::thread that is still joinable would end the process, so the failed thread
    // is joined first.
    loop->thread.join();
    return err_code("no_dialog", "GTK no pudo abrir la pantalla para los diálogos de fichero");
  }
  return std::unique_ptr<DialogThread>(new DialogThread(std::move(loop)));
}

DialogThread::~DialogThread() {
  g_main_loop_quit(loop_->loop);
  if (loop_->thread.joinable()) loop_->thread.join();
  // The loop is released only after the join, since the thread uses it until g_main_loop_run
  // returns.
  g_main_loop_unref(loop_->loop);
}

void DialogThread::pick(FileDialog dialog, DialogDone done) {
  struct Job {
    FileDialog dialog;
    DialogDone done;
  };
  // The job is owned by this call: its fields are moved out when it runs, and the last argument
  // deletes the shell afterwards.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        try {
          show_file_chooser(std::move(job->dialog), nullptr, std::move(job->done));
        } catch (...) {
          record_panic(std::current_exception());
        }
        return G_SOURCE_REMOVE;
      },
      new Job{std::move(dialog), std::move(done)}, [](gpointer data) { delete static_cast<Job*>(data); });
}

}  // namespace plumwick::desktop::shell

#else  // built without GTK

namespace plumwick::desktop::shell {

struct DialogThread::Loop {};

void show_file_chooser(FileDialog, void*, DialogDone done) {
  // The callback runs before this function returns, unlike in the GTK build, so callers must be
  // ready for an answer during the call.
  done(err_code("no_dialog", "compilado sin diálogos de fichero (GTK)"));
}

DialogThread::DialogThread(std::shared_ptr<Loop> loop) : loop_(std::move(loop)) {}
DialogThread::~DialogThread() = default;

Result<std::unique_ptr<DialogThread>> DialogThread::start() {
  // Checked first here as well, so a missing display gives the same message in both builds.
  if (!platform::has_desktop_session()) return err_code("no_dialog", "no hay pantalla para los diálogos de fichero");
  return err_code("no_dialog", "compilado sin diálogos de fichero (GTK)");
}

void DialogThread::pick(FileDialog, DialogDone done) { done(err_code("no_dialog", "compilado sin diálogos de fichero (GTK)")); }

}  // namespace plumwick::desktop::shell

#endif
