/*
 * Drives the tray logic without a desktop: RecordingTray keeps the handlers that install_tray
 * passes to it, the tests fire them by hand, and Recorder logs the actions that result. The
 * language cases go through language_code and labels_for together, and the last test reads
 * failures back from the captured log.
 */
#include "desktop/tray/tray.h"

#include <gtest/gtest.h>

#include "desktop/testing/log_capture.h"

namespace plumwick::desktop::tray {
namespace tray_test {

TEST(Tray, LabelsByLanguage) {
  struct Case {
    // The rows cover precedence and matching: "system" is a non-empty setting, so it beats a
    // Spanish LANG and ends in English, while "" lets LANG decide. "por" has three letters and
    // "DE" is upper case, so neither finds a row.
    std::optional<std::string> setting, lang;
    std::string_view open;
  } cases[] = {
      {"de", "fr_FR.UTF-8", "Plumwick öffnen"}, {"system", "es_ES.UTF-8", "Open Plumwick"},
      {"pt-BR", std::nullopt, "Abrir o Plumwick"}, {"por", std::nullopt, "Open Plumwick"},
      {"", "es_ES.UTF-8", "Abrir Plumwick"},     {std::nullopt, std::nullopt, "Open Plumwick"},
      {std::nullopt, "zh_TW.UTF-8", "打开 Plumwick"}, {std::nullopt, "nb_NO", "Åpne Plumwick"},
      {std::nullopt, "DE", "Open Plumwick"},     {std::nullopt, "in", "Buka Plumwick"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(labels_for(language_code(c.setting, c.lang)).open, c.open) << c.setting.value_or("-");
  }
  const TraySetup setup = tray_setup("de");
  EXPECT_EQ(setup.id, "plumwick");
  EXPECT_EQ(setup.tooltip, "Plumwick");
  EXPECT_EQ(setup.menu, (std::vector<MenuEntry>{{"open", "Plumwick öffnen"}, {"new", "Neue Seite"}, {"quit", "Beenden"}}));
}

struct Recorder {
  bool window = true;
  std::vector<std::string> done;
  // The lambdas capture this, so the recorder must stay in place for as long as a host may call
  // them.
  TrayActions actions() {
    return {[this] { return window; }, [this] { done.push_back("show"); },
            [this](std::string_view e, const json::Value& p) { done.push_back(std::string(e) + json::to_text(p)); },
            [this] { done.push_back("shutdown"); }};
  }
};

TEST(Tray, MenuAndIconEvents) {
  RecordingTray host;
  Recorder rec;
  ASSERT_TRUE(install_tray(host, "es", rec.actions()));
  EXPECT_TRUE(host.exists("plumwick"));
  EXPECT_EQ(host.built->menu[1].label, "Página nueva");
  host.click_icon(IconEvent::right_up);
  host.click_icon(IconEvent::left_down);
  host.click_icon(IconEvent::double_click);
  host.click_icon(IconEvent::left_up);
  host.click_menu("open");
  host.click_menu("new");
  host.click_menu("other");
  host.click_menu("quit");
  // The three "show" entries come from left_up, "open" and "new", in that order; the other icon
  // events and the id "other" leave no trace.
  EXPECT_EQ(rec.done, (std::vector<std::string>{"show", "show", "show", R"(external{"action":"newPage"})", "shutdown"}));

  rec.done.clear();
  rec.window = false;  // no main window: only the event
  host.click_menu("new");
  host.click_icon(IconEvent::left_up);
  EXPECT_EQ(rec.done, (std::vector<std::string>{R"(external{"action":"newPage"})"}));
}

TEST(Tray, GuardTurnsFailuresIntoWarnings) {
  plumwick::testing::LogCapture log;
  Recorder rec;
  RecordingTray refusing;
  refusing.fail = "no hay bandeja";
  EXPECT_FALSE(install_tray(refusing, "en", rec.actions()));
  RecordingTray panicking;
  panicking.panic = true;
  EXPECT_FALSE(install_tray(panicking, "en", rec.actions()));
  // With no window loop session_tray gives the refusing host, whose error is the third warning
  // counted below.
  EXPECT_FALSE(install_tray(*session_tray(false), "en", rec.actions()));
  EXPECT_FALSE(session_tray(false)->exists("plumwick"));
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "WARN plumwick_desktop_lib::tray_guard: sin icono en la bandeja: no hay bandeja");
  EXPECT_EQ(lines[1], "WARN plumwick_desktop_lib::tray_guard: sin icono en la bandeja (pánico atrapado): la bandeja falló");
}

}  // namespace tray_test
}  // namespace plumwick::desktop::tray
