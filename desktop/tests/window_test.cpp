// The main window's rules that need no display: where it opens, what its
// web view may load, the title bar's window commands, remembering the port,
// and bringing it to the front.
#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"
#include "desktop/front/front.h"
#include "desktop/shell/loopback_shell.h"
#include "desktop/shell/navigation.h"
#include "desktop/shell/window_commands.h"
#include "desktop/shell/window_geometry.h"
#include "desktop/testing/log_capture.h"
#include "desktop/tests/http_client.h"
#include "desktop/tests/state_fixture.h"

namespace plumwick::desktop {
namespace window_test {
using shell::Placement;
using shell::Rect;

// A placement is fitted to the area, which on the big monitor starts 27 pixels down, so no window
// opens above y = 27 there.
TEST(WindowGeometry, OpensWhereItWasKeptOnScreenAndNeverTooSmall) {
  const Rect big{0, 0, 1920, 1080}, big_area{0, 27, 1920, 1053};
  const Rect small{0, 0, 1366, 768};
  const auto win = [](int x, int y, unsigned w, unsigned h, bool max) { return bridge::WinState{x, y, w, h, max}; };
  struct Case {
    const char* what;
    std::optional<bridge::WinState> saved;
    Rect monitor, area;
    Placement want;
  };
  // The default 1280 × 840 is centred in the area: x = (1920 - 1280) / 2 = 320 and y = 27 + (1053
  // - 840) / 2 = 133, rounded down. On the small monitor the height is cut to 768 and the window
  // starts maximised. A saved width of 599 discards the saved place and size, while 700 × 450 is
  // kept and grown to 820 × 520. The window at x = 3000 is pulled back to 1920 - 1000 = 920.
  const Case cases[] = {
      {"first run: centred", std::nullopt, big, big_area, {{320, 133, 1280, 840}, false}},
      {"first run on a small monitor: maximised", std::nullopt, small, small, {{43, 0, 1280, 768}, true}},
      {"saved", win(100, 80, 1000, 700, false), big, big_area, {{100, 80, 1000, 700}, false}},
      {"saved maximised", win(100, 80, 1000, 700, true), big, big_area, {{100, 80, 1000, 700}, true}},
      {"saved too small: default size, its maximised flag", win(5, 5, 599, 900, true), big, big_area,
       {{320, 133, 1280, 840}, true}},
      {"under the minimum", win(10, 40, 700, 450, false), big, big_area, {{10, 40, 820, 520}, false}},
      {"off a monitor that is gone", win(3000, -500, 1000, 700, false), big, big_area, {{920, 27, 1000, 700}, false}},
      {"larger than the screen", win(-50, 0, 4000, 3000, false), small, small, {{0, 0, 1366, 768}, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::initial_placement(c.saved, c.monitor, c.area), c.want) << c.what;
  // A screen under the minimum still gets the minimum, from its corner.
  EXPECT_EQ(shell::clamp_to_area({50, 50, 900, 600}, {0, 0, 800, 480}), (Rect{0, 0, 820, 520}));
}

// The two tens are the frame's total extra width and height, half of it on each side. The content
// gives way so that frame and content fit the area together: 1280 - 10 = 1270 and 800 - 10 = 790.
TEST(WindowGeometry, ItsOwnFrameStaysOnTheScreen) {
  const Rect area{0, 0, 1280, 800};
  // The default size on a 1280 × 800 screen, with a 5 px border each side.
  EXPECT_EQ(shell::fit_with_frame({0, 0, 1280, 800}, 10, 10, area), (Rect{5, 5, 1270, 790}));
  // A window that already fits with its frame is neither moved nor resized.
  EXPECT_EQ(shell::fit_with_frame({40, 30, 1000, 700}, 10, 10, area), (Rect{40, 30, 1000, 700}));
  // The minimum size wins over the area, as it does without a frame; only the corner is shifted by
  // the border.
  EXPECT_EQ(shell::fit_with_frame({0, 0, 900, 600}, 10, 10, {0, 0, 800, 480}), (Rect{5, 5, 820, 520}));
  // An empty area means there is nothing to fit into, and the rectangle comes back as it was.
  EXPECT_EQ(shell::fit_with_frame({0, 0, 1280, 800}, 10, 10, {}), (Rect{0, 0, 1280, 800}));
}

// An entry that lacks any of its parts counts as no saved state, so a damaged setting leads to the
// first-run placement. Negative positions are valid and survive the round trip.
TEST(WindowGeometry, ReadsAndSavesTheSettingsEntry) {
  EXPECT_EQ(shell::saved_window_state(json::Object{}), std::nullopt);
  EXPECT_EQ(shell::saved_window_state(json::Object{{"window", json::Object{{"x", 1}}}}), std::nullopt);
  EXPECT_EQ(shell::to_win_state({-20, 10, 1000, 700}, true), (bridge::WinState{-20, 10, 1000, 700, true}));

  testing::StateFixture f;
  save_window_state(f.st->env(), f.shell);  // no window: nothing written
  EXPECT_FALSE(f.st->env().snapshot().settings.contains("window"));
  const bridge::WinState at{-20, 10, 1000, 700, true};
  f.shell.set_window_state(at);
  f.st->shutdown();  // the shutdown keeps the geometry
  EXPECT_EQ(shell::saved_window_state(f.st->env().snapshot().settings), at);
  // A second environment over the same folder has to read the disk, which shows that the geometry
  // was written and not just held in memory.
  auto reopened = app::AppEnv::open(f.dir.path());
  ASSERT_TRUE(reopened);
  EXPECT_EQ(shell::saved_window_state((*reopened)->snapshot().settings), at);
}

// The origin may load in the window but never opens a second one. Web and mail links go outside
// only when a user gesture started them; other schemes are refused even then.
TEST(WindowNavigation, StaysOnTheOriginAndSendsLinksOutside) {
  using shell::Navigation;
  const std::string_view origin = "http://127.0.0.1:4711";
  struct Case {
    std::string_view uri;
    bool gesture;
    Navigation nav, new_window;
  };
  const Case cases[] = {
      {"http://127.0.0.1:4711/#t=abc", false, Navigation::allow, Navigation::refuse},
      {"http://127.0.0.1:4711", false, Navigation::allow, Navigation::refuse},
      {"http://127.0.0.1:4711/page?x=1", true, Navigation::allow, Navigation::refuse},
      {"http://127.0.0.1:47110/", true, Navigation::open_outside, Navigation::open_outside},
      {"http://127.0.0.1:4711.evil.example/", true, Navigation::open_outside, Navigation::open_outside},
      {"https://example.org/a", true, Navigation::open_outside, Navigation::open_outside},
      {"mailto:ana@example.org", true, Navigation::open_outside, Navigation::open_outside},
      {"https://example.org/a", false, Navigation::refuse, Navigation::refuse},  // a script alone
      {"HTTPS://example.org/", true, Navigation::refuse, Navigation::refuse},
      {"file:///etc/passwd", true, Navigation::refuse, Navigation::refuse},
      {"javascript:alert(1)", true, Navigation::refuse, Navigation::refuse},
      {"about:blank", true, Navigation::refuse, Navigation::refuse},
      {"", true, Navigation::refuse, Navigation::refuse},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::navigation_policy(c.uri, origin, c.gesture), c.nav) << c.uri;
    EXPECT_EQ(shell::new_window_policy(c.uri, origin, c.gesture), c.new_window) << c.uri;
  }
}

// Records each operation and answers at once: true for the maximised question, null for the rest.
struct FakeWindow final : shell::WindowControl {
  void window_op(shell::WindowOp op, Responder done) override {
    ops.push_back(op);
    done.resolve(op == shell::WindowOp::is_maximized ? json::Value(true) : json::Value());
  }
  std::vector<shell::WindowOp> ops;
};

// What became of one call: served tells whether the window code took it, and ok stays empty until
// an answer arrives.
struct Served {
  bool served = false;
  std::optional<bool> ok;
  json::Value value;
};

// The result is shared with the responder's callback, which may hold it longer than this call
// lasts.
Served serve(const std::string& command, json::Value args, shell::WindowControl* window) {
  auto out = std::make_shared<Served>();
  Invocation call{command, std::move(args), Responder([out](bool ok, json::Value v) {
                    out->ok = ok;
                    out->value = std::move(v);
                  })};
  out->served = shell::serve_plugin_call(call, window);
  // A call that was not taken still has its responder, so it is answered here with a marker. Its
  // ok is then true as well, so served has to be checked to tell the two apart.
  if (!out->served) call.responder.resolve(json::Value("left"));
  return *out;
}

TEST(WindowCommands, PassTheGrantTableThenReachTheWindow) {
  using shell::WindowOp;
  FakeWindow window;
  const json::Object main{{"label", "main"}};
  auto r = serve("plugin:window|is_maximized", main, &window);
  EXPECT_TRUE(r.served && *r.ok);
  EXPECT_EQ(r.value, json::Value(true));
  for (const char* name : {"plugin:window|minimize", "plugin:window|toggle_maximize", "plugin:window|close",
                           "plugin:window|start_dragging"})
    EXPECT_TRUE(*serve(name, main, &window).ok) << name;
  // One operation per call, in call order, shows that each command name maps to its own operation.
  EXPECT_EQ(window.ops, (std::vector<WindowOp>{WindowOp::is_maximized, WindowOp::minimize, WindowOp::toggle_maximize,
                                               WindowOp::close, WindowOp::start_dragging}));

  struct Refusal {
    std::string command;
    json::Value args;
    shell::WindowControl* window;
    std::string message;
  };
  // The grant table comes first: maximize is refused although toggle_maximize is granted, and
  // open_url is refused without a look at its empty arguments. After that the label must be a
  // string and name the main window, and last there must be a window to act on.
  const Refusal refusals[] = {
      {"plugin:window|maximize", main, &window, "Command plugin:window|maximize not allowed by ACL"},
      {"plugin:window|set_size", main, &window, "Command plugin:window|set_size not allowed by ACL"},
      {"plugin:opener|open_url", json::Object{}, &window, "Command plugin:opener|open_url not allowed by ACL"},
      {"plugin:window|minimize", json::Object{{"label", "other"}}, &window, "la ventana other no existe"},
      {"plugin:window|minimize", json::Object{{"label", 3}}, &window,
       "invalid args `label` for command `plugin:window|minimize`: not a string"},
      {"plugin:window|minimize", main, nullptr, "no hay ventana"},
  };
  // Cleared so that the check after the loop speaks for the refused calls alone.
  window.ops.clear();
  for (const Refusal& c : refusals) {
    auto refused = serve(c.command, c.args, c.window);
    EXPECT_TRUE(refused.served && !*refused.ok) << c.command;
    EXPECT_EQ(refused.value, json::Value(c.message)) << c.command;
  }
  EXPECT_TRUE(window.ops.empty());
  // Application commands and granted plugin commands without a body here go on.
  EXPECT_FALSE(serve("page_get", main, &window).served);
  EXPECT_FALSE(serve("plugin:app|version", json::Object{}, &window).served);
}

// The same checks apply to calls that arrive over HTTP, and they run before the invoke handler is
// asked.
TEST(WindowCommands, TheLoopbackShellChecksEveryPluginCall) {
  LoopbackShellOptions options;
  options.open_browser = false;
  auto started = LoopbackShell::start(std::move(options));
  ASSERT_TRUE(started) << started.error().message;
  auto& shell = **started;
  std::vector<std::string> reached;
  // Returning false leaves the call unanswered by the handler, and the shell then reports the
  // command as not found.
  shell.set_invoke_handler([&](Invocation& call) {
    reached.push_back(call.command);
    return false;
  });
  const std::string url = shell.launch_url();
  // The launch address carries the token after "#t=", three characters long; every call below
  // needs it.
  const std::string token = url.substr(url.find("#t=") + 3);
  const uint16_t port = shell.port();
  EXPECT_EQ(testing::invoke(port, token, "plugin:window|set_size", R"({"label":"main"})").body,
            R"({"err":"Command plugin:window|set_size not allowed by ACL"})");
  // The command is granted, but no window has been set yet, so it fails at the last check.
  EXPECT_EQ(testing::invoke(port, token, "plugin:window|minimize", R"({"label":"main"})").body,
            R"({"err":"no hay ventana"})");
  FakeWindow window;
  shell.set_window(&window);
  EXPECT_EQ(testing::invoke(port, token, "plugin:window|is_maximized", R"({"label":"main"})").body, R"({"ok":true})");
  // The shell holds a plain pointer, and the window, declared later, is destroyed before the
  // shell, so it is detached first.
  shell.set_window(nullptr);
  EXPECT_EQ(testing::invoke(port, token, "plugin:event|listen", "{}").body,
            R"({"err":"Command plugin:event|listen not found"})");
  EXPECT_EQ(reached, std::vector<std::string>{"plugin:event|listen"});  // the refused ones never got there
}

// The port file is what links one run to the next; each start here stands for a new run over the
// same file.
TEST(LoopbackPort, TheNextRunGetsThePreviousPortWhenFree) {
  plumwick::testing::TempDir dir;
  auto start = [&] {
    LoopbackShellOptions o;
    o.open_browser = false;
    o.port_file = dir.file("shell-port.txt");
    return LoopbackShell::start(std::move(o));
  };
  uint16_t first = 0;
  {
    auto a = start();
    ASSERT_TRUE(a);
    // The shell is destroyed at the end of this block, which frees its port for the next start.
    first = (*a)->port();
  }
  auto b = start();
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)->port(), first);
  // The port is taken (here by the running copy): another one, remembered.
  auto c = start();
  ASSERT_TRUE(c);
  const uint16_t second = (*c)->port();
  EXPECT_NE(second, first);
  // Both shells are stopped so that both ports are free. The next start could then take either,
  // and getting the second proves that the file holds the latest port and not the first.
  b->reset();
  c->reset();
  auto d = start();
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)->port(), second);
}

