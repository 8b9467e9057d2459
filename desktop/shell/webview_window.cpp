/*
 * Shows the loopback shell's interface in a GTK window with a WebKit view and turns the GTK loop
 * until an exit code is set. `open` starts GTK, builds the `Gui`, connects its signals, loads the
 * launch address and registers the window with the loopback shell; `run` then drives the loop.
 * Work from other threads is boxed by `post` and run on that loop, while geometry, close handler
 * and exit code are shared under `mu`. Without WebKitGTK a second set of bodies makes `open` fail
 * and otherwise forwards to the loopback shell or does nothing.
 */
#include "desktop/shell/webview_window.h"

#include "desktop/json/records.h"

#if PLUMWICK_HAVE_WEBKIT

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/log.h"
#include "common/panic.h"
#include "desktop/base/app_config.h"
#include "desktop/base/logging.h"
#include "desktop/front/front.h"
#include "desktop/platform/opener.h"
#include "desktop/shell/att_scheme_webkit.h"
#include "desktop/shell/file_chooser.h"
#include "desktop/shell/navigation.h"
#include "desktop/shell/window_commands.h"
#include "desktop/shell/window_geometry.h"

namespace plumwick::desktop {
namespace fs = std::filesystem;

namespace {

// Runs `fn` on the main loop (at once when called there).
void post(std::function<void()> fn) {
  // The C callback only takes a pointer, so the function lives on the heap; the destroy notify
  // below frees it once the source is done, whether or not `fn` threw.
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        // An exception must not unwind through GLib's C frames, so it is recorded here instead.
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (...) {
          record_panic(std::current_exception());
        }
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Splits 0xRRGGBB into opaque channels from 0 to 1: 0x16171A gives 22/255, 23/255 and 26/255.
GdkRGBA rgba(unsigned hex) {
  return GdkRGBA{((hex >> 16) & 0xff) / 255.0, ((hex >> 8) & 0xff) / 255.0, (hex & 0xff) / 255.0, 1.0};
}

shell::Rect rect_of(const GdkRectangle& r) { return shell::Rect{r.x, r.y, r.width, r.height}; }

// Set once GTK has started and never reset; atomic because `toolkit_started` may be read from any
// thread.
std::atomic<bool> g_toolkit_started{false};

}  // namespace

// Everything GTK; only touched on the main thread, except the members under `mu`.
struct WebViewWindow::Gui final : shell::WindowControl, front::Window, std::enable_shared_from_this<WebViewWindow::Gui> {
  // Not owned; `open` sets it before the signals that need it can fire.
  LoopbackShell* loopback = nullptr;
  std::string origin;  // "http://127.0.0.1:PORT"
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Separates the first show, which must show every child, from later ones, which put the window
  // back at `normal`.
  bool shown_once = false;
  // This flag and `fullscreen` are written by on_window_state and stop on_configure from recording
  // a geometry that is not the normal one.
  bool iconified = false;
  bool fullscreen = false;
  // The latest button press on the page, for a drag the title bar asks for.
  struct Press {
    guint button = 0;
    // Screen coordinates, not widget ones, because gtk_window_begin_move_drag expects them.
    gint x_root = 0, y_root = 0;
    guint32 time = 0;
  };
  std::optional<Press> press;

  mutable std::mutex mu;
  shell::Rect normal;  // the last geometry while neither maximised nor minimised
  bool maximized = false;
  std::function<bool()> on_close;
  // Empty while the program runs; the first value set is final and ends the loop in `run`.
  std::optional<int> exit_code;

  ~Gui() override {
    // Destroying the top-level window takes the contained view with it, and with both go the
    // signal handlers that hold this object's raw pointer.
    if (window) gtk_widget_destroy(window);
  }

