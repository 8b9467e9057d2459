// The real executable, started as a user or a tool would start it.
#include <signal.h>
#include <unistd.h>

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"
#include "desktop/testing/process.h"
#include "desktop/tests/http_client.h"
#include "crdt/json/json.h"
#include "engine/app/app_file.h"

namespace plumwick::desktop {
namespace executable_test {
namespace fs = std::filesystem;
using namespace plumwick::desktop::testing;

// Runs the real program as a child process on temporary data folders and checks it from outside:
// output, exit codes, HTTP and WebSocket answers, and the files it leaves. In serve mode its first
// output line carries the port and the token, which read_launch_line extracts for the requests
// that follow. A serving run ends by a quit command or a signal, and the log is read only after
// the exit, when nothing more can be added. The browser test puts a script in place of the system
// opener and polls the record it writes.
struct Launch {
  uint16_t port = 0;
  std::string token;
};

// Gives nothing when the program ended without a line, printed another line, or gave a token that
// is not 64 characters long. A line ending in ":41234/#t=" and 64 characters gives port 41234 and
// those characters.
std::optional<Launch> read_launch_line(Process& p) {
  auto l = p.line();
  const std::string prefix = "Plumwick listening on http://127.0.0.1:";
  if (!l || !l->starts_with(prefix)) return std::nullopt;
  auto rest = l->substr(prefix.size());
  auto slash = rest.find("/#t=");
  if (slash == std::string::npos) return std::nullopt;
  // The mark "/#t=" is four characters long, so the token starts at slash + 4. stoi throws if the
  // port is not a number.
  Launch launch{static_cast<uint16_t>(std::stoi(rest.substr(0, slash))), rest.substr(slash + 4)};
  if (launch.token.size() != 64) return std::nullopt;
  return launch;
}

TEST(ExecutableTest, ServesCommandsBehindItsTokenAndQuits) {
  plumwick::testing::TempDir data;
  Process p({"--serve"}, data.path());
  auto launch = read_launch_line(p);
  ASSERT_TRUE(launch);

  auto unknown = invoke(launch->port, launch->token, "no_such_command");
  // A failed command still answers 200, with the error in the body; the status only tells whether
  // the request was let in.
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.body, R"({"err":"Command no_such_command not found"})");

  // Refusals run nothing: a refused quit leaves the process serving.
  EXPECT_EQ(http_request(launch->port, http::verb::post, "/invoke/quit", "{}", {}).status, 403);
  EXPECT_EQ(http_request(launch->port, http::verb::post, "/invoke/quit", "{}",
                         {{"X-Plumwick-Token", launch->token}, {"Host", "localhost"}})
                .status,
            403);
  // Nor does it help a request that names another site as its Origin, as a browser does for a page
  // of that site.
  EXPECT_EQ(http_request(launch->port, http::verb::post, "/invoke/quit", "{}",
                         {{"X-Plumwick-Token", launch->token}, {"Origin", "http://attacker.test"}})
                .status,
            403);
  WsClient events;
  // A page cannot set headers of its own on a WebSocket, so here the token travels in the query.
  EXPECT_TRUE(events.connect(launch->port, "/events?t=" + launch->token));

  // The first start made a local account and opened its workspace.
  auto file = app::AppFile::load(data.path());
  // Stops here if the settings cannot be read, since the account's id is needed to find its
  // folder.
  ASSERT_TRUE(file);
  ASSERT_EQ(file->accounts.size(), 1u);
  EXPECT_TRUE(fs::exists(data.path() / "accounts" / file->accounts[0].id / "workspace.db"));
  EXPECT_TRUE(fs::exists(data.path() / "accounts" / file->accounts[0].id / "lk.key"));

  auto quit = invoke(launch->port, launch->token, "quit");
  EXPECT_EQ(quit.body, R"({"ok":null})");
  // Waiting for the exit first means the log below is complete.
  EXPECT_EQ(p.wait(), 0);

