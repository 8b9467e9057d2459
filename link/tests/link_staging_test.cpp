/*
 * Checks the folder through which files are handed over: which paths count as inside it, which
 * names and sizes may be stored, and how request files are written and taken. The fixture points
 * the folder at a temporary directory. Tests then plant files and links on both sides of its
 * border and see what staging, reading and taking make of them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "common/testing/env_var.h"
#include "common/testing/temp_dir.h"
#include "link/staging.h"

namespace plumwick::link {
namespace link_staging_test {

namespace fs = std::filesystem;
using plumwick::testing::EnvVar;
using plumwick::testing::TempDir;

// Members are initialised in the order declared, and that order counts: link_ needs tmp_ for its
// value, and staging_dir() must run after link_ has set the variable.
class StagingFolder : public ::testing::Test {
 protected:
  TempDir tmp_;
  EnvVar link_{"QUORVEX_LINK_DIR", (tmp_.path() / "link").string()};
  fs::path staging_ = *staging_dir();
  fs::path outside_ = tmp_.path() / "outside";
};

TEST_F(StagingFolder, ContainmentFollowsLinksToTheirTarget) {
  fs::create_directories(outside_);
  std::ofstream(outside_ / "secret") << "s";
  const fs::path inside = *stage_file("msg-0001", "a.txt", "a");
  fs::create_symlink(outside_ / "secret", staging_ / "escape");
  fs::create_directory_symlink(outside_, staging_ / "escape-dir");
  fs::create_symlink(inside, outside_ / "way-in");
  fs::create_directories(tmp_.path() / "link" / "link-sibling");
  std::ofstream(tmp_.path() / "link" / "link-sibling" / "f") << "f";

  struct Case {
    fs::path path;
    bool inside;
  };
  // Paths are judged after links and dot-dot steps are resolved. The folder itself and a missing
  // path do not count as inside. link-sibling lies under the directory the variable names and is
  // still outside.
  const Case cases[] = {
      {inside, true},
      {staging_ / "msg-0001", true},
      {staging_ / "msg-0001" / ".." / "msg-0001" / "a.txt", true},
      {outside_ / "way-in", true},  // a link from outside to a file inside
      {staging_, false},
      {staging_ / "escape", false},  // a link inside to a file outside
      {staging_ / "escape-dir" / "secret", false},
      {staging_ / "msg-0001" / ".." / ".." / "outside" / "secret", false},
      {staging_ / "missing", false},
      {tmp_.path() / "link" / "link-sibling" / "f", false},
  };
  for (const Case& c : cases) EXPECT_EQ(in_staging(c.path), c.inside) << c.path;

  EXPECT_EQ(attachment_in_staging(staging_ / "escape").error().fmt(), "denegado: el adjunto no está en la carpeta de paso");
  EXPECT_EQ(*attachment_in_staging(outside_ / "way-in"), "a");
  EXPECT_EQ(take_link_file(staging_ / "escape").error().fmt(), "denegado: --link fuera de la carpeta de paso");
  // Taking a file removes it, so a refused take must leave the link's target alone.
  EXPECT_TRUE(fs::exists(outside_ / "secret"));
}

TEST_F(StagingFolder, StagedNamesAndSizes) {
  struct Case {
    std::string id, name;
    bool ok;
  };
  // A name may have up to 255 bytes. The bytes C2 85 encode the control character U+0085, and the
  // literal is split after them because b would be read as a further hex digit. A lone FF byte is
  // not valid UTF-8. Bad message ids get the same refusal as bad names.
  const Case cases[] = {
      {"msg-0001", "ok name.txt", true},    {"msg-0001", ".hidden", true},
      {"msg-0001", std::string(255, 'n'), true}, {"msg-0001", std::string(256, 'n'), false},
      {"msg-0001", "", false},              {"msg-0001", ".", false},
      {"msg-0001", "..", false},            {"msg-0001", "a/b", false},
      {"msg-0001", "a\\b", false},          {"msg-0001", "a\tb", false},
      {"msg-0001", "a\xC2\x85" "b", false}, {"msg-0001", "a\xff", false},
      {"msg.0001", "fine", false},          {"../up", "fine", false},
      {"", "fine", false},
  };
  for (const Case& c : cases) {
    auto r = stage_file(c.id, c.name, "x");
    EXPECT_EQ(r.has_value(), c.ok) << c.id << "/" << c.name;
    if (!c.ok && !r) {
      EXPECT_EQ(r.error().fmt(), "payload no válido: nombre no válido");
    }
  }
  EXPECT_TRUE(stage_file("msg-0002", "big", std::string(kMaxStagedBytes, 'b')));
  EXPECT_EQ(stage_file("msg-0002", "big", std::string(kMaxStagedBytes + 1, 'b')).error().fmt(),
            "mensaje demasiado grande (52428801 bytes)");

  // Staging again replaces the file, also one planted as a link.
  fs::create_directories(outside_);
  std::ofstream(outside_ / "target") << "keep";
  fs::create_symlink(outside_ / "target", staging_ / "msg-0001" / "planted");
  // Writing through the planted link would overwrite keep in its target; the link itself has to
  // give way to a new file.
  const fs::path staged = *stage_file("msg-0001", "planted", "new");
  EXPECT_FALSE(fs::is_symlink(staged));
  std::string kept;
  std::getline(std::ifstream(outside_ / "target"), kept);
  EXPECT_EQ(kept, "keep");
  struct stat st{};
  ASSERT_EQ(::stat(staged.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(staging_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(StagingFolder, LinkFilesAreTakenOnce) {
  Message m{1, "req-00000009", "mail", "note.create", json::Object{{"title", "t"}}};
  const fs::path path = *write_link_file(m);
  EXPECT_EQ(path, staging_ / "req-00000009.json");
  EXPECT_EQ(*take_link_file(path), m);
  // A file already taken is missing, so it gets the same refusal as a path outside.
  EXPECT_EQ(take_link_file(path).error().fmt(), "denegado: --link fuera de la carpeta de paso");

  std::ofstream(staging_ / "bad.json") << "{not json";
  EXPECT_EQ(take_link_file(staging_ / "bad.json").error().kind(), LinkError::Kind::bad_json);
  // The file goes even when its content cannot be parsed, so a broken request is not met again.
  EXPECT_FALSE(fs::exists(staging_ / "bad.json"));
}

}  // namespace link_staging_test
}  // namespace plumwick::link