  // X11 window managers may refuse focus to a request with an old timestamp, so the server is
  // asked for its current time. Before the window has a GdkWindow, or on another display type,
  // GDK_CURRENT_TIME is used.
  guint32 event_time() const {
    GdkWindow* gdk = window ? gtk_widget_get_window(window) : nullptr;
    if (gdk && GDK_IS_X11_WINDOW(gdk)) return gdk_x11_get_server_time(gdk);
    return GDK_CURRENT_TIME;
  }

  void show() {
    if (!shown_once) {
      shown_once = true;
      gtk_widget_show_all(window);
    } else if (!gtk_widget_get_visible(window)) {
      // A window shown again after hiding opens where it was.
      shell::Rect at;
      {
        // Only the copy is made under the lock: on_configure and on_window_state take the same
        // non-recursive mutex, and GTK calls can lead into them.
        std::lock_guard g(mu);
        at = normal;
      }
      gtk_window_move(GTK_WINDOW(window), at.x, at.y);
      gtk_widget_show(window);
    }
    // Reached on every path, since a window that is visible but minimised matches neither branch
    // above.
    gtk_window_deiconify(GTK_WINDOW(window));
    gtk_window_present_with_time(GTK_WINDOW(window), event_time());
    gtk_widget_grab_focus(GTK_WIDGET(view));
  }

  // front::Window
  bool minimized() const override { return iconified; }
  void restore() override { gtk_window_deiconify(GTK_WINDOW(window)); }
  void focus() override {
    gtk_window_present_with_time(GTK_WINDOW(window), event_time());
    gtk_widget_grab_focus(GTK_WIDGET(view));
  }
  bool is_front() const override { return gtk_window_is_active(GTK_WINDOW(window)); }
  // Runs `then` once, 300 ms later, from a timer on the main loop, so window events keep being
  // handled during the wait.
  void after_settling(std::function<void()> then) override {
    auto* boxed = new std::function<void()>(std::move(then));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 300,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }
  // The hint stays until on_focus_in clears it.
  void request_attention() override { gtk_window_set_urgency_hint(GTK_WINDOW(window), TRUE); }

  // shell::WindowControl: called from the server's thread.
  void window_op(shell::WindowOp op, Responder done) override;

  void close_request() {
    std::function<bool()> handler;
    {
      // The handler is copied so that it runs without `mu`; it may itself call `exit` or
      // `window_state`, which lock it.
      std::lock_guard g(mu);
      handler = on_close;
    }
    // The close handler hides the window or ends the program itself; without
    // one the program ends.
    const bool keep = handler ? handler() : false;
    // If the handler already called `exit(3)` and then returned false, this 0 is ignored and the
    // program still ends with 3.
    if (!keep) set_exit(0);
  }

  void set_exit(int code) {
    {
      std::lock_guard g(mu);
      if (exit_code) return;
      exit_code = code;
    }
    // `run` may be asleep inside a blocking iteration; without the wakeup it would notice the code
    // only at the next unrelated event.
    g_main_context_wakeup(nullptr);
  }

  // Called after the navigation was refused, so a link that fails to open leaves the page where it
  // was and is only logged.
  void navigate_outside(const char* uri) {
    if (auto opened = loopback->open_url(uri); !opened)
      PW_LOG_WARN(kShellTarget, "no se pudo abrir el enlace: {}", opened.error().message);
  }