  std::ifstream log(data.file("plumwick.log"));
  std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find("Plumwick 1.0.12 arrancando (linux)"), std::string::npos);
  EXPECT_NE(text.find("cuentas abiertas a los "), std::string::npos);
  EXPECT_NE(text.find("ventana creada a los "), std::string::npos);
  EXPECT_EQ(text.find(launch->token), std::string::npos);  // the token is never logged
}

TEST(ExecutableTest, ServesTheEmbeddedInterfaceWithItsPolicy) {
  plumwick::testing::TempDir data;
  Process p({"--serve"}, data.path());
  auto launch = read_launch_line(p);
  ASSERT_TRUE(launch);

  // The browser loads the page without the token (it sits in the fragment).
  auto page = http_request(launch->port, http::verb::get, "/", "", {});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers["Content-Type"], "text/html; charset=utf-8");
  EXPECT_NE(page.headers["Content-Security-Policy"].find("script-src 'self' 'sha256-"), std::string::npos);
  EXPECT_NE(page.headers["Content-Security-Policy"].find("style-src 'self' 'unsafe-inline'"), std::string::npos);
  // No other page frames it, no address leaks as a referrer, and its
  // connections go to its own port only.
  EXPECT_NE(page.headers["Content-Security-Policy"].find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_NE(page.headers["Content-Security-Policy"].find(
                "connect-src 'self' ws://127.0.0.1:" + std::to_string(launch->port) + " "),
            std::string::npos)
      << page.headers["Content-Security-Policy"];
  EXPECT_EQ(page.headers["X-Frame-Options"], "DENY");
  EXPECT_EQ(page.headers["Referrer-Policy"], "no-referrer");
  EXPECT_NE(page.body.find(R"(<div id="app"></div>)"), std::string::npos);

  auto route = http_request(launch->port, http::verb::get, "/settings", "", {});
  EXPECT_EQ(route.status, 200);
  // A route of the interface gives the same page as the root, so reloading at /settings works.
  EXPECT_EQ(route.body, page.body);

  auto start = page.body.find("/assets/index-");
  ASSERT_NE(start, std::string::npos);
  // The script's name is cut out of the page, from "/assets/index-" to the closing quote, so the
  // test holds for any build.
  std::string script = page.body.substr(start, page.body.find('"', start) - start);
  auto js = http_request(launch->port, http::verb::get, script, "", {});
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.headers["Content-Type"], "text/javascript; charset=utf-8");
  // The policy goes with the page, not with the script.
  EXPECT_FALSE(js.headers.contains("Content-Security-Policy"));

  // Answering with the entry page would give the browser HTML where it expects a script.
  EXPECT_EQ(http_request(launch->port, http::verb::get, "/assets/index-missing.js", "", {}).status, 404);
  auto emoji = http_request(launch->port, http::verb::get, "/emoji/emoji.txt", "", {});
  EXPECT_EQ(emoji.status, 200);
  EXPECT_EQ(emoji.headers["Content-Type"], "text/plain; charset=utf-8");
  // A language without emoji names gets a 404, never the entry page.
  EXPECT_EQ(http_request(launch->port, http::verb::get, "/emoji/names-id.txt", "", {}).status, 404);
  // Host is still checked for the page.
  EXPECT_EQ(http_request(launch->port, http::verb::get, "/", "", {{"Host", "evil.test"}}).status, 403);

  EXPECT_EQ(invoke(launch->port, launch->token, "quit").body, R"({"ok":null})");
  EXPECT_EQ(p.wait(), 0);
}

