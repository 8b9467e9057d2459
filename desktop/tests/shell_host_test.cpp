/*
 * Checks the layer between the interface and the application: answers to calls, links handed to
 * the system, a shell that records requests, and one served over local HTTP and WebSocket. A call
 * enters through an invoke handler, which returns true once it has taken the call and answers
 * through a Responder, possibly from another thread. Events travel the other way, through emit.
 */
#include <thread>

#include <gtest/gtest.h>

#include "common/testing/env_var.h"
#include "desktop/shell/file_chooser.h"
#include "desktop/shell/loopback_shell.h"
#include "desktop/testing/recording_shell.h"
#include "desktop/tests/http_client.h"

namespace plumwick::desktop {
namespace shell_host_test {
using namespace plumwick::desktop::testing;

TEST(ResponderTest, AnswersOnceAndNeverLeavesACallWaiting) {
  std::vector<std::pair<bool, std::string>> got;
  auto sink = [&](bool ok, json::Value v) { got.emplace_back(ok, json::to_text(v)); };
  {
    // The first answer wins: the later reject is dropped, and so is the rejection a Responder
    // sends when it is destroyed unanswered, as the next block shows.
    Responder r(sink);
    r.resolve(json::Value(1));
    r.reject(json::Value("late"));
    EXPECT_TRUE(r.answered());
  }
  { Responder r(sink); }
  {
    Responder r(sink);
    // An error with a code becomes an object, while one built from text alone becomes a plain
    // string, as in the next block.
    r.reject(Error("bad_request", "no"));
  }
  {
    Responder r(sink);
    r.reject(Error("texto"));
    // Both objects are destroyed here, yet one entry is expected: the one moved from must not
    // report a call without an answer.
    Responder moved = std::move(r);
  }
  const std::vector<std::pair<bool, std::string>> expected = {
      {true, "1"},
      {false, "\"el comando terminó sin respuesta\""},
      {false, R"({"code":"bad_request","message":"no"})"},
      {false, "\"texto\""},
  };
  EXPECT_EQ(got, expected);
}

// An answer written as text reaches a shell that sends text as it is, and
// one that takes values read back; text that does not read rejects the call.
TEST(ResponderTest, AnswersWrittenAsText) {
  std::vector<std::pair<bool, std::string>> got;
  auto sink = [&](bool ok, json::Value v) { got.emplace_back(ok, json::to_text(v)); };
  auto text_sink = [&](std::string text) { got.emplace_back(true, "text:" + text); };
  {
    Responder r(sink, text_sink);
    // With a text sink the string passes through untouched, odd spacing included, and the two
    // later answers are dropped. Without one, the same text is parsed and comes out as [{"a":1}].
    r.resolve_text(R"([ {"a" : 1} ])");
    r.resolve_text("[2]");
    r.resolve(json::Value(3));
  }
  Responder(sink).resolve_text(R"([ {"a" : 1} ])");
  Responder(sink).resolve_text("[1,");
  // One entry per Responder, the last being the rejection of the cut-off "[1,".
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (std::pair<bool, std::string>{true, R"(text:[ {"a" : 1} ])"}));
  EXPECT_EQ(got[1], (std::pair<bool, std::string>{true, R"([{"a":1}])"}));
  EXPECT_FALSE(got[2].first);
}

TEST(ShellHostTest, OpensOnlyAllowedLinks) {
  for (const char* ok : {"https://example.org/a?b", "HTTP://x", "mailto:a@b.c"})
    EXPECT_TRUE(check_external_url(ok)) << ok;
  // Besides other schemes, a leading dash, a line break inside the link and an empty string are
  // refused.
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "-x", "https://a\nb", "", "plumwick:page/x"})
    EXPECT_FALSE(check_external_url(bad)) << bad;

  // A mail link keeps its address, subject and body; nothing else reaches
  // the mail program (no attachments, no extra recipients).
  const std::pair<const char*, const char*> links[] = {
      {"mailto:", "mailto:"},
      {"mailto:a@b.c", "mailto:a@b.c"},
      {"mailto:a@b.c?subject=Hola&body=x%20y", "mailto:a@b.c?subject=Hola&body=x%20y"},
      {"mailto:a@b.c?attach=/etc/passwd&subject=Hi", "mailto:a@b.c?subject=Hi"},
      {"mailto:a@b.c?Attachment=%2Fhome%2Fx&BODY=b&cc=x@y&bcc=z@w", "mailto:a@b.c?BODY=b"},
      {"mailto:a@b.c?%61ttach=/x&%73ubject=s", "mailto:a@b.c?%73ubject=s"},
      {"MAILTO:a@b.c?attach=x#frag", "MAILTO:a@b.c"},
      {"mailto:a@b.c%3Fattach=/x", "mailto:a@b.c"},
      {"mailto:?body=only", "mailto:?body=only"},
      {"https://x.example/?attach=1", "https://x.example/?attach=1"},
  };
  for (const auto& [link, opened] : links) EXPECT_EQ(check_external_url(link).value_or("refused"), opened) << link;
}

