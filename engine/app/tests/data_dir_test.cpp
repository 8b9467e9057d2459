/*
 * Checks where the data folder is found, how it is kept private, how old removed folders are
 * purged and how files are replaced. The tests act on the real process environment and the real
 * disk: EnvGuard puts variables back when it goes out of scope, TempDir gives a test its own
 * folder, and mode_of reads permission bits for the tests after it. The check with a folder of
 * another owner runs only as root.
 */
#include "engine/app/app_env.h"
#include "engine/app/data_dir.h"
#include "engine/app/env.h"
#include "engine/app/write_atomic.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"

namespace plumwick::app {
namespace data_dir_test {
namespace fs = std::filesystem;

// Sets variables for one test and restores them afterwards.
class EnvGuard {
 public:
  void set(const char* name, std::optional<std::string> value) {
    // Only the value from before the first set is saved. Setting a name to "/old " and then to
    // none still restores what was there before the test. The text is copied because setenv may
    // overwrite what getenv returned.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~EnvGuard() {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(DataDirTest, ResolvesFromTheEnvironment) {
  struct Case {
    std::optional<std::string> data_dir, local, xdg, home;
    std::string expected;
  };
  // Columns are data_dir, local, xdg, home and the result. data_dir is used as it stands, trailing
  // space included, while a blank or non-UTF-8 one counts as unset; then come local, xdg and home.
  // A relative xdg such as "rel" is passed over in favour of home. The folders ending in v3 are
  // added to every base except data_dir.
  const Case cases[] = {
      {"/d", "/l", "/x", "/h", "/d"},
      {"/d/with space ", std::nullopt, std::nullopt, "/h", "/d/with space "},
      {"   ", std::nullopt, std::nullopt, "/h", "/h/.local/share/Quorvex Systems/Plumwick/v3"},
      {std::nullopt, "/l", "/x", "/h", "/l/Quorvex Systems/Plumwick/v3"},
      {std::nullopt, "", "/x", "/h", "Quorvex Systems/Plumwick/v3"},
      {std::nullopt, std::nullopt, "/x", "/h", "/x/Quorvex Systems/Plumwick/v3"},
      {std::nullopt, std::nullopt, "", "/h", "/h/.local/share/Quorvex Systems/Plumwick/v3"},
      {std::nullopt, std::nullopt, "rel", "/h", "/h/.local/share/Quorvex Systems/Plumwick/v3"},
      {"\xff\xfe", std::nullopt, std::nullopt, "/h", "/h/.local/share/Quorvex Systems/Plumwick/v3"},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    env.set("PLUMWICK_DATA_DIR", c.data_dir);
    env.set("LOCALAPPDATA", c.local);
    env.set("XDG_DATA_HOME", c.xdg);
    env.set("HOME", c.home);
    EXPECT_EQ(resolve_data_dir(), fs::path(c.expected)) << c.expected;
  }
}

TEST(DataDirTest, LegacyHomeAndStore) {
  {
    EnvGuard env;
    env.set("PLUMWICK_LEGACY_HOME", "/old ");
    EXPECT_EQ(legacy_home(), fs::path("/old "));
    env.set("PLUMWICK_LEGACY_HOME", std::nullopt);
    env.set("LOCALAPPDATA", "/l");
    EXPECT_EQ(legacy_home(), fs::path("/l/Plumwick"));
    // LOCALAPPDATA is cleared first, so the expected path can only come from XDG_DATA_HOME; unlike
    // the data folder, it ends without v3.
    env.set("LOCALAPPDATA", std::nullopt);
    env.set("XDG_DATA_HOME", "/x");
    EXPECT_EQ(legacy_home(), fs::path("/x/Plumwick"));
  }
  testing::TempDir dir;
  EXPECT_FALSE(legacy_store_exists(dir.path()));
  fs::create_directory(dir.file("workspace.db"));
  EXPECT_FALSE(legacy_store_exists(dir.path()));
  fs::remove(dir.file("workspace.db"));
  std::ofstream(dir.file("workspace.db")) << "x";
  EXPECT_TRUE(legacy_store_exists(dir.path()));
}

TEST(DataDirTest, ParsesSignedIntegers) {
  EXPECT_EQ(parse_i64("1000"), 1000);
  EXPECT_EQ(parse_i64("+7"), 7);
  // Both ends of the 64-bit range parse; one more than the maximum, 9223372036854775808, is
  // refused instead of wrapping. A plus sign is accepted, but spaces and trailing letters are not.
  EXPECT_EQ(parse_i64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_i64("9223372036854775807"), INT64_MAX);
  for (const char* bad : {"", "+", "-", "12a", " 1", "9223372036854775808", "1 "})
    EXPECT_EQ(parse_i64(bad), std::nullopt) << bad;
}

TEST(DataDirTest, PurgesOnlyOldRemovedFolders) {
  testing::TempDir dir;
  // now must exceed kRemovedKeepMs by more than 1000, or "acc-1000" would not be old enough to go.
  const int64_t now = 10'000'000'000;
  const int64_t cutoff = now - kRemovedKeepMs;
  fs::path removed = dir.file("removed");
  auto make = [&](const std::string& name) { fs::create_directories(removed / name / "inner"); };
  make("acc-1000");
  make("12");
  // The limit itself is kept: a stamp equal to the cutoff stays, and one millisecond less goes.
  make("acc-" + std::to_string(cutoff));
  make("acc-" + std::to_string(cutoff - 1));
  make("acc-12x");
  make("notanumber");
  // The stamp 5 is far below the cutoff, so only the entry's type keeps the file; the link checks
  // that a purge does not delete what it points to.
  std::ofstream(removed / "file-5") << "kept: not a folder";
  fs::create_directories(dir.file("outside/precious"));
  fs::create_directory_symlink(dir.file("outside"), removed / "link-5");

  purge_removed(dir.path(), now);

  EXPECT_FALSE(fs::exists(removed / "acc-1000"));
  EXPECT_FALSE(fs::exists(removed / "12"));
  EXPECT_TRUE(fs::exists(removed / ("acc-" + std::to_string(cutoff))));
  EXPECT_FALSE(fs::exists(removed / ("acc-" + std::to_string(cutoff - 1))));
  EXPECT_TRUE(fs::exists(removed / "acc-12x"));
  EXPECT_TRUE(fs::exists(removed / "notanumber"));
  EXPECT_TRUE(fs::exists(removed / "file-5"));
  EXPECT_TRUE(fs::exists(dir.file("outside/precious")));

  purge_removed(dir.file("missing"), now);  // no "removed" folder: nothing happens
}

TEST(DataDirTest, CreatesPrivateFolders) {
  testing::TempDir dir;
  // Mode 0750 differs from the 0700 of new folders, so the check below can tell whether the
  // existing one was touched.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  ASSERT_TRUE(create_private_dirs(dir.file("a/b/c")));
  for (const char* p : {"a", "a/b", "a/b/c"}) {
    struct stat st{};
    ASSERT_EQ(::stat(dir.file(p).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  struct stat top{};
  ASSERT_EQ(::stat(dir.path().c_str(), &top), 0);
  EXPECT_EQ(top.st_mode & 0777, 0750u);  // an existing folder is left alone
  EXPECT_TRUE(create_private_dirs(dir.file("a/b/c")));
  std::ofstream(dir.file("file")) << "x";
  EXPECT_FALSE(create_private_dirs(dir.file("file/sub")));
}

// lstat reports a link itself rather than its target, and the mask 07777 keeps the set-id and
// sticky bits, so comparing with 0700 rules those out too. EXPECT is used because ASSERT returns
// without a value and only fits void functions.
unsigned mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(DataDirTest, TheDataFolderAndAccountFoldersAreClosedToOthers) {
  testing::TempDir dir;
  // A data folder made readable by everyone earlier (or given as it is) is
  // closed, and so is everything the environment makes in it.
  const fs::path data = dir.file("data");
  fs::create_directories(data / "accounts");
  fs::permissions(data, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(data / "accounts", fs::perms::all);
  auto env = AppEnv::open(data);
  ASSERT_TRUE(env) << env.error().message;
  auto account = (*env)->add_account("new", 1000);
  ASSERT_TRUE(account) << account.error().message;
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "accounts"), 0700u);
  EXPECT_EQ(mode_of(data / "accounts" / account->id), 0700u);
  EXPECT_EQ(mode_of(data / "app.json"), 0600u);

  // Refused: a link in place of the folder, a file, a folder of another user
  // (left as it was).
  fs::create_directories(dir.file("elsewhere"));
  fs::create_directory_symlink(dir.file("elsewhere"), dir.file("link"));
  std::ofstream(dir.file("file")) << "x";
  EXPECT_EQ(AppEnv::open(dir.file("link")).error().message, "la carpeta no es segura: " + dir.file("link").string());
  // The link must be refused before any folder is made, or "accounts" would appear in its target.
  EXPECT_FALSE(fs::exists(dir.file("elsewhere/accounts")));
  EXPECT_FALSE(AppEnv::open(dir.file("file")));
  // Only root can give a folder to another user, so the case runs only then. The mode must still
  // be 0755 afterwards, which shows that the refusal comes before any tightening.
  if (::geteuid() == 0) {
    const fs::path foreign = dir.file("foreign");
    fs::create_directories(foreign);
    fs::permissions(foreign, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(AppEnv::open(foreign));
    EXPECT_EQ(mode_of(foreign), 0755u);
    EXPECT_FALSE(fs::exists(foreign / "accounts"));
  }
}

TEST(WriteAtomicTest, NeverWritesThroughALinkAtItsTemporaryName) {
  testing::TempDir dir;
  std::ofstream(dir.file("outside")) << "keep";
  // The link sits at the name write_atomic uses for its temporary file. Opening it plainly would
  // overwrite "outside", and renaming it into place would leave a link as app.json; both are
  // checked.
  fs::create_symlink(dir.file("outside"), dir.file(".app.json.tmp"));
  ASSERT_TRUE(write_atomic(dir.file("app.json"), "new"));
  std::ifstream outside(dir.file("outside"));
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(outside)), {}), "keep");
  EXPECT_FALSE(fs::is_symlink(dir.file("app.json")));
  std::ifstream written(dir.file("app.json"));
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(written)), {}), "new");
  EXPECT_EQ(mode_of(dir.file("app.json")), 0600u);  // files are this user's by default
}

