/*
 * Checks how window, crop, picker and list records are read from JSON and written back, how
 * settings are saved, which folder a file dialog starts in, and how file names are cleaned. The
 * record tests work on values in memory, while the settings and folder tests use a temporary
 * directory. The picker tests share a fixture with a known home, documents and pictures folder,
 * and deliberately no downloads folder, so that the fallbacks are reached.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "common/testing/temp_dir.h"
#include "desktop/json/records.h"
#include "desktop/pickers/pickers.h"

namespace plumwick::desktop {
namespace records_pickers_test {

namespace fs = std::filesystem;
using bridge::WinState;

TEST(DesktopRecords, WindowState) {
  // A position may be negative, as on a screen to the left of the main one, but a size may not.
  // Unknown keys are ignored.
  auto ok = WinState::deserialize(*json::parse(R"({"x":-20,"y":10,"w":1400,"h":900,"maximized":false,"extra":1})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->x, -20);
  EXPECT_EQ(ok->w, 1400u);
  // In order: a fractional width, a negative width, a missing `maximized`, an x beyond 2147483647,
  // and a value that is no object. Each refuses the whole record; nothing is rounded or filled in.
  for (const char* bad : {R"({"x":0,"y":0,"w":1200.5,"h":900,"maximized":false})",
                          R"({"x":0,"y":0,"w":-1,"h":900,"maximized":false})",
                          R"({"x":0,"y":0,"w":1200,"h":900})", R"({"x":3000000000,"y":0,"w":1,"h":1,"maximized":true})",
                          "null"})
    EXPECT_FALSE(WinState::deserialize(*json::parse(bad))) << bad;
  WinState s{-5, 0, 800, 600, true};
  EXPECT_EQ(json::to_text(s.serialize()), R"({"x":-5,"y":0,"w":800,"h":600,"maximized":true})");
  EXPECT_EQ(WinState::deserialize(s.serialize()), s);
}

TEST(DesktopRecords, RequestsAndCrop) {
  auto crop = bridge::Crop::deserialize(*json::parse(R"({"x":0,"y":0.1,"size":1})"));
  ASSERT_TRUE(crop);
  // A whole number in the JSON is accepted where a floating point one is kept.
  EXPECT_EQ(crop->size, 1.0);
  EXPECT_FALSE(bridge::Crop::deserialize(*json::parse(R"({"x":0,"y":0})")));

  // `multiple` may be left out and is then false, but an explicit null is refused. `filterName`
  // differs: null there means no name.
  auto pick = bridge::PickReq::deserialize(*json::parse(R"({"kind":"Save","purpose":"attach","title":"T"})"));
  ASSERT_TRUE(pick);
  EXPECT_FALSE(pick->multiple);
  EXPECT_FALSE(bridge::PickReq::deserialize(
      *json::parse(R"({"kind":"open","purpose":"attach","title":"T","multiple":null})")));
  auto many = bridge::PickReq::deserialize(
      *json::parse(R"({"kind":"open","purpose":"a","title":"T","multiple":true,"extensions":["md"],"filterName":null})"));
  ASSERT_TRUE(many);
  EXPECT_TRUE(many->multiple);
  EXPECT_EQ(many->extensions, std::vector<std::string>{"md"});
  EXPECT_FALSE(many->filter_name);
}

TEST(DesktopRecords, ListRows) {
  store::PageSummary p;
  p.id = "p1";
  bridge::ChildSummary c{p, 2};
  json::Object o = c.serialize();
  EXPECT_EQ(o.at_index(0).key(), "id");
  // The page's own keys come first and the child keys are put after them. A backlink instead nests
  // the page under `src`, followed by `blockId`.
  EXPECT_EQ(o.at_index(o.size() - 2).key(), "hasChildren");
  EXPECT_EQ(o["childCount"], json::Value(2));
  const repo::Backlink b{p, "blk", "mention"};
  EXPECT_EQ(json::to_text(bridge::backlink_json(b)["src"]["id"]), R"("p1")");
  EXPECT_EQ(bridge::backlink_json(b).at_index(1).key(), "blockId");
}

TEST(DesktopRecords, SetSettingKeepsPlace) {
  plumwick::testing::TempDir dir;
  auto env = app::AppEnv::open(dir.path());
  ASSERT_TRUE(env);
  ASSERT_TRUE((*env)->update([](app::AppFile& f) {
    f.settings.insert("stickyAccount", "a");
    f.settings.insert("theme", "dark");
  }));
  // Replacing a value keeps the key where it was, and a new key goes to the end. Loading the file
  // again shows that the change and its order reached the disk, not just the returned copy.
  ASSERT_TRUE(bridge::set_setting(**env, "stickyAccount", "b"));
  auto file = bridge::set_setting(**env, "window", WinState{1, 2, 800, 600, false}.serialize());
  ASSERT_TRUE(file);
  EXPECT_EQ(json::to_text(file->settings),
            R"({"stickyAccount":"b","theme":"dark","window":{"x":1,"y":2,"w":800,"h":600,"maximized":false}})");
  auto reread = app::AppFile::load(dir.path());
  ASSERT_TRUE(reread);
  EXPECT_EQ(json::to_text(reread->settings), json::to_text(file->settings));
}

struct PickerFixture : ::testing::Test {
  plumwick::testing::TempDir dir;
  fs::path home, docs, pics, data;
  pickers::Pickers p;
  void SetUp() override {
    home = dir.path() / "home";
    docs = home / "Docs";
    pics = home / "Pics";
    data = dir.path() / "data";
    // The folders must really exist, because last_dir passes over one that doesn't.
    for (const fs::path& d : {docs, pics, data}) fs::create_directories(d);
    p.data_dir = data;
    p.folders = [this](pickers::KnownFolder f) -> std::optional<fs::path> {
      switch (f) {
        case pickers::KnownFolder::documents: return docs;
        case pickers::KnownFolder::pictures: return pics;
        case pickers::KnownFolder::home: return home;
        case pickers::KnownFolder::downloads: break;
      }
      return std::nullopt;  // no Downloads folder known
    };
  }
};

TEST_F(PickerFixture, StartFolders) {
  // The purpose is matched exactly: "attach" starts in documents and "picture" in pictures.
  // "Attach" and "pictures" match neither, so they try Downloads first. downloads_dir itself
  // answers home/Downloads without requiring it to exist.
  EXPECT_EQ(pickers::last_dir(p, "attach"), docs);
  EXPECT_EQ(pickers::last_dir(p, "picture"), pics);
  EXPECT_EQ(pickers::downloads_dir(p), home / "Downloads");
  EXPECT_EQ(pickers::last_dir(p, "Attach"), home);  // Downloads does not exist: home
  EXPECT_EQ(pickers::last_dir(p, "pictures"), home);

  fs::path chosen_dir = dir.path() / "chosen";
  fs::create_directories(chosen_dir);
  // The folder of the chosen file is what is remembered; the file itself is never created here.
  // Once that folder is removed, the default for the purpose applies again.
  pickers::save_last_dir(p, chosen_dir / "file.png");
  EXPECT_EQ(pickers::last_dir(p, "attach"), chosen_dir);
  fs::remove_all(chosen_dir);
  EXPECT_EQ(pickers::last_dir(p, "attach"), docs);

  // Valid JSON of the wrong shape counts as nothing remembered.
  std::ofstream(data / "pickers.json") << "[1]";
  EXPECT_EQ(pickers::last_dir(p, "attach"), docs);

  // With no folder lookup at all, the current directory is the last resort.
  pickers::Pickers none{data, {}};
  EXPECT_EQ(pickers::last_dir(none, "documents"), fs::path("."));
}

TEST_F(PickerFixture, XdgUserDirs) {
  fs::path config = dir.path() / "config";
  fs::create_directories(config);
  // $HOME is expanded and an absolute path is taken as written. Downloads has no line, so it stays
  // unknown instead of being guessed.
  std::ofstream(config / "user-dirs.dirs") << "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_PICTURES_DIR=\"/abs/pics\"\n";
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  auto known = pickers::xdg_known_folders();
  EXPECT_EQ(known(pickers::KnownFolder::documents), docs);
  EXPECT_EQ(known(pickers::KnownFolder::pictures), fs::path("/abs/pics"));
  EXPECT_EQ(known(pickers::KnownFolder::downloads), std::nullopt);
  EXPECT_EQ(known(pickers::KnownFolder::home), home);
}

// Replacement goes by character, not by byte: "é " is three bytes but gives two underscores.
// Attachment names keep the é and replace control characters, such as the two-byte U+0085, with
// one underscore. A byte that is not UTF-8 is replaced too, and dots between separators stay.
TEST(FileNames, SafeNames) {
  EXPECT_EQ(pickers::download_file_name("é 7.exe"), "__7.exe");
  EXPECT_EQ(pickers::download_file_name("a/../b"), "a_.._b");
  EXPECT_EQ(pickers::attachment_file_name("a\tb\xC2\x85?é:x"), "a_b__é_x");
  EXPECT_EQ(pickers::attachment_file_name("bad\xFF"), "bad_");
  EXPECT_EQ(pickers::attachment_file_name(""), "");
}

}  // namespace records_pickers_test
}  // namespace plumwick::desktop