  void build(const json::Object& settings);
};

// Hands the operation to the main loop and returns at once; the responder is resolved there, after
// the GTK call. The captured shared pointer keeps the `Gui` alive until then, and the responder is
// shared because std::function needs a copyable closure.
void WebViewWindow::Gui::window_op(shell::WindowOp op, Responder done) {
  auto answer = std::make_shared<Responder>(std::move(done));
  post([self = shared_from_this(), op, answer] {
    using shell::WindowOp;
    Gui& gui = *self;
    GtkWindow* w = GTK_WINDOW(gui.window);
    // Stays as constructed for every operation but is_maximized, the only one that answers with a
    // value.
    json::Value result;
    switch (op) {
      case WindowOp::minimize:
        gtk_window_iconify(w);
        break;
      case WindowOp::toggle_maximize:
        if (gtk_window_is_maximized(w))
          gtk_window_unmaximize(w);
        else
          gtk_window_maximize(w);
        break;
      case WindowOp::close:
        // GTK delivers the delete event from a later turn of the loop, so the call is answered
        // before the close handler has decided.
        gtk_window_close(w);
        break;
      case WindowOp::is_maximized:
        result = json::Value(static_cast<bool>(gtk_window_is_maximized(w)));
        break;
      case WindowOp::start_dragging:
        // The request comes from the page after the click, when GTK's own event is gone; the
        // stored press supplies the button, position and time the drag needs. Without a left press
        // nothing moves.
        if (gui.press && gui.press->button == 1)
          gtk_window_begin_move_drag(w, 1, gui.press->x_root, gui.press->y_root, gui.press->time);
        break;
      case WindowOp::show:
      case WindowOp::set_focus:
        gui.show();
        break;
      case WindowOp::hide:
        gtk_widget_hide(gui.window);
        break;
    }
    answer->resolve(std::move(result));
  });
}

namespace {

using Gui = WebViewWindow::Gui;

// Passes the window manager's close button and the `close` command through the same close_request.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  try {
    static_cast<Gui*>(data)->close_request();
  } catch (...) {
    record_panic(std::current_exception());
  }
  return TRUE;  // the handler decided; GTK never destroys the window itself
}

// Follows moves and resizes into `normal`, but only in the plain state, so that a maximised or
// full-screen window still remembers the size it returns to. FALSE lets GTK go on handling the
// event.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* gui = static_cast<Gui*>(data);
  GtkWindow* w = GTK_WINDOW(widget);
  if (gtk_window_is_maximized(w) || gui->iconified || gui->fullscreen) return FALSE;
  shell::Rect r;
  // Asked of the GtkWindow because these values go back into gtk_window_move and the window size,
  // which leave out the frame GTK draws; the event's size includes it.
  gtk_window_get_position(w, &r.x, &r.y);
  gtk_window_get_size(w, &r.w, &r.h);
  std::lock_guard g(gui->mu);
  gui->normal = r;
  return FALSE;
}

// Once shown, the window's own frame (the border it draws around its
// content) is known: a window not maximised that would reach past its
// monitor's work area is made to fit it.
gboolean on_first_map(GtkWidget* widget, GdkEvent*, gpointer data) {
  // Runs once only; otherwise each show after a hide would fit the window again.
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_first_map), data);
  GtkWindow* w = GTK_WINDOW(widget);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk || gtk_window_is_maximized(w)) return FALSE;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
  if (!monitor) return FALSE;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  shell::Rect content;
  gtk_window_get_position(w, &content.x, &content.y);
  gtk_window_get_size(w, &content.w, &content.h);
  // The GdkWindow includes the frame drawn by GTK and the GtkWindow size does not, so the
  // difference is the frame: 1332 − 1280 leaves 52 pixels for both sides together.
  const int frame_w = gdk_window_get_width(gdk) - content.w;
  const int frame_h = gdk_window_get_height(gdk) - content.h;
  const shell::Rect fit = shell::fit_with_frame(content, frame_w, frame_h, rect_of(area));
  // An unchanged rectangle means the window with its frame already fits.
  if (fit == content) return FALSE;
  gtk_window_resize(w, fit.w, fit.h);
  gtk_window_move(w, fit.x, fit.y);
  PW_LOG_INFO(kShellTarget, "ventana ajustada a la pantalla: {}×{}", fit.w, fit.h);
  return FALSE;
}

// Outside X11 the compositor manages windows, so the answer is true. On X11, GDK reports "unknown"
// when no window manager has announced itself.
bool has_window_manager(GdkDisplay* display) {
  if (!GDK_IS_X11_DISPLAY(display)) return true;
  const char* name = gdk_x11_screen_get_window_manager_name(gdk_display_get_default_screen(display));
  return name && std::string_view(name) != "unknown";
}

