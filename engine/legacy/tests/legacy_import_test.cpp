/*
 * Checks the import against real SQLite files in temporary folders, first through import_0_8 and
 * readonly_uri directly, then through first_account_step with an AppEnv. The helpers build a
 * legacy home piece by piece, so each test decides which key, attachments and settings exist by
 * the files it writes. Results are read back from disk or from a fresh snapshot, not just from the
 * returned summary. Several tests run in stages where a later call depends on the files or the
 * state left by an earlier one, so their statements cannot be reordered freely.
 */
#include "engine/legacy/legacy_import.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>

#include "common/testing/temp_dir.h"
#include "engine/app/data_dir.h"
#include "engine/store/sqlite.h"
#include "engine/store/workspace_db.h"

namespace plumwick::legacy {
namespace legacy_import_test {
namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A legacy home with a real workspace database: two live pages, one in the
// trash, an actor identity and (optionally) an account record.
void make_legacy(const fs::path& home, bool with_account = true) {
  fs::create_directories(home);
  store::Db db = store::open_workspace_store(home / "workspace.db").value();
  const char* page =
      "INSERT INTO page(id, space_id, parent_kind, parent_id, parent_stamp, sort_key, title, trashed_at, "
      "created_at, updated_at) VALUES (?1, 's', 'space', 's', '', 'a', 't', ?2, 1, 1)";
  // ASSERT_TRUE needs a function that returns void, and a failure leaves this helper but not the
  // calling test.
  ASSERT_TRUE(db.run(page, "p1", store::Null{}));
  ASSERT_TRUE(db.run(page, "p2", store::Null{}));
  // A non-null trashed_at puts p3 in the trash, so the import must count 2 pages out of 3 rows.
  ASSERT_TRUE(db.run(page, "p3", int64_t{5}));
  ASSERT_TRUE(db.run("INSERT OR REPLACE INTO kv(key, value) VALUES ('actor', 'old-actor')"));
  if (with_account) {
    ASSERT_TRUE(db.run("INSERT INTO key_store(kind, ref, ver, sealed) VALUES ('account', 'me', 1, x'00')"));
  }
}

// Opens its own read-only connection for each call and closes it on return. A missing row gives
// nullopt, which lets a test tell a removed key from an empty value.
std::optional<std::string> kv(const fs::path& db_path, std::string_view key) {
  store::Db db = store::Db::open(db_path, SQLITE_OPEN_READONLY).value();
  auto q = db.prepare("SELECT value FROM kv WHERE key = ?1").value();
  EXPECT_TRUE(q.bind(1, key));
  if (!*q.step()) return std::nullopt;
  return q.row().text(0);
}

TEST(LegacyImport, CopiesDatabaseKeyRefAttachmentsAndSettings) {
  testing::TempDir tmp;
  // A folder name that would cut a plain URI short.
  const fs::path home = tmp.path() / "old #1 ?x=%41";
  make_legacy(home);
  const std::string ref = "v=1\nbackend=Secret Service\nid=0123456789abcdef0123456789abcdef\n";
  write_file(home / "lk.ref", ref);
  write_file(home / "attachments" / "a1", "one");
  write_file(home / "attachments" / "a2", "two");
  // "sub" is a folder and "link" leads to a plain file, so each is turned down by a different half
  // of the entry test. That leaves a1 and a2, hence the expected count of 2.
  write_file(home / "attachments" / "sub" / "a3", "nested");
  fs::create_symlink(home / "lk.ref", home / "attachments" / "link");
  // Each line covers one parser case: a CRLF ending, blanks around key and value, an integer, a
  // boolean, a word that is neither, keys outside the table ("!theme" is such a key, not a
  // comment), a line without "=" and a repeated key.
  write_file(home / "desk-ui.properties",
             "# comment\r\ntheme = dark mode \ntext.scale=110\npage.fullWidth=true\nsync.realtime=yes\n"
             "!theme=x\nunknown=1\nnoequals\nupdates.auto=false\ntheme=light\n");
  // Taken before the import, so the byte comparison at the end would reveal a write to the old
  // database file.
  const auto before = read_file(home / "workspace.db");

  const fs::path target = tmp.path() / "accounts" / "acc";
  auto got = import_0_8(home, target);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->pages, 2u);
  EXPECT_EQ(got->attachments, 2u);
  EXPECT_TRUE(got->has_account);
  EXPECT_TRUE(got->keyring);
  EXPECT_EQ(read_file(target / "lk.ref"), ref);
  EXPECT_FALSE(fs::exists(target / "lk.key"));
  EXPECT_EQ(read_file(target / "attachments" / "a2"), "two");
  EXPECT_FALSE(fs::exists(target / "attachments" / "sub"));
  EXPECT_FALSE(fs::exists(target / "attachments" / "link"));
  EXPECT_EQ(kv(target / "workspace.db", "legacy_actor"), "old-actor");
  EXPECT_EQ(kv(target / "workspace.db", "actor"), std::nullopt);
  // The old workspace is left exactly as it was.
  EXPECT_EQ(kv(home / "workspace.db", "actor"), "old-actor");
  EXPECT_EQ(read_file(home / "workspace.db"), before);