TEST(RecordingShellTest, RecordsWhatTheApplicationAsks) {
  RecordingShell shell;
  EXPECT_EQ(shell.invoke_wait("ping")->value, json::Value("Command ping not found"));
  shell.set_invoke_handler([](Invocation& call) {
    if (call.command == "later") {
      // `call` is a reference, so the responder is moved and the arguments are copied into the
      // thread, which may run after the handler has returned. invoke_wait blocks until the answer
      // arrives.
      std::thread([r = std::move(call.responder), a = call.args]() mutable { r.resolve(a["n"]); }).detach();
      return true;
    }
    // False means the command is not known, and the shell itself rejects the call.
    return false;
  });
  auto answer = shell.invoke_wait("later", json::Object{{"n", 7}});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->value, json::Value(7));
  EXPECT_FALSE(shell.invoke_wait("other")->ok);

  shell.emit("ws", json::Object{{"account", "a"}});
  ASSERT_EQ(shell.events().size(), 1u);
  EXPECT_EQ(shell.events()[0].name, "ws");
  EXPECT_FALSE(shell.open_url("file:///x"));
  EXPECT_TRUE(shell.open_url("https://x"));
  // The refused file link leaves no trace; the list holds just what was opened.
  EXPECT_EQ(shell.opened(), std::vector<std::string>{"https://x"});
  shell.set_close_handler([] { return true; });
  EXPECT_TRUE(shell.request_close());
  shell.script_dialog(std::vector<std::filesystem::path>{"/tmp/a.md"});
  size_t picked = 0;
  shell.pick_paths(FileDialog{}, [&](const Result<std::vector<std::filesystem::path>>& r) {
    picked = r.has_value() ? r->size() : 99;
  });
  EXPECT_EQ(picked, 1u);
  // A cancelled dialog is a success with no paths. The 99 would show up if it were reported as an
  // error.
  shell.pick_paths(FileDialog{}, [&](const Result<std::vector<std::filesystem::path>>& r) {
    picked = r.has_value() ? r->size() : 99;  // nothing scripted: cancelled
  });
  EXPECT_EQ(picked, 0u);
  EXPECT_EQ(shell.dialogs().size(), 2u);
  shell.exit(0);
  shell.exit(3);
  // The first exit code stays; the later 3 does not replace it.
  EXPECT_EQ(shell.exit_code(), 0);
}

TEST(LoopbackShellTest, CarriesJsonCallsAndEvents) {
  LoopbackShellOptions options;
  options.open_browser = false;
  auto started = LoopbackShell::start(std::move(options));
  ASSERT_TRUE(started) << started.error().message;
  auto& shell = **started;
  shell.set_invoke_handler([](Invocation& call) {
    if (call.command == "sum") {
      // A missing argument reads as a value with no integer in it, so {"a":2} takes the rejection
      // path.
      auto a = call.args["a"].as_i64(), b = call.args["b"].as_i64();
      if (!a || !b)
        call.responder.reject(Error("bad_request", "números"));
      else
        call.responder.resolve(json::Value(*a + *b));
      return true;
    }
    return false;
  });
  std::string url = shell.launch_url();
  // Skips the three characters of "#t=". Browsers don't send the part after # to the server, so
  // the token has to be passed on explicitly in the requests below.
  std::string token = url.substr(url.find("#t=") + 3);
  EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(shell.port()) + "/#t=" + token);

  EXPECT_EQ(invoke(shell.port(), token, "sum", R"({"a":2,"b":40,"x":null})").body, R"({"ok":42})");
  EXPECT_EQ(invoke(shell.port(), token, "sum", R"({"a":2})").body,
            R"({"err":{"code":"bad_request","message":"números"}})");
  // Arguments must be an object; an array is refused with a text naming the command.
  EXPECT_EQ(invoke(shell.port(), token, "sum", "[1]").body,
            R"({"err":"invalid args body for command `sum`: not an object"})");
  EXPECT_EQ(invoke(shell.port(), token, "nada").body, R"({"err":"Command nada not found"})");

  WsClient ws;
  ASSERT_TRUE(ws.connect(shell.port(), "/events?t=" + token));
  // The handshake can finish before the shell has counted the client, and an event sent too early
  // would reach nobody. Waits up to 200 times 5 ms, about one second.
  for (int i = 0; i < 200 && shell.client_count() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  shell.emit("keyring", json::Object{{"opened", 1}, {"left", 0}});
  EXPECT_EQ(ws.read(), R"({"event":"keyring","payload":{"opened":1,"left":0}})");

  // run holds this thread until exit is called, so the call has to come from another one. The two
  // may happen in either order, and run must return 0 in both.
  std::thread stopper([&] { shell.exit(0); });
  EXPECT_EQ(shell.run(), 0);
  stopper.join();
}

// Without a display the interface is told by its code, not by the text, that
// it must use the browser's own file picker.
TEST(DialogThreadTest, SaysNoDialogWithoutADisplay) {
  // Both variables have to be unset, since either X11 or Wayland would count as a display.
  plumwick::testing::EnvVar display{"DISPLAY", std::nullopt};
  plumwick::testing::EnvVar wayland{"WAYLAND_DISPLAY", std::nullopt};
  auto started = shell::DialogThread::start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code, "no_dialog");
  EXPECT_EQ(started.error().message, "no hay pantalla para los diálogos de fichero");
}

}  // namespace shell_host_test
}  // namespace plumwick::desktop
