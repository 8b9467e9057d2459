/*
 * Sends commands through the shell and the dispatcher, so a test sees the answer as the interface
 * would: a success flag with a JSON value. It then checks what the command left behind in the
 * recording shell, the data folder and the app file. Each test builds its own `Cmd` and with it a
 * separate state. The environment variables and `app_services()` are shared by the whole process,
 * so the tests that change them put them back before they end.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "desktop/cmd_app/app_commands.h"
#include "desktop/cmd_app/background.h"
#include "desktop/lib/commands.h"
#include "desktop/shell/window_geometry.h"
#include "desktop/testing/log_capture.h"
#include "desktop/tests/state_fixture.h"
#include "engine/crypto/pairing.h"
#include "engine/repo/repo.h"

namespace plumwick::desktop {
namespace app_commands_test {
namespace fs = std::filesystem;

std::string text(const json::Value& v) { return json::to_text(v); }

struct Cmd : testing::StateFixture {
  // The handler has to be in place before the first `call`, so it is set while the harness is
  // being built.
  Cmd() { shell.set_invoke_handler(make_dispatcher(*st, build_command_table())); }
  RecordingShell::Answer call(std::string name, json::Value args = json::Object{}) {
    auto a = shell.invoke_wait(std::move(name), std::move(args));
    EXPECT_TRUE(a.has_value());
    return a.value_or(RecordingShell::Answer{});
  }
  // A refusal is recorded as a test failure along with the command's name and the error, and its
  // value is still returned so that the test can go on.
  json::Value ok(std::string name, json::Value args = json::Object{}) {
    auto a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << text(a.value);
    return a.value;
  }
  // A text error is returned bare, without JSON quotes, so tests compare it with plain strings; an
  // error of another shape comes back as its JSON text.
  std::string rejected(std::string name, json::Value args = json::Object{}) {
    auto a = call(name, std::move(args));
    EXPECT_FALSE(a.ok) << name;
    if (auto s = a.value.as_string()) return std::string(*s);
    return text(a.value);
  }
};

TEST(AppCommands, LinksLogsAndCrashReport) {
  Cmd c;
  plumwick::testing::LogCapture log;
  for (const char* bad : {"HTTPS://x.example", "ftp://x", "javascript:alert(1)", ""})
    EXPECT_EQ(c.rejected("open_link", json::Object{{"url", bad}}), "unsupported link") << bad;
  // Only the start of the link is examined: "mailto:" passes without an address after it.
  EXPECT_EQ(c.ok("open_link", json::Object{{"url", "mailto:"}}), json::Value());
  EXPECT_EQ(c.ok("open_data_folder"), json::Value());
  // The list holds just the two accepted requests, which shows that the refused links never
  // reached the shell.
  EXPECT_EQ(c.shell.opened(), (std::vector<std::string>{"mailto:", c.dir.path().string()}));

  // Only "error" and "warn" in lower case select their own level. Everything else, "ERROR"
  // included, is logged as INFO and not rejected.
  for (const char* level : {"error", "warn", "ERROR", "", "debug"})
    c.ok("ui_log", json::Object{{"level", level}, {"message", std::string("m-") + level}});
  EXPECT_TRUE(log.contains("ERROR ui: m-error"));
  EXPECT_TRUE(log.contains("WARN ui: m-warn"));
  EXPECT_TRUE(log.contains("INFO ui: m-ERROR"));
  EXPECT_TRUE(log.contains("INFO ui: m-debug"));
  EXPECT_TRUE(c.rejected("ui_log", json::Object{{"level", "info"}}).starts_with("invalid args `message`"));

  EXPECT_EQ(c.ok("last_crash"), json::Value());
  // The temporary stream closes at the end of this statement, so the whole report is on disk
  // before the command reads it.
  std::ofstream(c.dir.file("crash.txt")) << "Plumwick 1.0.12 (linux x86_64)\nfallo";
  EXPECT_EQ(c.ok("last_crash"), json::Value("Plumwick 1.0.12 (linux x86_64)\nfallo"));
  EXPECT_EQ(c.ok("last_crash"), json::Value());
  // The report is kept under this name after it was handed over, which is why the second call
  // found nothing to return.
  EXPECT_TRUE(fs::exists(c.dir.file("crash.seen.txt")));
  // An empty report is still handed over once; one that is not UTF-8 is none and stays.
  std::ofstream(c.dir.file("crash.txt")).close();
  EXPECT_EQ(c.ok("last_crash"), json::Value(""));
  EXPECT_EQ(c.ok("last_crash"), json::Value());
  // The bytes FF and FE never occur in UTF-8, so the text cannot be passed on as a JSON string.
  std::ofstream(c.dir.file("crash.txt")) << "fallo \xFF\xFE";
  EXPECT_EQ(c.ok("last_crash"), json::Value());
  EXPECT_TRUE(fs::exists(c.dir.file("crash.txt")));
  fs::remove(c.dir.file("crash.txt"));

  EXPECT_GT(c.ok("memory_usage").as_i64().value_or(0), 0);
  EXPECT_EQ(c.ok("inspect_code", json::Object{{"text", "hola"}}), json::Value());
  const std::string servers[] = {"https://s.example"};
  // The three codes differ only in what they carry besides the server: neither user nor key gives
  // "bootstrap", a user alone "recover", and a user with a key "pair".
  EXPECT_EQ(c.ok("inspect_code",
                 json::Object{{"text", crypto::pairing::encode_pairing_code(servers, "", "c0de", std::nullopt, nullptr)}}),
            json::Value("bootstrap"));
  EXPECT_EQ(c.ok("inspect_code", json::Object{{"text", crypto::pairing::encode_pairing_code(
                                                           servers, "", "c0de", std::string_view("u1"), nullptr)}}),
            json::Value("recover"));
  const std::string raw(32, '\x07');
  const crypto::Key32 key(crypto::as_bytes(raw));
  EXPECT_EQ(c.ok("inspect_code", json::Object{{"text", crypto::pairing::encode_pairing_code(
                                                           servers, "", "c0de", std::string_view("u1"), &key)}}),
            json::Value("pair"));
}

TEST(AppCommands, ReadyAndStartupRecord) {
  Cmd c;
  ::setenv("PLUMWICK_STARTUP_PROBE", "", 1);
  EXPECT_EQ(c.ok("app_ready"), json::Value());
  ::unsetenv("PLUMWICK_STARTUP_PROBE");
  // The caller is the window: raised, never shown a second time.
  EXPECT_EQ(c.shell.window_ops(), std::vector<std::string>{"raise"});
  // The file appears in the data folder while the variable is set and must hold digits only, a
  // whole number without sign or unit.
  std::ifstream probe(c.dir.file("startup-ms.txt"));
  std::string ms;
  probe >> ms;
  EXPECT_FALSE(ms.empty());
  EXPECT_EQ(ms.find_first_not_of("0123456789"), std::string::npos);

  const std::string id = c.add_account();
  c.open(id);
  // `value()` throws if the update failed, so the checks below cannot run against settings that
  // were never stored.
  c.st->env().update([](app::AppFile& f) { f.settings.insert("titlebar", "System"); }).value();
  json::Value info = c.ok("app_info");
  std::vector<std::string> keys;
  for (const auto& m : *info.as_object()) keys.push_back(m.key());
  // The keys are compared as a sequence, so a new field of `app_info` has to be added here at its
  // exact place.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "os", "accounts", "active", "settings", "keyring", "keyLocked",
                                            "dataDir", "customTitlebar", "startupMs", "updateKind", "debugEdits",
                                            "trayHint"}));
  EXPECT_EQ(info["os"], json::Value("linux"));
  EXPECT_EQ(info["active"], json::Value(id));
  EXPECT_EQ(info["accounts"].as_array()->size(), 1u);
  // Only the exact word "system" turns the custom title bar off: "System" leaves it on, and the
  // lower-case value stored below switches it.
  EXPECT_EQ(info["customTitlebar"], json::Value(true));
  EXPECT_EQ(info["keyLocked"], json::Value(json::Array{}));
  EXPECT_EQ(info["trayHint"], json::Value());
  c.st->env().update([](app::AppFile& f) { f.settings.insert("titlebar", "system"); }).value();
  EXPECT_EQ(c.ok("app_info")["customTitlebar"], json::Value(false));
  ::setenv("PLUMWICK_KEYRING", "OFF", 1);
  EXPECT_EQ(c.ok("app_info")["keyring"], json::Value());
  ::unsetenv("PLUMWICK_KEYRING");

  json::Value si = c.ok("suggest_info");
  EXPECT_EQ(si["version"], json::Value("1.0.12"));
  EXPECT_TRUE(si["os"].as_string().has_value());
}

TEST(AccountCommands, ViewAddRemoveActive) {
  Cmd c;
  const std::string a = c.add_account();
  const std::string b = c.add_account();
  c.add_account();  // listed but never opened: left out of the view
  c.open(a);
  c.open(b);
  EXPECT_TRUE((*c.st->account(a))->with_repo([](repo::Repo& r) { EXPECT_TRUE(r.kv_set("user_name", "Ana")); }));
  // Three accounts are listed but two are open, so the view has two entries, in the order in which
  // they were added.
  json::Value view = c.ok("accounts_view");
  ASSERT_EQ(view.as_array()->size(), 2u);
  EXPECT_EQ(view.at(0)["id"], json::Value(a));
  EXPECT_EQ(view.at(0)["name"], json::Value("Ana"));
  EXPECT_EQ(view.at(0)["configured"], json::Value(false));
  EXPECT_EQ(view.at(0)["server"], json::Value());
  EXPECT_EQ(view.at(0)["origin"], json::Value("new"));
  EXPECT_EQ(view.at(1)["name"], json::Value(""));
  // An account that was never signed in still has a user id of its own.
  EXPECT_FALSE(view.at(1)["user"].as_string().value_or("").empty());

  EXPECT_EQ(c.rejected("set_active", json::Object{{"account", "nope"}}), "unknown account nope");
  EXPECT_TRUE(c.rejected("set_active").starts_with("invalid args `account` for command `set_active`"));
  EXPECT_EQ(c.ok("set_active", json::Object{{"account", b}}), json::Value());
  EXPECT_EQ(c.st->env().snapshot().active, b);

  // Removing the active account: its folder goes, the first one left is active.
  const fs::path b_dir = c.st->env().account_dir(b).value();
  // `revoke` is set although this account has no sync side to ask; the removal goes through
  // regardless.
  EXPECT_EQ(c.ok("account_remove", json::Object{{"account", b}, {"revoke", true}}), json::Value());
  EXPECT_FALSE(fs::exists(b_dir));
  EXPECT_FALSE(c.st->account(b));
  EXPECT_EQ(c.st->env().snapshot().active, a);
  // "leave" reports a removed id with the same text as one that never existed.
  EXPECT_EQ(c.rejected("leave", json::Object{{"account", b}, {"revoke", false}}), "unknown account " + b);

  json::Value added = c.ok("account_add");
  ASSERT_TRUE(added.as_string());
  // The answer is the new account's id, and the account is already open when the command returns.
  EXPECT_TRUE(c.st->account(std::string(*added.as_string())));
}

// Checks the rule that the app is never left without an account: the replacement has a new id, is
// the active one and is open.
TEST(AccountCommands, RemovingTheLastAccountMakesAFreshOne) {
  Cmd c;
  const std::string a = c.add_account();
  c.open(a);
  EXPECT_EQ(c.ok("leave", json::Object{{"account", a}, {"revoke", false}}), json::Value());
  app::AppFile f = c.st->env().snapshot();
  ASSERT_EQ(f.accounts.size(), 1u);
  EXPECT_NE(f.accounts[0].id, a);
  EXPECT_EQ(f.active, f.accounts[0].id);
  EXPECT_TRUE(c.st->account(f.accounts[0].id));
}

TEST(AccountCommands, SettingsAndKeyring) {
  Cmd c;
  c.st->env().update([](app::AppFile& f) { f.settings.insert("theme", "dark");
    f.settings.insert("accent", "blue"); }).value();
  // The patch is merged key by key: null removes "theme", "lang" is added, and "accent", which it
  // does not mention, stays.
  EXPECT_EQ(text(c.ok("set_settings", json::Object{{"patch", json::Object{{"theme", nullptr}, {"lang", "es"}}}})),
            R"({"accent":"blue","lang":"es"})");
  EXPECT_TRUE(c.rejected("set_settings", json::Object{{"patch", 3}}).starts_with("invalid args `patch`"));
  // No account is waiting for its key, so the retry unlocks 0 and sends no event.
  EXPECT_EQ(c.ok("keyring_retry"), json::Value(0));
  EXPECT_TRUE(c.shell.events().empty());
}

TEST(AppCommands, CloseToTrayOnlyWithATray) {
  {
    Cmd c;
    auto tray = std::make_unique<tray::RecordingTray>();
    // Kept because `set_tray` takes ownership; the pointer is good only until another tray is set,
    // so it is used within this block alone.
    tray::RecordingTray* recording = tray.get();
    app_services().set_tray(std::move(tray));
    c.st->env().update([](app::AppFile& f) { f.settings.insert("closeToTray", true); }).value();
    build_tray(*c.st);
    ASSERT_TRUE(recording->exists("plumwick"));
    const bridge::WinState geometry{40, 30, 1000, 700, false};
    c.shell.set_window_state(geometry);
    // The result is true both when the window hides and when the app quits, so the two are told
    // apart by `shutting_down` and the window operations.
    EXPECT_TRUE(handle_close_request(*c.st));
    EXPECT_FALSE(c.st->shutting_down());
    EXPECT_EQ(c.shell.window_ops(), (std::vector<std::string>{"hide"}));
    // Hiding into the tray remembers where the window was.
    EXPECT_EQ(shell::saved_window_state(c.st->env().snapshot().settings), geometry);
    recording->click_icon(tray::IconEvent::left_up);
    recording->click_menu("new");
    // The icon click and the "new" entry each show the window and then raise it, which adds two
    // pairs after "hide". Only "new" also sends an event.
    EXPECT_EQ(c.shell.window_ops(), (std::vector<std::string>{"hide", "show", "raise", "show", "raise"}));
    ASSERT_EQ(c.shell.events().size(), 1u);
    EXPECT_EQ(c.shell.events()[0].name, "external");
    recording->click_menu("quit");
    EXPECT_TRUE(c.st->shutting_down());
    EXPECT_EQ(c.shell.exit_code(), 0);
  }
  // The session offers no tray: closing quits even with "closeToTray" on.
  app_services().set_tray(nullptr);
  Cmd c;
  c.st->env().update([](app::AppFile& f) { f.settings.insert("closeToTray", true); }).value();
  build_tray(*c.st);
  EXPECT_TRUE(handle_close_request(*c.st));
  EXPECT_TRUE(c.st->shutting_down());
}

TEST(SuggestCommand, SendsThroughTheBox) {
  // Every post is answered with 503, so no suggestion can be delivered and nothing leaves the
  // machine.
  struct Http final : update::HttpClient {
    Result<void> get(const update::HttpGet&, const update::ChunkSink&) override { return err("no"); }
    Result<long> post(const update::HttpPost&) override { return 503; }
  };
  // Set before the state is built, so the first command already finds this client.
  app_services().set_http(std::make_shared<Http>(), "http://127.0.0.1:9/s");
  Cmd c;
  // A failed delivery is not an error for the caller: the suggestion is kept for later and the
  // answer says "queued".
  EXPECT_EQ(c.ok("suggest_send", json::Object{{"req", json::Object{{"kind", "fallo"}, {"text", "no va"}}}}),
            json::Value("queued"));
  EXPECT_EQ(c.rejected("suggest_send", json::Object{{"req", json::Object{{"kind", "x"}, {"text", "no va"}}}}),
            "bad_kind");
  // A missing field is refused while the arguments are read and names the command; an unknown
  // kind, as above, gets the short code "bad_kind".
  EXPECT_EQ(c.rejected("suggest_send", json::Object{{"req", json::Object{{"text", "no va"}}}}),
            "invalid args `req` for command `suggest_send`: missing field `kind`");
  EXPECT_TRUE(fs::exists(c.dir.path() / "suggestions" / "outbox.json"));
  // The client is shared by the whole process; without this reset later tests would go on using
  // the fake.
  app_services().set_http(nullptr, std::nullopt);
}

}  // namespace app_commands_test
}  // namespace plumwick::desktop