  // A later line replaces the earlier value in its place.
  EXPECT_EQ(json::to_text(json::Value(got->settings)),
            R"({"theme":"light","textScale":110,"fullWidth":true,"realtime":"yes","autoUpdates":false})");
}

TEST(LegacyImport, KeyFileIsCarriedPrivately) {
  testing::TempDir tmp;
  make_legacy(tmp.path() / "old", false);
  write_file(tmp.path() / "old" / "lk.key", std::string(32, 'k'));
  auto got = import_0_8(tmp.path() / "old", tmp.path() / "t");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_FALSE(got->keyring);
  EXPECT_FALSE(got->has_account);
  // This home has neither an attachments folder nor a properties file; both count as nothing to
  // carry, not as errors.
  EXPECT_EQ(got->attachments, 0u);
  EXPECT_TRUE(got->settings.empty());
  EXPECT_EQ(read_file(tmp.path() / "t" / "lk.key"), std::string(32, 'k'));
  struct stat st {};
  ASSERT_EQ(::stat((tmp.path() / "t" / "lk.key").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds and leaves the permissions: read and
  // write for the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LegacyImport, Failures) {
  testing::TempDir tmp;
  const fs::path home = tmp.path() / "old";
  // The folder exists but holds no workspace.db, which is already enough for the first error.
  fs::create_directories(home);
  EXPECT_EQ(import_0_8(home, tmp.path() / "t").error().message, "no hay datos de la 0.8.x en " + home.string());

  make_legacy(home);
  // No key at all: the copied database goes again.
  EXPECT_EQ(import_0_8(home, tmp.path() / "t").error().message,
            "la 0.8.x no tiene llave local (ni lk.ref ni lk.key)");
  // This also lets the same target be used again, as a leftover database would block it.
  EXPECT_FALSE(fs::exists(tmp.path() / "t" / "workspace.db"));

  // With a key in place the missing-key error is ruled out, and the import must stop at the
  // existing database instead, before it writes anything there.
  write_file(home / "lk.key", std::string(32, 'k'));
  write_file(tmp.path() / "full" / "workspace.db", "mine");
  EXPECT_EQ(import_0_8(home, tmp.path() / "full").error().message, "la carpeta de destino ya tiene datos");
  EXPECT_EQ(read_file(tmp.path() / "full" / "workspace.db"), "mine");

  // SQLite does not read the header when it opens a file, so 4096 bytes of "x" pass the open and
  // fail at the first statement. That is why the expected prefix is the one for copying, not the
  // one for opening.
  write_file(tmp.path() / "junk" / "workspace.db", std::string(4096, 'x'));
  auto bad = import_0_8(tmp.path() / "junk", tmp.path() / "t2");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("copiar la base de la 0.8.x: ")) << bad.error().message;
}

TEST(LegacyImport, UriEncodesEveryReservedByte) {
  // The "%" of the path turns into "%25", so decoding gives back the original name. "ñ" is two
  // bytes in UTF-8 and so becomes two escapes.
  EXPECT_EQ(readonly_uri("/a b/c?d#e%f/ñ.db"), "file:/a%20b/c%3Fd%23e%25f/%C3%B1.db?mode=ro");
  EXPECT_EQ(readonly_uri("//host/x.db"), "file:/host/x.db?mode=ro");
}

// Members are destroyed in reverse order, so env goes before the temporary folder it works in.
// `home` is just a path here; a test that wants legacy data has to create it.
class FirstAccountStep : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  std::unique_ptr<app::AppEnv> env = app::AppEnv::open(tmp.path() / "data").value();
  fs::path home = tmp.path() / "old";
  static constexpr int64_t kNow = 1'700'000'000'000;
  // Counts the entries under "removed". If that folder does not exist, the constructor sets ec and
  // the result is 0.
  size_t removed() const {
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::directory_iterator(tmp.path() / "data" / "removed", ec); !ec && it != fs::directory_iterator();
         ++it)
      ++n;
    return n;
  }
};

