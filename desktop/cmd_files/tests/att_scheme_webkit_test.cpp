// The native window's "att" scheme, asked by a real WebKitGTK web view on a
// virtual X server: the scheme callback, the answer sent back on the main
// loop and the body streamed from the attachment's file.
#if __has_include(<webkit2/webkit2.h>)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "desktop/cmd_files/attachment_scheme.h"
#include "desktop/shell/att_scheme_webkit.h"
#include "desktop/tests/state_fixture.h"
#include "engine/repo/attachments.h"
#include "engine/repo/repo.h"

// Handed to `posix_spawnp` so that the server inherits this process's environment.
extern char** environ;

namespace plumwick::desktop {
namespace att_scheme_webkit_test {

// An Xvfb server on a display it picks itself, stopped with the test.
class VirtualDisplay {
 public:
  // The display's name (":N"), or none when no server could be started.
  std::optional<std::string> start() {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child drops the read end and the parent closes its write end after the spawn. A server
    // that dies then ends the pipe, and the read below returns 0 instead of waiting out the full
    // time.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string fd = std::to_string(fds[1]);
    // With "-displayfd" the server picks a free display and writes its number and a newline to
    // that descriptor, so parallel runs do not compete for one fixed number.
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp", nullptr};
    const int spawned = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
      // A failed spawn leaves the pid unspecified, so it is put back to the value the destructor
      // skips.
      pid_ = -1;
      ::close(fds[0]);
      return std::nullopt;
    }
    std::string number;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fds[0], POLLIN, 0};
      // Waits in slices of 200 ms so that the time limit is checked again even when the server
      // stays silent.
      if (::poll(&p, 1, 200) <= 0) continue;
      char c;
      // The newline or the end of the pipe finishes the number: "9" and a newline become ":9". A
      // server that quits first leaves it empty, which gives no display.
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    if (number.empty()) return std::nullopt;
    return ":" + number;
  }
  ~VirtualDisplay() {
    // The guard matters: `kill` with -1 would signal every process this user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

// Filled by the view's signal handlers through a raw pointer, so it must outlive the view.
struct Loaded {
  bool finished = false;
  std::string failure;
};

class NativeAttScheme : public testing::OnePageTest {
 protected:
  // Runs the default main loop until `done` holds or a minute has passed.
  template <class Done>
  bool spin(Done done) {
    // The GTK and WebKit callbacks of this test run only while the loop is turned here. Each turn
    // does not block, and an idle one sleeps 2 ms, so the time limit holds even when no event
    // arrives.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < until)
      if (!g_main_context_iteration(nullptr, FALSE)) ::usleep(2000);
    return done();
  }

  VirtualDisplay display;
};

TEST_F(NativeAttScheme, AWebViewLoadsAnAttachmentThroughTheSchemeCallback) {
  const auto name = display.start();
  if (!name) GTEST_SKIP() << "no Xvfb";
  ::setenv("DISPLAY", name->c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  // GTK picks its display while initialising, so the two variables have to be set before this
  // call.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  std::string content(300000, '\0');
  // The step of 13 alone would only alternate between "a" and "n"; adding i / 97 moves the pair on
  // every 97 bytes, so a chunk that is lost or slightly shifted shows up in the comparison.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + (i * 13 + i / 97) % 26);
  std::string att;
  {
    // The scope has to close before the page is loaded, because the lookup takes the repository
    // lock itself.
    std::istringstream in(content);
    auto repo = ws->repo().value();  // holds the repository until the scope ends
    att = repo::add_attachment(*repo, page, "notes.txt", "text/plain", in, std::nullopt, std::nullopt)
              .value()
              .first;
  }

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  shell::register_att_scheme(context, attachment_source(*fx.st), "http://127.0.0.1:1");
  GtkWidget* window = gtk_offscreen_window_new();
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  // The view keeps its own reference to the context.
  g_object_unref(context);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);

  Loaded loaded;
  // The plus sign turns the lambda into a plain function pointer, which the cast needs; it can
  // capture nothing, so the state travels as the last argument.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                     if (event == WEBKIT_LOAD_FINISHED) static_cast<Loaded*>(p)->finished = true;
                   }),
                   &loaded);
  // WebKit also reports a failed load as finished, so the failure text is kept apart and checked
  // after the wait.
  g_signal_connect(view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer p) {
                     static_cast<Loaded*>(p)->failure = error ? error->message : "failed";
                     return FALSE;
                   }),
                   &loaded);
  // The query must not become part of the attachment's id; the 200 below shows that it does not.
  webkit_web_view_load_uri(view, ("att://localhost/" + account + "/" + page + "/" + att + "?r=1").c_str());
  ASSERT_TRUE(spin([&] { return loaded.finished; })) << "no answer in a minute";
  EXPECT_EQ(loaded.failure, "");

  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  ASSERT_TRUE(resource);
  WebKitURIResponse* response = webkit_web_resource_get_response(resource);
  ASSERT_TRUE(response);
  EXPECT_EQ(webkit_uri_response_get_status_code(response), 200u);
  EXPECT_STREQ(webkit_uri_response_get_mime_type(response), "text/plain");

  struct Body {
    bool done = false;
    std::string bytes;
  } body;
  // The bytes arrive later on the main loop, so `body` has to stay in place until `done` is set.
  webkit_web_resource_get_data(
      resource, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer p) {
        auto* b = static_cast<Body*>(p);
        gsize size = 0;
        guchar* data = webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(source), result, &size, nullptr);
        if (data) b->bytes.assign(reinterpret_cast<const char*>(data), size);
        g_free(data);
        b->done = true;
      },
      &body);
  ASSERT_TRUE(spin([&] { return body.done; }));
  // Compared as a plain condition so that a mismatch prints the size received, not both
  // 300,000-byte texts.
  EXPECT_TRUE(body.bytes == content) << body.bytes.size();

  // An id that names no attachment is an answer too, not a hang.
  loaded = {};
  webkit_web_view_load_uri(view, ("att://localhost/" + account + "/" + page + "/" + ids::new_uuid()).c_str());
  // Relies on the reset above: a flag left over from the first load would end this wait at once
  // and check the old response.
  ASSERT_TRUE(spin([&] { return loaded.finished; }));
  EXPECT_EQ(webkit_uri_response_get_status_code(webkit_web_resource_get_response(webkit_web_view_get_main_resource(view))),
            404u);

  // Destroys the view with its window while `loaded` still exists for the handlers.
  gtk_widget_destroy(window);
}

}  // namespace att_scheme_webkit_test
}  // namespace plumwick::desktop

#endif