// The application's tile, drawn: a rounded square in the accent colour with
// a white "P".
GdkPixbuf* app_icon(int size) {
  // Draws at the exact size asked for, so small icons are not scaled down from a large one. The
  // caller owns the returned pixbuf.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  const double r = size * 0.22, s = size;
  cairo_new_sub_path(cr);
  // Four quarter arcs, clockwise from the top right corner; cairo joins each to the next with a
  // straight edge. Angles grow clockwise because y points down.
  cairo_arc(cr, s - r, r, r, -G_PI / 2, 0);
  cairo_arc(cr, s - r, s - r, r, 0, G_PI / 2);
  cairo_arc(cr, r, s - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, r, r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0x0e / 255.0, 0x7c / 255.0, 0x61 / 255.0);
  cairo_fill(cr);
  cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, s * 0.68);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, "P", &ext);
  // Text is placed by its baseline origin, not its box; subtracting the bearings centres the drawn
  // ink of the letter.
  cairo_move_to(cr, (s - ext.width) / 2 - ext.x_bearing, (s - ext.height) / 2 - ext.y_bearing);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_show_text(cr, "P");
  cairo_destroy(cr);
  // The pixels are copied into the pixbuf, so the surface can be released right after.
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
  cairo_surface_destroy(surface);
  return pixbuf;
}

// Keeps the flags that on_configure, `minimized` and `window_state` rely on; GTK reports the whole
// new state, so each flag is recomputed rather than toggled.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* gui = static_cast<Gui*>(data);
  const GdkWindowState s = event->new_window_state;
  gui->iconified = (s & GDK_WINDOW_STATE_ICONIFIED) != 0;
  gui->fullscreen = (s & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  // A minimised window keeps the maximised flag it had.
  if (!gui->iconified) {
    std::lock_guard g(gui->mu);
    gui->maximized = (s & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  }
  return FALSE;
}

// Withdraws the urgency hint set by request_attention, as the user has now reached the window.
gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer) {
  gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
  return FALSE;
}

// Remembers the press for start_dragging. Double and triple clicks arrive as extra event types and
// are skipped; FALSE passes the click on to the page.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* gui = static_cast<Gui*>(data);
  if (event->type == GDK_BUTTON_PRESS)
    gui->press = Gui::Press{event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                            event->time};
  return FALSE;
}

// Decides every load the view asks about. TRUE tells WebKit that the decision was made here, FALSE
// leaves it to WebKit's default.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* gui = static_cast<Gui*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Nothing is downloaded through the web view.
    if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  // Responses have returned above; navigations and new windows both carry a navigation decision,
  // so the cast holds for either.
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A string_view must not be built from a null pointer, so a missing address is judged as an
  // empty one.
  const std::string_view target = uri ? uri : "";
  const bool gesture = webkit_navigation_action_is_user_gesture(action);
  const shell::Navigation verdict = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION
                                        ? shell::new_window_policy(target, gui->origin, gesture)
                                        : shell::navigation_policy(target, gui->origin, gesture);
  if (verdict == shell::Navigation::allow) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The decision is settled before the link is handed over, so the page stays in place whatever
  // the outside handler does.
  webkit_policy_decision_ignore(decision);
  if (verdict == shell::Navigation::open_outside)
    gui->navigate_outside(uri);
  else
    PW_LOG_INFO(kShellTarget, "la ventana no sale de la aplicación: navegación rechazada");
  return TRUE;
}

// Returning no view means that even a new window allowed by the policy never opens.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  PW_LOG_WARN(kShellTarget, "el proceso de la página terminó ({}); se vuelve a cargar",
              reason == WEBKIT_WEB_PROCESS_CRASHED ? "fallo" : "memoria");
  // The widget outlives its web process, so reloading the view brings the page back in the same
  // window.
  webkit_web_view_reload(view);
}

}  // namespace

