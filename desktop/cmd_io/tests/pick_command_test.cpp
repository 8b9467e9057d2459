/*
 * Checks the pick_paths command against scripted dialogs: how a request becomes a file dialog,
 * what answer comes back and which paths count as picked afterwards. A temporary home with its own
 * user folders makes the start folders predictable. A test scripts the dialog's answer first, then
 * sends the request and looks at the dialog the shell recorded. The "attach" purpose also carries
 * state from one dialog to the next, as its start folder follows the last pick.
 */
#include "desktop/cmd_io/pick_command.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/testing/env_var.h"
#include "common/testing/temp_dir.h"
#include "desktop/pickers/picked_paths.h"
#include "desktop/tests/state_fixture.h"

namespace plumwick::desktop {
namespace pick_command_test {

namespace fs = std::filesystem;

// `outside`, `home` and `home_var` depend on each other in that order, so their declarations can't
// be rearranged. The constructor's body runs after the members below it are set, so HOME already
// points to the temporary home there.
struct PickPaths : ::testing::Test, testing::StateFixture {
  plumwick::testing::TempDir outside;  // not in the data folder
  fs::path home = outside.path() / "home";
  PickPaths() {
    shell.set_invoke_handler(make_dispatcher(*st, build_command_table()));
    // "att" is deliberately absent from the user-dirs file below: a dialog can start there only
    // because it was remembered.
    for (const char* sub : {"Docs", "Pics", "Down", "att"}) fs::create_directories(home / sub);
    fs::create_directories(home / ".config");
    // The standard place for this file when XDG_CONFIG_HOME is unset, which `config_var` takes
    // care of. The temporary stream closes at the end of the statement, so the file is complete
    // before a command reads it.
    std::ofstream(home / ".config" / "user-dirs.dirs")
        << "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_PICTURES_DIR=\"$HOME/Pics\"\nXDG_DOWNLOAD_DIR=\"$HOME/Down\"\n";
  }
  // The command takes its options as one object under "req".
  RecordingShell::Answer pick(json::Object req) {
    return shell.invoke_wait("pick_paths", json::Object{{"req", std::move(req)}}).value_or(RecordingShell::Answer{});
  }
  plumwick::testing::EnvVar home_var{"HOME", home.string()};
  plumwick::testing::EnvVar config_var{"XDG_CONFIG_HOME", std::nullopt};
};

TEST_F(PickPaths, AnswersTheDialogAndRemembersWhatWasPicked) {
  const fs::path a = home / "att" / "a.png", b = home / "att" / "b.png";
  // The answer has to be scripted before the request, which waits for it.
  shell.script_dialog(std::vector<fs::path>{a, b});
  auto answer = pick({{"kind", "open"}, {"purpose", "attach"}, {"title", "T"}, {"multiple", true},
                      {"filterName", "Images"}, {"extensions", json::Array{"png", "jpg"}}, {"name", "x"}});
  ASSERT_TRUE(answer.ok) << json::to_text(answer.value);
  EXPECT_EQ(answer.value, json::Value(json::Array{a.string(), b.string()}));
  // An ASSERT because the next line takes the first element.
  ASSERT_EQ(shell.dialogs().size(), 1u);
  const FileDialog d = shell.dialogs()[0];
  EXPECT_EQ(d.kind, FileDialog::Kind::open_files);
  EXPECT_EQ(d.title, "T");
  EXPECT_EQ(d.start, home / "Docs");  // nothing remembered yet
  ASSERT_EQ(d.filters.size(), 1u);
  EXPECT_EQ(d.filters[0].first, "Images");
  EXPECT_EQ(d.filters[0].second, (std::vector<std::string>{"png", "jpg"}));
  // Both paths now pass the check that the file commands make on their paths.
  EXPECT_TRUE(st->picked_paths().accept(a.string()));
  EXPECT_TRUE(st->picked_paths().accept(b.string()));

  // The next attachment dialog starts where the first file was.
  shell.script_dialog(std::vector<fs::path>{});
  // A dialog closed without a choice is a success with an empty list, not an error. Leaving out
  // "multiple" asks for a single file.
  EXPECT_EQ(pick({{"kind", "open"}, {"purpose", "attach"}, {"title", "T"}}).value, json::Value(json::Array{}));
  EXPECT_EQ(shell.dialogs()[1].start, home / "att");
  EXPECT_EQ(shell.dialogs()[1].kind, FileDialog::Kind::open_file);
}

TEST_F(PickPaths, KindsStartFoldersAndFilters) {
  struct Case {
    json::Object req;
    FileDialog::Kind kind;
    fs::path start;
    std::size_t filters;
  };
  // Each purpose has its own start folder: Docs, Pics and Down. "multiple" has no effect on a
  // folder dialog, and a filter name yields no filter when the extensions are missing or empty.
  const Case cases[] = {
      {{{"kind", "folder"}, {"purpose", "documents"}, {"title", "t"}, {"multiple", true}},
       FileDialog::Kind::open_folder, home / "Docs", 0},
      {{{"kind", "save"}, {"purpose", "picture"}, {"title", "t"}, {"filterName", "Zip"}},
       FileDialog::Kind::save_file, home / "Pics", 0},
      {{{"kind", "open"}, {"purpose", "other"}, {"title", "t"}, {"filterName", "Zip"}, {"extensions", json::Array{}}},
       FileDialog::Kind::open_file, home / "Down", 0},
  };
  for (const Case& c : cases) {
    // A dialog that answers several paths where one was asked for gives one.
    shell.script_dialog(std::vector<fs::path>{home / "one", home / "two"});
    auto answer = pick(c.req);
    ASSERT_TRUE(answer.ok) << json::to_text(answer.value);
    EXPECT_EQ(answer.value, json::Value(json::Array{(home / "one").string()}));
    const FileDialog d = shell.dialogs().back();
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.start, c.start);
    EXPECT_EQ(d.filters.size(), c.filters);
  }
  // The path that was dropped from the answer was not remembered as picked either.
  EXPECT_FALSE(st->picked_paths().accept((home / "two").string()));
  EXPECT_FALSE(fs::exists(dir.path() / "pickers.json"));  // only "attach" remembers
}

TEST_F(PickPaths, RefusesUnreadableRequestsAndPassesDialogErrors) {
  // In turn: no title, a title that is not text, a "multiple" that is not a boolean, and an
  // extension that is not text.
  for (const json::Object& req : {json::Object{{"kind", "open"}, {"purpose", "attach"}},
                                  json::Object{{"kind", "open"}, {"purpose", "attach"}, {"title", 3}},
                                  json::Object{{"kind", "open"}, {"purpose", "x"}, {"title", "t"}, {"multiple", "yes"}},
                                  json::Object{{"kind", "open"}, {"purpose", "x"}, {"title", "t"}, {"extensions", json::Array{1}}}}) {
    auto answer = pick(req);
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.value.as_string() && answer.value.as_string()->starts_with("invalid args `req` for command `pick_paths`"))
        << json::to_text(answer.value);
  }
  // The requests were refused before a dialog was shown.
  EXPECT_TRUE(shell.dialogs().empty());

  // The dialog's own error reaches the caller with its text unchanged.
  shell.script_dialog(err("no hay pantalla para los diálogos de fichero"));
  auto answer = pick({{"kind", "open"}, {"purpose", "attach"}, {"title", "t"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, json::Value("no hay pantalla para los diálogos de fichero"));
}

}  // namespace pick_command_test
}  // namespace plumwick::desktop