TEST(WriteAtomicTest, ReplacesWholeFilesWithTheirMode) {
  testing::TempDir dir;
  fs::path target = dir.file("sub/deeper/lk.key");
  ASSERT_TRUE(write_atomic(target, "first", 0600));
  // The explicit length 7 is needed because the text begins with a zero byte, which would
  // otherwise end it at once.
  ASSERT_TRUE(write_atomic(target, std::string("\0second", 7), 0600));
  std::ifstream in(target, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(got, std::string("\0second", 7));
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(dir.file("sub/deeper/.lk.key.tmp")));

  // A temporary file left with wide permissions does not widen the new file.
  std::ofstream(dir.file("sub/deeper/.lk.key.tmp")) << "stale";
  fs::permissions(dir.file("sub/deeper/.lk.key.tmp"), fs::perms::all);
  // A rename keeps the temporary file's mode, so reusing the stale one with 0777 would show up
  // here.
  ASSERT_TRUE(write_atomic(target, "third", 0600));
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A failure leaves the old file whole.
  fs::create_directory(dir.file("sub/deeper/.blocked.tmp"));
  std::ofstream(dir.file("sub/deeper/blocked")) << "old";
  EXPECT_FALSE(write_atomic(dir.file("sub/deeper/blocked"), "new"));
  std::ifstream old(dir.file("sub/deeper/blocked"));
  std::string kept((std::istreambuf_iterator<char>(old)), {});
  EXPECT_EQ(kept, "old");
}

}  // namespace data_dir_test
}  // namespace plumwick::app