// Creates the window with its geometry, title bar, icons and signals, but neither shows it nor
// adds the view, which `open` does afterwards.
void WebViewWindow::Gui::build(const json::Object& settings) {
  GtkWindow* w = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  window = GTK_WIDGET(w);
  gtk_window_set_title(w, "Plumwick");

  GdkGeometry min{};
  min.min_width = shell::kMinWidth;
  min.min_height = shell::kMinHeight;
  gtk_window_set_geometry_hints(w, nullptr, &min, GDK_HINT_MIN_SIZE);

  const auto saved = shell::saved_window_state(settings);
  GdkDisplay* display = gdk_display_get_default();
  // A saved position selects its monitor; otherwise the primary one is used. Some displays name no
  // primary monitor, hence the fall back to the first.
  GdkMonitor* monitor = saved ? gdk_display_get_monitor_at_point(display, saved->x, saved->y)
                              : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  // These sizes count only when the display reports no monitor at all.
  GdkRectangle geometry{0, 0, 1920, 1080}, workarea{0, 0, 1920, 1080};
  if (monitor) {
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &workarea);
  }
  const shell::Placement at = shell::initial_placement(saved, rect_of(geometry), rect_of(workarea));
  // Size and position are set before maximising, so that leaving the maximised state has a
  // sensible geometry to return to.
  gtk_window_set_default_size(w, at.rect.w, at.rect.h);
  gtk_window_move(w, at.rect.x, at.rect.y);
  // Only a window manager maximises; without one the window keeps its size
  // (and is fitted to the screen once shown).
  if (at.maximized && has_window_manager(display)) gtk_window_maximize(w);
  {
    // Filled in now so that `window_state` has a valid answer before the first configure event.
    std::lock_guard g(mu);
    normal = at.rect;
    maximized = at.maximized;
  }

  // Unless the system's title bar is asked for, the interface draws its own:
  // a hidden title bar widget leaves GTK's resizable frame without a caption.
  const json::Value* titlebar = settings.find("titlebar");
  // Only the exact text "system" keeps the system's bar; a missing entry, another text or a value
  // that is not text selects the interface's own.
  if (!(titlebar && titlebar->as_string() == std::optional<std::string_view>("system"))) {
    GtkWidget* none = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    // Needed because the first `show` calls gtk_widget_show_all, which would otherwise reveal the
    // empty box.
    gtk_widget_set_no_show_all(none, TRUE);
    gtk_window_set_titlebar(w, none);
  }

  // The handlers get a raw pointer without ownership, valid because the destructor destroys the
  // window and its handlers first.
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window, "map-event", G_CALLBACK(on_first_map), this);
  GList* icons = nullptr;
  for (int size : {16, 32, 48, 64, 128, 256}) icons = g_list_append(icons, app_icon(size));
  gtk_window_set_icon_list(w, icons);
  // The window keeps its own references to the icons; this drops the ones created by app_icon
  // along with the list.
  g_list_free_full(icons, g_object_unref);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), this);
}

WebViewWindow::WebViewWindow(LoopbackShell& loopback, std::shared_ptr<Gui> gui)
    : loopback_(loopback), gui_(std::move(gui)) {}

// Withdraws the raw pointer while `gui_` is still held, since members are released only after this
// body; otherwise the loopback shell could keep a pointer to a dead window.
WebViewWindow::~WebViewWindow() { loopback_.set_window(nullptr); }

bool WebViewWindow::toolkit_started() { return g_toolkit_started.load(); }

