/*
 * Checks the error texts, the suite table, the manifests and the clean-up of the staging folder.
 * The table tests read constants, while the tests that touch the disk work in temporary folders
 * and steer link_dir through environment variables, mostly QUORVEX_LINK_DIR. Those variables and
 * the umask belong to the whole process, so each must be set before the call that depends on it.
 * Many expected values are counts or positions copied from the table and have to change along with
 * it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>

#include "common/testing/env_var.h"
#include "common/testing/temp_dir.h"
#include "link/manifest.h"
#include "link/staging.h"
#include "link/suite_apps.h"

namespace plumwick::link {
namespace link_basics_test {

namespace fs = std::filesystem;

using plumwick::testing::EnvVar;

// The temporary stream closes at the end of the statement, so the file is complete on return.
// Binary mode keeps the byte count exact, which the size cases rely on.
void write(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// `extra` lands between two members, so a non-empty one must end with its own comma. Nothing is
// escaped: the arguments must not contain quotes or backslashes.
std::string manifest_json(std::string_view app, std::string_view exe, std::string_view extra = "") {
  return "{\"v\": 1, \"app\": \"" + std::string(app) + "\", \"version\": \"2.0\", \"actions\": [\"app.open\"], " +
         std::string(extra) + "\"exe\": \"" + std::string(exe) + "\"}";
}

TEST(LinkError, CodesAndDisplayTexts) {
  struct Case {
    LinkError e;
    std::string_view code, text;
  };
  // Each row pairs an error with its stable code and its display text. The last one shows that a
  // missing account has no code of its own but travels as "io".
  const Case cases[] = {
      {LinkError::too_big(262145), "too_big", "mensaje demasiado grande (262145 bytes)"},
      {LinkError::unsupported_version(2), "unsupported_version", "versión del contrato no soportada: 2"},
      {LinkError::bad_id(), "bad_id", "id no válido"},
      {LinkError::not_served("mail.unread"), "not_served", "la app no atiende mail.unread"},
      {LinkError::with_text(LinkError::Kind::not_installed, "mail"), "not_installed", "no instalada: mail"},
      {LinkError::disabled(), "disabled", "apagado en la app"},
      {err_no_account(), "io", "E/S: sin cuenta"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.e.code(), c.code);
    EXPECT_EQ(c.e.fmt(), c.text);
  }
  // The converted error joins both parts, code first, then a colon and the display text.
  EXPECT_EQ(LinkError::not_served("x").to_error().message, "not_served: la app no atiende x");
}

TEST(SuiteApps, LookupsAreExactAndTheTableKeepsItsShape) {
  const SuiteApp* note = suite_app_by_id("note");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->name, "Plumwick");
  EXPECT_EQ(note->scheme, "plumwick");
  EXPECT_TRUE(note->serves("note.sticky.list"));
  EXPECT_FALSE(note->serves("mail.unread"));
  // Near misses: the reverse-DNS id, which suite_app_find would accept, then another case, a
  // leading space and an empty id.
  for (std::string_view id : {"com.quorvexsystems.note", "Note", " note", ""}) EXPECT_EQ(suite_app_by_id(id), nullptr);

  // A set drops repeated ids, so reaching 17 proves that every row has its own.
  std::set<std::string_view> ids;
  int schemes = 0, open_only = 0, none = 0;
  for (const SuiteApp& a : suite_apps()) {
    ids.insert(a.id);
    schemes += a.scheme.has_value();
    open_only += a.actions.size() == 1 && a.actions[0] == "app.open";
    none += a.actions.empty();
  }
  EXPECT_EQ(ids.size(), 17u);
  EXPECT_EQ(suite_apps()[8].id, "dock");
  // The six schemes belong to mail, calendar, note, talk, tasks and contacts. The four rows with
  // only "app.open" and the nine without actions leave four with longer lists, 17 in all.
  EXPECT_EQ(schemes, 6);
  EXPECT_EQ(open_only, 4);
  EXPECT_EQ(none, 9);
}

TEST(SuiteApps, RankFollowsTheSuiteOrder) {
  // Takes a JSON value rather than text, so that the number 3 can stand in for an id below.
  auto rank = [](json::Value app) { return suite_app_from_name(json::Value(json::Object{{"app", std::move(app)}})); };
  EXPECT_EQ(rank("mail"), 0);
  EXPECT_EQ(rank("note"), 2);
  EXPECT_EQ(rank("talk"), 3);
  // The row at position 5 ranks before the one at position 4.
  EXPECT_LT(rank(std::string(suite_apps()[5].id)), rank(std::string(suite_apps()[4].id)));
  EXPECT_EQ(rank("NOTE"), kUnrankedApp);
  EXPECT_EQ(rank(3), kUnrankedApp);
  EXPECT_EQ(suite_app_from_name(json::Value(json::Object{})), kUnrankedApp);
}

TEST(Manifest, BuildChecksTheRowAndTakesTheLaunchCommand) {
  EXPECT_EQ(build_manifest("Note", "1", {}).error(), LinkError::unknown_app("Note"));
  // "note.create" is in the row's list, so the error has to name the second action, the first one
  // not served.
  EXPECT_EQ(build_manifest("note", "1", {"note.create", "mail.unread"}).error(), LinkError::not_served("mail.unread"));

  EnvVar flatpak("FLATPAK_ID", "com.quorvexsystems.note");  // this row has no Flatpak id
  EnvVar appimage("APPIMAGE", "/opt/Plumwick.AppImage");
  auto m = build_manifest("note", "1.0.12", {"note.create", "app.open"});
  ASSERT_TRUE(m);
  // FLATPAK_ID is set as well, but it does not count for a row without a Flatpak id, so the
  // AppImage path becomes the command.
  EXPECT_EQ(m->exe, "/opt/Plumwick.AppImage");
  EXPECT_TRUE(m->args.empty());
  EXPECT_EQ(m->pipe, "quorvex-note");
  EXPECT_EQ(m->scheme, "plumwick");
  const std::string text = manifest_text(*m);
  // The text is indented by two spaces, starts with the version and ends without a newline.
  // Members without a value, here "dbus" and the empty "args", are left out rather than written as
  // null or [].
  EXPECT_TRUE(text.starts_with("{\n  \"v\": 1,\n  \"app\": \"note\","));
  EXPECT_TRUE(text.ends_with("\"scheme\": \"plumwick\"\n}"));
  EXPECT_EQ(text.find("dbus"), std::string::npos);
  EXPECT_EQ(text.find("args"), std::string::npos);
}

TEST(Manifest, PublishGoesToTheLinkFolderAndReadsBack) {
  testing::TempDir dir;
  EnvVar link("QUORVEX_LINK_DIR", dir.path().string());
  // Both variables are set, so finding the file under `dir` shows that QUORVEX_LINK_DIR wins.
  EnvVar local("LOCALAPPDATA", "/nowhere");
  Manifest m{1, "note", "1.0.12", {"note.create"}, std::nullopt, "quorvex-note", "/bin/sh", {}, "plumwick"};
  auto first = publish_manifest(m);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, dir.path() / "apps" / "note.json");
  m.version = "1.0.13";
  ASSERT_TRUE(publish_manifest(m));
  EXPECT_EQ(read_manifest(*first), m);
  // A single entry after two publications means that the second replaced the first and that no
  // temporary file was left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "apps"), fs::directory_iterator()), 1);
}

// Under the usual umask 022 the manifest stays the user's: 0600 in a 0700
// folder, whether the folder is new, was left open by another program, or
// holds a stale temporary file open to all.
TEST(Manifest, PublishedFileIsPrivateToTheUser) {
  // An empty `existing_folder` leaves the creation of "apps" to publish_manifest; otherwise the
  // folder is made beforehand with the given mode.
  struct Case {
    const char* name;
    std::optional<fs::perms> existing_folder;
    bool stale_temp;
  };
  const Case cases[] = {
      {"new folder", std::nullopt, false},
      {"open folder", fs::perms(0755), false},
      {"stale temporary file", fs::perms(0755), true},
  };
  // With 022 a plain creation would give files 0644 and folders 0755, so the modes expected below
  // can only come from an explicit choice. The old mask is kept to be put back after the loop.
  const mode_t old_mask = ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    EnvVar link("QUORVEX_LINK_DIR", dir.path().string());
    EnvVar local("LOCALAPPDATA", std::nullopt);
    const fs::path apps = dir.path() / "apps";
    if (c.existing_folder) {
      fs::create_directories(apps);
      fs::permissions(apps, *c.existing_folder);
    }
    if (c.stale_temp) {
      // The name carries this process's id, for example ".note.json.4321" for process 4321. The
      // mode is set afterwards because the umask would have cut 0666 down to 0644.
      const fs::path temp = apps / (".note.json." + std::to_string(::getpid()));
      write(temp, "old");
      fs::permissions(temp, fs::perms(0666));
    }
    Manifest m{1, "note", "1.0.12", {"note.create"}, std::nullopt, "quorvex-note", "/bin/sh", {}, "plumwick"};
    auto path = publish_manifest(m);
    ASSERT_TRUE(path);
    // The mask keeps all mode bits, the set-id and sticky ones included, so the comparison is
    // exact.
    EXPECT_EQ(fs::status(*path).permissions() & fs::perms::mask, fs::perms(0600));
    EXPECT_EQ(fs::status(apps).permissions() & fs::perms::mask, fs::perms(0700));
    EXPECT_EQ(read_manifest(*path), m);
  }
  ::umask(old_mask);
}

TEST(Manifest, NoLinkFolderWithoutAnyVariable) {
  EnvVar a("QUORVEX_LINK_DIR", std::nullopt), b("LOCALAPPDATA", std::nullopt), c("XDG_DATA_HOME", std::nullopt),
      d("HOME", std::nullopt);
  EXPECT_EQ(link_dir(), std::nullopt);
  // An empty variable counts as an unset one and does not stand for the current folder.
  EnvVar empty("QUORVEX_LINK_DIR", "");
  EXPECT_EQ(link_dir(), std::nullopt);
  Manifest m{1, "note", "1", {}, std::nullopt, std::nullopt, "/bin/sh", {}, std::nullopt};
  EXPECT_EQ(publish_manifest(m).error(), LinkError::io("sin carpeta de datos"));
}

TEST(Manifest, ReadRefusesWhatIsNotAValidManifest) {
  testing::TempDir dir;
  // `refused` holds the expected kind of error; left empty, the manifest must be accepted.
  struct Case {
    std::string file, text;
    std::optional<LinkError::Kind> refused;
  };
  // Spaces after the closing brace are valid JSON, so padding changes nothing but the size. If
  // `ok` has n bytes, dropping n - 1 from the pad gives 65,537 in total and dropping n gives
  // 65,536, the two sides of the limit.
  const std::string big_pad(kMaxManifestBytes, ' ');
  const std::string ok = manifest_json("mail", "/bin/sh");
  const Case cases[] = {
      {"note.json", manifest_json("mail", "/bin/sh"), LinkError::Kind::bad_json},  // file name of another app
      {"mail.json", "{\"v\": 2, \"app\": \"mail\", \"version\": \"1\", \"exe\": \"/bin/sh\"}",
       LinkError::Kind::unsupported_version},
      {"mail.json", "{\"v\": 1, \"app\": \"mail\", \"version\": \"1\"}", LinkError::Kind::bad_json},  // no exe
      {"mail.json", "{\"v\": 1, \"app\": \"mail\", \"v\": 1, \"version\": \"1\", \"exe\": \"x\"}",
       LinkError::Kind::bad_json},  // a key twice
      {"post.json", manifest_json("post", "/bin/sh"), LinkError::Kind::unknown_app},
      {"mail.json", ok + big_pad.substr(ok.size() - 1), LinkError::Kind::too_big},  // 65,537 bytes
      {"mail.json", ok + big_pad.substr(ok.size()), std::nullopt},                  // exactly 65,536
      {"mail.json", "{\"v\": 1, \"app\": \"mail\", \"version\": \"1\", \"exe\": \"/bin/sh\", \"dbus\": null, \"new\": 5}",
       std::nullopt},
  };
  for (const Case& c : cases) {
    // Opening for output truncates, so cases that share "mail.json" do not see each other's
    // content.
    write(dir.file(c.file), c.text);
    auto m = read_manifest(dir.file(c.file));
    if (c.refused) {
      // Only the first 80 characters are shown, or a failing size case would print some 65,000.
      ASSERT_FALSE(m) << c.text.substr(0, 80);
      EXPECT_EQ(m.error().kind(), *c.refused) << c.text.substr(0, 80);
    } else {
      EXPECT_TRUE(m) << (m ? "" : m.error().fmt());
    }
  }
}

TEST(Manifest, InstalledAppsNeedAProgramAndComeInTableOrder) {
  testing::TempDir dir;
  const fs::path exe = dir.file("prog");
  // A plain file without execute permission is enough to count as an installed program.
  write(exe, "#!");
  fs::create_directory(dir.file("folder"));
  // Written as talk, note, mail but expected as mail, note, talk, rows 0, 2 and 3, so neither
  // creation order nor the order of the alphabet alone explains the result.
  write(dir.file("talk.json"), manifest_json("talk", exe.string()));
  write(dir.file("note.json"), manifest_json("note", exe.string()));
  write(dir.file("mail.json"), manifest_json("mail", exe.string()));
  // The remaining four must be skipped, each for one reason: the program is missing, the program
  // is a folder, the file name starts with a dot, or its extension is in capitals.
  write(dir.file("tasks.json"), manifest_json("tasks", dir.file("missing").string()));
  write(dir.file("files.json"), manifest_json("files", dir.file("folder").string()));
  write(dir.file(".photos.json"), manifest_json("photos", exe.string()));
  write(dir.file("music.JSON"), manifest_json("music", exe.string()));
  std::vector<std::string> apps;
  for (const Manifest& m : installed_apps(dir.path())) apps.push_back(m.app);
  EXPECT_EQ(apps, (std::vector<std::string>{"mail", "note", "talk"}));
  EXPECT_TRUE(installed_apps(dir.file("absent")).empty());
}

TEST(Staging, CleanRemovesOnlyOldEntriesAndNeverFollowsLinks) {
  testing::TempDir dir, outside;
  EnvVar link("QUORVEX_LINK_DIR", dir.path().string());
  // With the variable set, this creates "link" inside `dir`, the same folder that clean_staging
  // looks up for itself.
  const fs::path staging = *staging_dir();
  write(outside.file("keep.txt"), "x");
  fs::create_directories(staging / "old-message");
  write(staging / "old-message" / "a.txt", "x");
  write(staging / "fresh.json", "x");
  fs::create_directory_symlink(outside.path(), staging / "old-link");
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(25);
  // Set last, because creating a.txt inside the folder renews the folder's time. At 25 hours it
  // lies just past the limit of 24, while fresh.json was written moments ago.
  fs::last_write_time(staging / "old-message", old);
  // The link's own time cannot be set portably; an age of zero takes it.
  clean_staging(std::chrono::hours(24));
  EXPECT_FALSE(fs::exists(staging / "old-message"));
  EXPECT_TRUE(fs::exists(staging / "fresh.json"));
  clean_staging(std::chrono::nanoseconds(0));
  // symlink_status looks at the link itself. A plain exists would follow it and also report false
  // for a link left behind whose target had been deleted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(staging / "old-link")));
  // The file behind the link is still there, so the link was removed without entering its folder.
  EXPECT_TRUE(fs::exists(outside.file("keep.txt")));
}

}  // namespace link_basics_test
}  // namespace plumwick::link