// Gives an empty string for a file that cannot be opened, which lets a caller poll for a file that
// does not exist yet.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Waits up to 10 s for CONDITION.
template <class F>
bool eventually(F condition) {
  // The condition is tried at once and then every 10 ms, 1000 times at most; the time it takes
  // itself comes on top of the 10 s.
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A stand-in for xdg-open: appends, for every call, its argument, the
// descriptors it inherited and, for a file, the file's and its folder's
// modes and its text.
fs::path fake_opener(const fs::path& bin, const fs::path& log) {
  fs::create_directories(bin);
  const fs::path script = bin / "xdg-open";
  // The temporary stream closes the file at the end of this statement, so the script is complete
  // before it becomes executable. END is written last, so a record that holds it is whole.
  std::ofstream(script) << "#!/bin/sh\n{\n"
                           "  echo \"ARG $1\"\n"
                           "  for f in /proc/$$/fd/*; do echo \"FD ${f##*/} $(readlink \"$f\")\"; done\n"
                           "  if [ -f \"$1\" ]; then\n"
                           "    echo \"MODE $(stat -c %a \"$1\") $(stat -c %a \"${1%/*}\")\"\n"
                           "    echo \"PAGE $(tr -d '\\n' < \"$1\")\"\n"
                           "  fi\n"
                           "  echo END\n"
                           "} >> \"" << log.string() << "\"\n";
  // Without the execute bit the script would not be found as a command.
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

TEST(ExecutableTest, TheBrowserGetsALauncherFileAndChildrenInheritNothing) {
  // Three folders: the program's data, the runtime folder where the launcher file is expected, and
  // the tools of the test itself.
  plumwick::testing::TempDir data, runtime, tools;
  const fs::path opened = tools.file("opened.log");
  // This folder goes in front of the PATH given to the program, so the script is found before a
  // real xdg-open, while the tools the script calls are still found behind it.
  fake_opener(tools.file("bin"), opened);
  // A desktop session without a usable display: no native window, so the
  // interface opens in the browser.
  Process p({}, data.path(),
            {"WAYLAND_DISPLAY=plumwick-test-none", "XDG_RUNTIME_DIR=" + runtime.path().string(),
             "PATH=" + tools.file("bin").string() + ":" + std::string(std::getenv("PATH"))});
  auto line = p.line();
  ASSERT_TRUE(line);
  const std::string port_text = slurp(data.file("shell-port.txt"));
  const uint16_t port = static_cast<uint16_t>(std::stoi(port_text));
  // Built from the file's raw text, so the port file must hold the digits alone, without a line
  // break.
  EXPECT_EQ(*line, "Plumwick listening on http://127.0.0.1:" + port_text + "/");  // the token only with --serve
  std::smatch m;

  // Waits for the end mark, since the opener runs on its own and its record may still be half
  // written.
  ASSERT_TRUE(eventually([&] { return slurp(opened).find("END") != std::string::npos; }));
  const std::string record = slurp(opened);
  ASSERT_TRUE(std::regex_search(record, m, std::regex("ARG (\\S+)\n")));
  const fs::path launcher = m[1].str();
  // The launcher lies in a folder of its own inside the runtime folder, so two steps up lead back
  // there.
  EXPECT_EQ(launcher.parent_path().parent_path(), runtime.path());
  // Only the owner can read the file or enter its folder; the file holds the token.
  EXPECT_NE(record.find("MODE 600 700\n"), std::string::npos) << record;
  ASSERT_TRUE(std::regex_search(record, m, std::regex("url=http://127\\.0\\.0\\.1:" + std::to_string(port) +
                                                      "/#t=([0-9a-f]{64})\"")))
      << record;
  const std::string token = m[1];
  // The path is passed as a program argument, which other users can see in the process list, so it
  // must not contain the token.
  EXPECT_EQ(launcher.string().find(token), std::string::npos);
  // Standard input and output are /dev/null; nothing else of the program's
  // (listening sockets, connections, the log file) reaches the child.
  EXPECT_EQ(record.find("socket:"), std::string::npos) << record;
  EXPECT_EQ(record.find("plumwick.log"), std::string::npos) << record;

  // A mail link from a page loses its attachment before the mail program
  // sees it.
  EXPECT_EQ(invoke(port, token, "open_link", R"({"url":"mailto:a@b.c?attach=/etc/passwd&subject=Hi"})").body,
            R"({"ok":null})");
  ASSERT_TRUE(eventually([&] { return slurp(opened).find("ARG mailto:") != std::string::npos; }));
  EXPECT_NE(slurp(opened).find("ARG mailto:a@b.c?subject=Hi\n"), std::string::npos) << slurp(opened);

  // Once the interface is connected the launcher file goes.
  EXPECT_TRUE(fs::exists(launcher));
  WsClient events;
  ASSERT_TRUE(events.connect(port, "/events?t=" + token));
  // The launcher's folder goes too, not just the file. The removal follows the connection with
  // some delay, hence the polling.
  EXPECT_TRUE(eventually([&] { return !fs::exists(launcher.parent_path()); }));

  EXPECT_EQ(invoke(port, token, "quit").body, R"({"ok":null})");
  EXPECT_EQ(p.wait(), 0);
  EXPECT_EQ(slurp(data.file("plumwick.log")).find(token), std::string::npos);
}

TEST(ExecutableTest, InterfaceTextIsLoggedOnOneCappedLine) {
  plumwick::testing::TempDir data;
  Process p({"--serve"}, data.path());
  auto launch = read_launch_line(p);
  ASSERT_TRUE(launch);
  // Looks like a log entry of its own, so that it would pass for one if it ever stood at the start
  // of a line.
  const std::string forged = "2026-01-01T00:00:00.000000Z ERROR plumwick_desktop_lib: forged";
  // The message carries both a bare line feed and a carriage return with line feed, and is far
  // longer than a log line may be.
  json::Object args{{"level", "error"}, {"message", "x\n" + forged + "\r\n" + std::string(100'000, 'y')}};
  EXPECT_EQ(invoke(launch->port, launch->token, "ui_log", json::to_text(json::Value(std::move(args)))).body,
            R"({"ok":null})");
  EXPECT_EQ(invoke(launch->port, launch->token, "quit").body, R"({"ok":null})");
  EXPECT_EQ(p.wait(), 0);
  const std::string log = slurp(data.file("plumwick.log"));
  std::istringstream lines(log);
  bool found = false;
  for (std::string l; std::getline(lines, l);) {
    EXPECT_FALSE(l.starts_with(forged));
    // Every line must stay under 8392 bytes, although the message alone has more than 100,000.
    EXPECT_LT(l.size(), 8192u + 200u);
    // The line breaks must appear as the visible characters \n and \r\n. Three of the y's are
    // enough, as the rest may be cut.
    found = found || l.find(" ERROR ui: x\\n" + forged + "\\r\\nyyy") != std::string::npos;
  }
  EXPECT_TRUE(found) << log.substr(0, 2000);
}

TEST(ExecutableTest, ClosesItsDataFolderOrRefusesOneOfAnotherUser) {
  plumwick::testing::TempDir data;
  // Opens the folder to mode 755, so that the 0700 found later must come from the program.
  fs::permissions(data.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  {
    // The inner scope ends this process before the second half of the test begins.
    Process p({"--serve"}, data.path());
    auto launch = read_launch_line(p);
    ASSERT_TRUE(launch);
    struct stat st{};
    ASSERT_EQ(::stat(data.path().c_str(), &st), 0);
    // The mask drops the file type, which st_mode holds beside the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(invoke(launch->port, launch->token, "quit").body, R"({"ok":null})");
    EXPECT_EQ(p.wait(), 0);
  }
  if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user needs root to make";
  plumwick::testing::TempDir parent;
  const fs::path foreign = parent.file("foreign");
  fs::create_directories(foreign);
  // Gives the folder to another user than the one the program will run as.
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  Process p({"--serve"}, foreign);
  ASSERT_EQ(p.wait(), 101);
  EXPECT_NE(p.stderr_text().find("la carpeta no es segura: " + foreign.string()), std::string::npos);
  // The refusal must come before anything is written: no log, settings or crash file may appear in
  // the folder.
  EXPECT_TRUE(fs::is_empty(foreign));
}

TEST(ExecutableTest, StopsCleanlyOnSignalsAndKeepsItsPort) {
  // A port that was free a moment ago.
  net::io_context ioc;
  // Port 0 asks the system for a free port. The acceptor is closed again so that the program can
  // bind that port.
  tcp::acceptor probe(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  uint16_t port = probe.local_endpoint().port();
  probe.close();

  // The second round uses the same port right after the first process ended, so the program must
  // be able to bind it again at once.
  for (int sig : {SIGTERM, SIGINT}) {
    plumwick::testing::TempDir data;
    Process p({"--serve", "--port", std::to_string(port)}, data.path());
    auto launch = read_launch_line(p);
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->port, port);
    p.signal(sig);
    EXPECT_EQ(p.wait(), 0) << sig;
  }
}

TEST(ExecutableTest, ConsoleModesAndBadArguments) {
  plumwick::testing::TempDir data;
  // A feed address on loopback where nothing listens: the check fails at once,
  // without reaching out to the network.
  ::setenv("PLUMWICK_UPDATE_FEED", "http://127.0.0.1:9/stable.json", 1);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
  };
  // In the first case the version wins over the update command and ends with 0. A check that fails
  // prints a dash and ends with 3. Port 99999 does not fit into 16 bits and ends with 1, with
  // nothing on standard output.
  const Case cases[] = {
      {{"--update-now", "-V"}, 0, "Plumwick 1.0.12"},
      {{"--check-update"}, 3, "Plumwick 1.0.12 · —"},
      {{"--download-update"}, 3, "Plumwick 1.0.12 · —"},
      {{"--port", "99999"}, 1, ""},
  };
  for (const auto& c : cases) {
    Process p(c.args, data.path());
    auto out = p.line();
    // No output at all and an empty line both count as an empty text here.
    EXPECT_EQ(out.value_or(""), c.out) << c.args[0];
    EXPECT_EQ(p.wait(), c.code) << c.args[0];
  }
  EXPECT_FALSE(fs::exists(data.file("plumwick.log")));  // console runs open no log
  ::unsetenv("PLUMWICK_UPDATE_FEED");

  // A taken port: the shell cannot be built.
  net::io_context ioc;
  // This acceptor stays open to the end of the test, which keeps the port taken while the program
  // tries to bind it.
  tcp::acceptor taken(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  Process p({"--serve", "--port", std::to_string(taken.local_endpoint().port())}, data.path());
  EXPECT_EQ(p.wait(), 1);
  std::string err = p.stderr_text();
  EXPECT_NE(err.find("Plumwick 1.0.12: cannot open the window: "), std::string::npos) << err;
  EXPECT_NE(err.find("Console commands without a window: --version, --check-update, --download-update, --update-now\n"),
            std::string::npos);
}

TEST(ExecutableTest, ASecondStartHandsOverToTheRunningCopy) {
  plumwick::testing::TempDir data;
  Process first({"--serve"}, data.path());
  auto launch = read_launch_line(first);
  ASSERT_TRUE(launch);
  // The same data folder is what makes this a second copy; the other tests use folders of their
  // own and so do not meet.
  Process second({"--serve", "--link", "x"}, data.path());
  // Handing over counts as success, so the exit code is 0, not an error.
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(second.line(), std::nullopt);  // it never served
  // The first copy still answers with its old token, so the second start did not disturb it.
  EXPECT_EQ(invoke(launch->port, launch->token, "quit").body, R"({"ok":null})");
  EXPECT_EQ(first.wait(), 0);
  // The socket file is gone after a normal quit.
  EXPECT_FALSE(fs::exists(data.file("instance.sock")));
}

TEST(ExecutableTest, AMalformedSettingsFileStopsTheStartAndIsKept) {
  plumwick::testing::TempDir data;
  { std::ofstream(data.file("app.json")) << "{\"accounts\": [{}]}"; }
  Process p({"--serve"}, data.path());
  // The settings are valid JSON, but the one account has no id. That ends the start with 101, the
  // same code as for a refused data folder.
  EXPECT_EQ(p.wait(), 101);
  std::ifstream crash(data.file("crash.txt"));
  std::string text((std::istreambuf_iterator<char>(crash)), {});
  EXPECT_TRUE(text.starts_with("Plumwick 1.0.12 (linux x86_64)\nno se pudo abrir la carpeta de Plumwick: ")) << text;
  EXPECT_NE(text.find("app.json ilegible: missing field `id`"), std::string::npos) << text;
  std::ifstream kept(data.file("app.json"));
  // The text must be unchanged: a start that fails must not replace the user's settings with
  // defaults.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "{\"accounts\": [{}]}");
}

}  // namespace executable_test
}  // namespace plumwick::desktop