TEST_F(FirstAccountStep, ImportsLegacyWorkspaceOnce) {
  make_legacy(home);
  write_file(home / "lk.key", std::string(32, 'k'));
  write_file(home / "desk-ui.properties", "theme=dark\naccent=blue\n");
  // Set before the import so that it collides with the "dark" of the old file; the expected JSON
  // shows that the present value stays.
  ASSERT_TRUE(env->update([](app::AppFile& f) { f.settings.insert("theme", "light"); }));

  first_account_step(*env, home, kNow);
  app::AppFile f = env->snapshot();
  ASSERT_EQ(f.accounts.size(), 1u);
  EXPECT_EQ(f.accounts[0].origin, "legacy-0.8");
  EXPECT_EQ(f.active, f.accounts[0].id);
  EXPECT_TRUE(f.legacy_done);
  EXPECT_EQ(json::to_text(json::Value(f.settings)), R"({"theme":"light","accent":"blue","welcomeDone":true})");
  EXPECT_TRUE(fs::exists(*env->account_dir(f.accounts[0].id) / "workspace.db"));

  // With an account listed nothing more happens.
  first_account_step(*env, home, kNow);
  EXPECT_EQ(env->snapshot().accounts.size(), 1u);
}

TEST_F(FirstAccountStep, FailedImportFallsBackToFreshAccount) {
  make_legacy(home);  // no key: the import fails
  first_account_step(*env, home, kNow);
  app::AppFile f = env->snapshot();
  ASSERT_EQ(f.accounts.size(), 1u);
  EXPECT_EQ(f.accounts[0].origin, "new");
  EXPECT_EQ(f.active, f.accounts[0].id);
  EXPECT_TRUE(f.legacy_done);
  // The flag is written together with the imported settings, so a fallback account must not have
  // it.
  EXPECT_FALSE(f.settings.contains("welcomeDone"));
  // The account added for the import was removed again, which is also why a single account is
  // listed above.
  EXPECT_EQ(removed(), 1u);  // the half-filled folder went under "removed"
}

TEST_F(FirstAccountStep, NoLegacyDataOrAlreadyDone) {
  first_account_step(*env, home, kNow);  // folder without workspace.db
  // The step counts as done even though there was nothing to import.
  EXPECT_TRUE(env->snapshot().legacy_done);
  ASSERT_EQ(env->snapshot().accounts.size(), 1u);
  EXPECT_EQ(env->snapshot().accounts[0].origin, "new");

  // Every account removed later: a fresh one, never the import again.
  make_legacy(home);
  // The legacy home is now complete and could be imported, so the origin "new" below can come from
  // nothing but the legacy_done flag.
  write_file(home / "lk.key", std::string(32, 'k'));
  ASSERT_TRUE(env->remove_account(env->snapshot().accounts[0].id, kNow));
  first_account_step(*env, home, kNow);
  ASSERT_EQ(env->snapshot().accounts.size(), 1u);
  EXPECT_EQ(env->snapshot().accounts[0].origin, "new");
}

}  // namespace legacy_import_test
}  // namespace plumwick::legacy
