/*
 * Runs `Staging` against a real temporary folder and checks the results on disk as well as the
 * returned values. The fixture gives each test a fresh data folder and one staging id. The cases
 * cover naming and permissions, refused ids and names, chunk order, links and removal.
 */
#include "desktop/pickers/staging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "common/testing/temp_dir.h"

namespace plumwick::desktop::pickers {
namespace staging_test {

namespace fs = std::filesystem;

// A view, not a copy: the text must outlive the call that uses the span.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A file that cannot be opened reads as "", so tests that care about absence ask `fs::exists`
// instead.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns 0 when stat fails, which cannot match the expected 0700, so a missing folder fails the
// check.
unsigned mode_of(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

struct StagingTest : ::testing::Test {
  plumwick::testing::TempDir root;
  fs::path data = root.path() / "data";
  Staging staging{data};
  std::string id;
  // The data folder must come first: `create` makes the staging root with a plain mkdir, which
  // does not make parents.
  void SetUp() override {
    fs::create_directories(data);
    id = staging.create().value();
  }
};

TEST_F(StagingTest, FoldersArePrivateAndNamedAtRandom) {
  const std::string other = staging.create().value();
  EXPECT_NE(id, other);
  // 16 random bytes, two hex digits each.
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(mode_of(data / "staging"), 0700u);
  EXPECT_EQ(mode_of(data / "staging" / id), 0700u);
  EXPECT_EQ(staging.path(id, "a.md").value(), data / "staging" / id / "a.md");
}

TEST_F(StagingTest, NamesFollowTheImportRulesAndIdsMustBeFolders) {
  struct Case {
    std::string id;
    std::string name;
    bool ok;
  };
  // Well formed but never created, so it gets past the id check and is refused for want of a
  // folder.
  const std::string missing(32, 'a');
  // The name with a NUL is built with an explicit length, since a plain literal would end at "a".
  // The id of 32 "A" has the right length but the wrong case.
  for (const Case& c : {
           Case{id, "a.md", true},
           Case{id, "Notes/sub/b.txt", true},
           Case{id, "Meeting notes (2).md", true},
           Case{id, "", false},
           Case{id, "/etc/passwd", false},
           Case{id, "..", false},
           Case{id, "../x.md", false},
           Case{id, "Notes/../../x.md", false},
           Case{id, "./a.md", false},
           Case{id, "Notes//a.md", false},
           Case{id, "Notes/", false},
           Case{id, "Notes\\a.md", false},
           Case{id, "C:a.md", false},
           Case{id, std::string("a\0b", 3), false},
           Case{"", "a.md", false},
           Case{"..", "a.md", false},
           Case{"../" + id, "a.md", false},
           Case{std::string(32, 'A'), "a.md", false},
           Case{missing, "a.md", false},
       }) {
    SCOPED_TRACE(c.id + " " + c.name);
    EXPECT_EQ(staging.path(c.id, c.name).has_value(), c.ok);
    // Writing must agree with `path` on each case. From the id's folder, "../x.md" and
    // "Notes/../../x.md" would both land in DATA/staging/x.md, which is looked for afterwards.
    EXPECT_EQ(staging.write(c.id, c.name, 0, bytes_of("x")).has_value(), c.ok);
  }
  // Nothing was written outside the folder.
  EXPECT_FALSE(fs::exists(data / "staging" / "x.md"));
  EXPECT_FALSE(fs::exists(data / "x.md"));
}

TEST_F(StagingTest, WritesInOrderedChunksAndReadsThemBack) {
  // The offsets are running sizes: "# Title\n" is 8 bytes, and "line one\n" adds 9 to make 17.
  ASSERT_TRUE(staging.write(id, "Notes/a.md", 0, bytes_of("# Title\n")));
  ASSERT_TRUE(staging.write(id, "Notes/a.md", 8, bytes_of("line one\n")));
  // A chunk that does not start where the file ends (lost or repeated) is refused.
  EXPECT_EQ(staging.write(id, "Notes/a.md", 8, bytes_of("again\n")).error().code, "conflict");
  EXPECT_EQ(staging.write(id, "Notes/a.md", 40, bytes_of("gap\n")).error().code, "conflict");
  ASSERT_TRUE(staging.write(id, "Notes/a.md", 17, bytes_of("line two\n")));
  const std::string whole = "# Title\nline one\nline two\n";
  EXPECT_EQ(read_file(data / "staging" / id / "Notes" / "a.md"), whole);

  std::string back;
  // The loop ends on an empty chunk. For 26 bytes that means five reads of 5, one of 1, then an
  // empty one at offset 26.
  for (std::uint64_t at = 0;;) {
    auto chunk = staging.read(id, "Notes/a.md", at, 5);
    // Leaves the test on a failed read; going on would use a result that holds no chunk.
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->size, whole.size());
    if (chunk->bytes.empty()) break;
    EXPECT_LE(chunk->bytes.size(), 5u);
    back += chunk->bytes;
    at += chunk->bytes.size();
  }
  EXPECT_EQ(back, whole);

  // Offset 0 starts the file afresh.
  ASSERT_TRUE(staging.write(id, "Notes/a.md", 0, bytes_of("new")));
  // The 3 new bytes are the whole content, so nothing of the earlier 26 may remain.
  EXPECT_EQ(read_file(data / "staging" / id / "Notes" / "a.md"), "new");
  EXPECT_FALSE(staging.read(id, "Notes/missing.md", 0, 10));
}

TEST_F(StagingTest, RefusesOversizedChunksAndLinksOut) {
  // One byte over the limit, the smallest size that must be refused.
  const std::string big(kStagingChunkBytes + 1, 'x');
  EXPECT_FALSE(staging.write(id, "big.bin", 0, bytes_of(big)));
  // The size is checked before the file is opened, so not even an empty file is left.
  EXPECT_FALSE(fs::exists(data / "staging" / id / "big.bin"));

  const fs::path victim = root.path() / "victim.txt";
  // The temporary stream closes at the end of the statement, so "keep" is on disk before the link
  // is tried.
  std::ofstream(victim) << "keep";
  // The link is put there directly. Its name passes the name rules, so the refusal has to come
  // from the open call.
  fs::create_symlink(victim, data / "staging" / id / "link.txt");
  EXPECT_FALSE(staging.write(id, "link.txt", 0, bytes_of("over")));
  EXPECT_FALSE(staging.read(id, "link.txt", 0, 10));
  // Also shows that the write at offset 0 did not truncate the target through the link.
  EXPECT_EQ(read_file(victim), "keep");
}

TEST_F(StagingTest, RemovesOneFolderOrAllOfThem) {
  const std::string other = staging.create().value();
  ASSERT_TRUE(staging.write(id, "Notes/a.md", 0, bytes_of("a")));
  ASSERT_TRUE(staging.write(other, "b.md", 0, bytes_of("b")));
  ASSERT_TRUE(staging.remove(id));
  EXPECT_FALSE(fs::exists(data / "staging" / id));
  EXPECT_TRUE(fs::exists(data / "staging" / other / "b.md"));
  // A second removal fails because the id no longer names a folder.
  EXPECT_FALSE(staging.remove(id));

  staging.clean();
  // The root goes too, not just the folders in it, so the `create` below has to make it anew.
  EXPECT_FALSE(fs::exists(data / "staging"));
  EXPECT_TRUE(fs::exists(data));
  // A new folder after the clean-up.
  EXPECT_TRUE(staging.create());
}

}  // namespace staging_test
}  // namespace plumwick::desktop::pickers