// Returns an error before creating anything when there is no session or GTK cannot start. The
// loopback shell must already have its port, and must outlive the window, which keeps a reference
// to it.
Result<std::unique_ptr<WebViewWindow>> WebViewWindow::open(LoopbackShell& loopback, const json::Object& settings,
                                                           const fs::path& data_dir) {
  if (!platform::has_desktop_session()) return err("no hay pantalla (DISPLAY y WAYLAND_DISPLAY vacías)");
  // Set before GTK starts, because GDK derives the default window class from the program name.
  g_set_prgname("plumwick");
  if (!gtk_init_check(nullptr, nullptr)) return err("GTK no pudo abrir la pantalla");
  g_toolkit_started = true;

  auto gui = std::make_shared<Gui>();
  gui->loopback = &loopback;
  // The navigation policy compares every address with this text, so it must be ready before the
  // first load.
  gui->origin = "http://127.0.0.1:" + std::to_string(loopback.port());
  gui->build(settings);

  const std::string data = (data_dir / "webview").string();
  const std::string cache = (data_dir / "webview" / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  // The context holds its own reference to the manager, so the local one is given up.
  g_object_unref(manager);
  shell::register_att_scheme(context, loopback.attachments(), gui->origin);
  // Every page of the view starts with the prototype of plain objects
  // frozen, so no script can add to what every object inherits.
  WebKitUserContentManager* scripts = webkit_user_content_manager_new();
  WebKitUserScript* freeze = webkit_user_script_new(
      std::string(config::kStartScript).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(scripts, freeze);
  webkit_user_script_unref(freeze);
  // Context and script manager can only be given while the view is constructed, hence g_object_new
  // with properties; the view then holds its own references.
  gui->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", scripts, nullptr));
  g_object_unref(scripts);
  g_object_unref(context);

  const json::Value* theme = settings.find("theme");
  const bool dark = theme && theme->as_string() == std::optional<std::string_view>("dark");
  // Painted until the page draws itself, so that a dark interface does not open with a light
  // flash. Any theme but "dark" gets the light colour.
  const GdkRGBA background = rgba(dark ? 0x16171A : 0xF2F4F7);
  webkit_web_view_set_background_color(gui->view, &background);
  // The interface loads attachments through the "att" scheme only here.
  webkit_settings_set_user_agent_with_application_details(webkit_web_view_get_settings(gui->view), "Plumwick",
                                                           nullptr);

  // Taken now because `gui` is moved into the window object below, while the loopback shell still
  // needs the pointer.
  Gui* raw = gui.get();
  g_signal_connect(gui->view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
  g_signal_connect(gui->view, "create", G_CALLBACK(on_create), raw);
  g_signal_connect(gui->view, "button-press-event", G_CALLBACK(on_button_press), raw);
  g_signal_connect(gui->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), raw);
  // The container takes over the view's floating reference, so the view lives as long as the
  // window.
  gtk_container_add(GTK_CONTAINER(gui->window), GTK_WIDGET(gui->view));
  // Loading starts only after the signals are connected, so the first navigation already passes
  // through on_decide_policy.
  webkit_web_view_load_uri(gui->view, loopback.launch_url().c_str());

  // The constructor is private, which rules out std::make_unique here.
  std::unique_ptr<WebViewWindow> window(new WebViewWindow(loopback, std::move(gui)));
  // From here on the server's thread can send window operations, so the view and window must be
  // complete.
  loopback.set_window(raw);
  PW_LOG_INFO(kShellTarget, "ventana nativa en {}", window->gui_->origin);
  return window;
}

// Alternates between checking for an exit code and one blocking turn of the loop. A code set
// before the call ends it without any turn.
int WebViewWindow::run() {
  // The lock covers only the copy; holding it during an iteration would block the handlers that
  // take it.
  auto done = [this] {
    std::lock_guard g(gui_->mu);
    return gui_->exit_code;
  };
  std::optional<int> code;
  while (!(code = done())) g_main_context_iteration(nullptr, TRUE);
  // Detached before the server is stopped, so later window commands find no window.
  loopback_.set_window(nullptr);
  loopback_.exit(*code);
  (void)loopback_.run();  // returns at once and stops serving
  return *code;
}

void WebViewWindow::show_window() {
  post([gui = gui_] { gui->show(); });
}

void WebViewWindow::hide_window() {
  post([gui = gui_] {
    gtk_widget_hide(gui->window);
    PW_LOG_INFO(kShellTarget, "ventana oculta");
  });
}

void WebViewWindow::raise_window() {
  // `show` makes the window visible first, and bring_to_front then works on it through its
  // front::Window side.
  post([gui = gui_] {
    gui->show();
    front::bring_to_front(*gui);
  });
}

// Reads only members under `mu` and no GTK state, so it can answer on the calling thread. A
// maximised window reports its normal rectangle together with the flag.
std::optional<bridge::WinState> WebViewWindow::window_state() const {
  std::lock_guard g(gui_->mu);
  return shell::to_win_state(gui_->normal, gui_->maximized);
}

// A close already in progress keeps the copy it took; the new handler applies from the next one.
void WebViewWindow::set_close_handler(std::function<bool()> on_close) {
  std::lock_guard g(gui_->mu);
  gui_->on_close = std::move(on_close);
}

void WebViewWindow::exit(int code) { gui_->set_exit(code); }

}  // namespace plumwick::desktop

#else  // built without WebKitGTK

namespace plumwick::desktop {

// Completes the type for `gui_`, so the class has the same members in both builds.
struct WebViewWindow::Gui {};

WebViewWindow::WebViewWindow(LoopbackShell& loopback, std::shared_ptr<Gui> gui)
    : loopback_(loopback), gui_(std::move(gui)) {}
WebViewWindow::~WebViewWindow() = default;
bool WebViewWindow::toolkit_started() { return false; }

Result<std::unique_ptr<WebViewWindow>> WebViewWindow::open(LoopbackShell&, const json::Object&,
                                                           const std::filesystem::path&) {
  return err("compilado sin ventana nativa (WebKitGTK)");
}

int WebViewWindow::run() { return loopback_.run(); }
void WebViewWindow::show_window() {}
void WebViewWindow::hide_window() {}
void WebViewWindow::raise_window() {}
// Having no state makes save_window_state leave the stored geometry alone.
std::optional<bridge::WinState> WebViewWindow::window_state() const { return std::nullopt; }
void WebViewWindow::set_close_handler(std::function<bool()> on_close) { loopback_.set_close_handler(std::move(on_close)); }
void WebViewWindow::exit(int code) { loopback_.exit(code); }

}  // namespace plumwick::desktop

#endif

namespace plumwick::desktop {

// What the window does not change goes to the loopback shell.
void WebViewWindow::set_invoke_handler(InvokeHandler handler) { loopback_.set_invoke_handler(std::move(handler)); }
void WebViewWindow::emit(std::string_view event, const json::Value& payload) { loopback_.emit(event, payload); }
void WebViewWindow::pick_paths(FileDialog dialog, DialogDone done) {
#if PLUMWICK_HAVE_WEBKIT
  // Owned by the window and answered on its loop, which keeps running.
  post([gui = gui_, dialog = std::move(dialog), done = std::move(done)]() mutable {
    // The captures are moved out, hence the `mutable` closure; this works because `post` runs it
    // only once.
    shell::show_file_chooser(std::move(dialog), gui->window, std::move(done));
  });
#else
  loopback_.pick_paths(std::move(dialog), std::move(done));
#endif
}
Result<void> WebViewWindow::open_url(std::string_view url) { return loopback_.open_url(url); }
Result<void> WebViewWindow::open_path(const std::filesystem::path& path) { return loopback_.open_path(path); }
void WebViewWindow::set_second_instance_handler(std::function<void(std::vector<std::string>)> handler) {
  loopback_.set_second_instance_handler(std::move(handler));
}

}  // namespace plumwick::desktop
