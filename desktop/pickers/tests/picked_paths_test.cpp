/*
 * Checks which path strings `PickedPaths` accepts: recently remembered ones and ones inside the
 * data folder. A manual clock shared with the object lets the tests pass the lifetime without
 * waiting.
 */
#include "desktop/pickers/picked_paths.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/testing/temp_dir.h"
#include "desktop/base/wait_clock.h"

namespace plumwick::desktop::pickers {
namespace picked_paths_test {

namespace fs = std::filesystem;

// Member order matters: `data` and `clock` are initialised before `picked`, which is built from
// them.
struct PickedPathsTest : ::testing::Test {
  plumwick::testing::TempDir root;
  fs::path data = root.path() / "data";
  fs::path outside = root.path() / "home";
  std::shared_ptr<WaitClock> clock = WaitClock::manual();
  PickedPaths picked{data, clock};

  void SetUp() override {
    fs::create_directories(data / "imports");
    fs::create_directories(outside);
  }
  bool ok(const fs::path& p) const { return picked.accept(p.string()).has_value(); }
};

TEST_F(PickedPathsTest, AcceptsOnlyRecentlyPickedPathsOrTheDataFolder) {
  const fs::path chosen = outside / "notes.zip";
  EXPECT_FALSE(ok(chosen));
  EXPECT_EQ(picked.accept(chosen.string()).error().message, "path not picked " + chosen.string());

  // The folder is remembered with a trailing slash and asked for without one below; both spellings
  // must match.
  picked.remember({chosen, outside / "dir/"});
  EXPECT_TRUE(ok(chosen));
  EXPECT_TRUE(ok(outside / "x" / ".." / "notes.zip"));  // the same path written otherwise
  EXPECT_TRUE(ok(outside / "dir"));
  // A picked file or folder grants nothing beside or below it.
  EXPECT_FALSE(ok(outside / "notes.zip.bak"));
  EXPECT_FALSE(ok(outside / "dir" / "other"));
  EXPECT_FALSE(ok(outside));

  // One second past the lifetime, so the result does not hang on how the exact limit is treated.
  clock->advance(kPickedPathLifetime + std::chrono::seconds(1));
  EXPECT_FALSE(ok(chosen));
}

TEST_F(PickedPathsTest, DataFolderPathsNeedNoPickButCannotLeaveIt) {
  EXPECT_TRUE(ok(data / "imports" / "a.md"));
  // The file does not exist, so acceptance must not depend on that; an export target is new in the
  // same way.
  EXPECT_TRUE(ok(data / "new-file.csv"));
  EXPECT_FALSE(ok(data));                                  // the folder itself
  EXPECT_FALSE(ok(data / ".." / "home" / "a.md"));         // ".." out of it
  EXPECT_FALSE(ok(root.path() / "data-other" / "a.md"));   // a sibling sharing the prefix
  // By its text the path lies in the data folder; it has to be resolved to see that it leads out.
  fs::create_directory_symlink(outside, data / "link");
  EXPECT_FALSE(ok(data / "link" / "a.md"));                // a symbolic link out of it
  for (const char* bad : {"", "relative/a.md", "a.md"}) EXPECT_FALSE(picked.accept(bad)) << bad;
}

TEST_F(PickedPathsTest, KeepsOnlyTheMostRecentPaths) {
  const fs::path first = outside / "0.md";
  picked.remember({first});
  std::vector<fs::path> more;
  // Adds exactly as many paths as the capacity. Together with `first` that is one too many, so the
  // oldest drops out while `more.front()` just stays.
  for (std::size_t i = 1; i <= kPickedPathCapacity; ++i) more.push_back(outside / (std::to_string(i) + ".md"));
  picked.remember(more);
  EXPECT_FALSE(ok(first));
  EXPECT_TRUE(ok(more.front()));
  auto all = picked.accept_all({more.back().string(), (data / "a").string()});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);
  // One refused path makes the whole list fail, even though the other is accepted.
  EXPECT_FALSE(picked.accept_all({more.back().string(), first.string()}));
}

}  // namespace picked_paths_test
}  // namespace plumwick::desktop::pickers