// A window whose focus request succeeds or fails as grants_focus says, with the calls kept in
// order.
struct FakeFront final : front::Window {
  bool minimized() const override { return min; }
  void restore() override {
    min = false;
    calls.push_back("restore");
  }
  void focus() override {
    calls.push_back("focus");
    front = grants_focus;
  }
  bool is_front() const override { return front; }
  // Runs the follow-up at once, so the check whether focus was granted happens within
  // bring_to_front and the test has nothing to wait for.
  void after_settling(std::function<void()> then) override { then(); }
  void request_attention() override { calls.push_back("attention"); }
  bool min = false, front = false, grants_focus = true;
  std::vector<std::string> calls;
};

// Restoring comes before focusing and is skipped for a window that is not minimised. Attention is
// asked for only when the window is still not in front after the focus request.
TEST(BringToFront, RestoresFocusesAndAsksForAttentionWhenRefused) {
  {
    plumwick::testing::LogCapture log;
    FakeFront w;
    w.min = true;
    front::bring_to_front(w);
    EXPECT_EQ(w.calls, (std::vector<std::string>{"restore", "focus"}));
    EXPECT_TRUE(log.contains("INFO plumwick_desktop_lib::front::win: al frente: Windows delante"));
  }
  // The first capture ended with its block, so this one sees only the second case.
  plumwick::testing::LogCapture log;
  FakeFront w;
  w.grants_focus = false;  // the window manager keeps another window in front
  front::bring_to_front(w);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"focus", "attention"}));
  EXPECT_TRUE(log.contains("INFO plumwick_desktop_lib::front::win: al frente: Windows sin permiso → parpadeo"));
}

}  // namespace window_test
}  // namespace plumwick::desktop
