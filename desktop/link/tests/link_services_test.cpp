/*
 * Exercises the dock pins, the "dockShare" setting, the removal of incoming folders, note search
 * and docking on the state of a fixture. Pins are compared as JSON text, so their order and exact
 * form count too, and one step loads the file from disk to see that the change was saved. Steps
 * within a test build on the settings left by earlier ones and cannot be reordered freely.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "desktop/link/link_services.h"
#include "desktop/tests/state_fixture.h"
#include "engine/repo/repo.h"

namespace plumwick::desktop {
namespace link_services_test {
using testing::StateFixture;

TEST(LinkServicesTest, DockPinsKeepOneEntryPerPage) {
  StateFixture f;
  app::AppEnv& env = f.st->env();
  auto pins = [&] { return json::to_text(f.st->settings_snapshot()["dockPins"]); };

  // A removal without a list must not create one: the setting stays null and does not become "[]".
  ASSERT_TRUE(update_dock_pins(env, "a", "p", false));  // nothing to remove
  EXPECT_EQ(pins(), "null");
  ASSERT_TRUE(update_dock_pins(env, "a", "p", true));
  ASSERT_TRUE(update_dock_pins(env, "a", "p", true));
  // Account and page id together make an entry: "p" under "b" is a second one, while the repeated
  // "p" under "a" is not.
  ASSERT_TRUE(update_dock_pins(env, "b", "p", true));
  EXPECT_EQ(pins(), R"([{"account":"a","id":"p"},{"account":"b","id":"p"}])");

  // A list with a duplicate and a value that is no pin. Removing the pair takes out both copies
  // and leaves the 7 alone.
  ASSERT_TRUE(env.update([](app::AppFile& file) {
    file.settings.insert("dockPins", json::parse(R"([{"account":"a","id":"p"},7,{"account":"a","id":"p"}])").value());
  }));
  ASSERT_TRUE(update_dock_pins(env, "a", "p", false));
  EXPECT_EQ(pins(), "[7]");

  // A setting that is not a list is replaced by a new one when a pin is added.
  ASSERT_TRUE(env.update([](app::AppFile& file) { file.settings.insert("dockPins", "x"); }));
  ASSERT_TRUE(update_dock_pins(env, "a", "q", true));
  EXPECT_EQ(pins(), R"([{"account":"a","id":"q"}])");
  auto on_disk = app::AppFile::load(f.dir.path());
  EXPECT_EQ(json::to_text(on_disk->settings["dockPins"]), pins());
}

TEST(LinkServicesTest, DockShareAndIncomingFolders) {
  StateFixture f;
  EXPECT_FALSE(dock_share_hidden(*f.st));
  // Only the boolean false hides the share; the text "false" and an unset value do not.
  ASSERT_TRUE(f.st->env().update([](app::AppFile& file) { file.settings.insert("dockShare", "false"); }));
  EXPECT_FALSE(dock_share_hidden(*f.st));
  ASSERT_TRUE(f.st->env().update([](app::AppFile& file) { file.settings.insert("dockShare", false); }));
  EXPECT_TRUE(dock_share_hidden(*f.st));

  const auto in = f.dir.path() / "link-in";
  for (const char* name : {"item-1", "keep", "a.b"}) {
    std::filesystem::create_directories(in / name);
    std::ofstream(in / name / "note.md") << "x";
  }
  // Taken as paths, "", "." and "keep/.." would all mean the incoming folder itself and ".." its
  // parent. "a.b" names an existing folder and is still refused for its dot. Only the last id may
  // remove anything.
  for (const char* id : {"", ".", "..", "a.b", "keep/..", "ñ", "item-1"}) remove_link_in(f.dir.path(), id);
  EXPECT_FALSE(std::filesystem::exists(in / "item-1"));
  EXPECT_TRUE(std::filesystem::exists(in / "keep" / "note.md"));
  EXPECT_TRUE(std::filesystem::exists(in / "a.b" / "note.md"));
  EXPECT_TRUE(std::filesystem::exists(in));
}

TEST(LinkServicesTest, NoteSearchAndDocking) {
  StateFixture f;
  EXPECT_TRUE(note_search(nullptr, "pan", 10).empty());
  const std::string account = f.add_account();
  AccountPtr ws = f.open(account);
  std::vector<std::string> pages;
  {
    // The block ends this hold on the repository before the calls below use it themselves.
    auto repo = ws->repo().value();
    for (const char* title : {"Pan de centeno", "Pan de maíz", "Pan viejo"})
      pages.push_back(repo->create_page(store::ParentRef::space(repo->personal_space()), std::string(title),
                                        std::nullopt, std::nullopt, {})
                          .value());
    ASSERT_TRUE(repo->set_page_meta(pages[2], "trashed", json::Value(std::int64_t{1})));
  }

  // A limit of 0 still gives one hit. With room for 80, two of the three pages come back, because
  // the trashed one is left out.
  EXPECT_EQ(note_search(f.st.get(), "pan", 0).size(), 1u);
  auto hits = note_search(f.st.get(), "pan", 80);
  ASSERT_EQ(hits.size(), 2u);
  for (const NoteHit& h : hits) {
    EXPECT_NE(h.title, "Pan viejo");
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix.
    EXPECT_EQ(h.link.rfind("plumwick:page/", 0), 0u);
  }

  auto pins = [&] { return json::to_text(f.st->settings_snapshot()["dockPins"]); };
  EXPECT_FALSE(set_dock_cmd(*f.st, "nobody", pages[0], true));
  EXPECT_FALSE(set_dock_cmd(*f.st, account, "missing-page", true));
  EXPECT_EQ(pins(), "null");  // a meta error leaves the settings alone
  ASSERT_TRUE(set_dock_cmd(*f.st, account, pages[0], true));
  EXPECT_EQ(pins(), R"([{"account":")" + account + R"(","id":")" + pages[0] + R"("}])");
  {
    // Docking is recorded twice, in the settings list and in the page's own document under "m",
    // "dock"; this reads the second.
    auto doc = ws->repo().value()->load_doc(pages[0]);
    ASSERT_TRUE(doc && *doc);
    const json::Value* dock = (*doc)->get({"m", "dock"});
    ASSERT_TRUE(dock);
    EXPECT_EQ(json::to_text(*dock), "true");
  }
  ASSERT_TRUE(set_dock_cmd(*f.st, account, pages[0], false));
  // Taking out the last pin leaves an empty list, unlike a removal where no list existed.
  EXPECT_EQ(pins(), "[]");
}

}  // namespace link_services_test
}  // namespace plumwick::desktop
