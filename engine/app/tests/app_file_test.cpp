/*
 * Checks the account record in "app.json" and the environment that keeps it. The first tests work
 * on AppFile alone: exact text out, lenient and strict parsing, settings patches and the choice of
 * the active account. The AppEnv tests run the same record against real folders under a temporary
 * directory, so that the file, the "accounts" and "removed" folders and the snapshot in memory can
 * be compared after changes. slurp and put work on raw bytes, so texts are compared byte for byte.
 */
#include "engine/app/app_env.h"
#include "engine/app/app_file.h"

#include <sys/stat.h>

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"

namespace plumwick::app {
namespace app_file_test {
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}
void put(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

constexpr const char* kId = "3f2b8c1e-9a4d-4e6f-8b7a-0c1d2e3f4a5b";

TEST(AppFileTest, WritesTheExactFileForm) {
  AppFile f;
  EXPECT_EQ(f.to_text(), "{\n  \"accounts\": [],\n  \"active\": null,\n  \"settings\": {},\n  \"legacyDone\": false\n}");
  f.accounts.push_back({kId, 1700000000000, "#0E7C61", "new"});
  f.accounts.push_back({"b", -5, std::nullopt, std::nullopt});
  f.active = kId;
  f.settings.insert("theme", "oscuro ñ \"x\"");
  f.settings.insert("window", json::Object{{"x", -5}, {"maximized", true}});
  f.legacy_done = true;
  const std::string expected = std::string(R"({
  "accounts": [
    {
      "id": ")") + kId + R"(",
      "createdAt": 1700000000000,
      "color": "#0E7C61",
      "origin": "new"
    },
    {
      "id": "b",
      "createdAt": -5,
      "color": null,
      "origin": null
    }
  ],
  "active": ")" + kId + R"(",
  "settings": {
    "theme": "oscuro ñ \"x\"",
    "window": {
      "x": -5,
      "maximized": true
    }
  },
  "legacyDone": true
})";
  EXPECT_EQ(f.to_text(), expected);
  auto back = AppFile::parse(expected);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->to_text(), expected);
}

TEST(AppFileTest, LoadsLeniently) {
  struct Case {
    const char* text;
    size_t accounts;
    bool legacy_done;
  };
  // The accepted forms: missing or null members take defaults, unknown ones are ignored, and an
  // account may be an array in field order, as short as id and time.
  const Case cases[] = {
      {"{}", 0, false},
      {"  {\"legacyDone\": true}\n", 0, true},
      {R"({"accounts":[{"id":"a","createdAt":1}],"extra":[1,2]})", 1, false},
      {R"({"accounts":[{"id":"a","createdAt":1,"color":null,"more":1}],"active":null})", 1, false},
      {R"({"accounts":null,"settings":null})", 0, false},
      {R"({"accounts":[["a",1],["b",2,"#1164CC",null]]})", 2, false},
  };
  for (const auto& c : cases) {
    auto f = AppFile::parse(c.text);
    ASSERT_TRUE(f) << c.text << ": " << f.error().message;
    EXPECT_EQ(f->accounts.size(), c.accounts) << c.text;
    EXPECT_EQ(f->legacy_done, c.legacy_done) << c.text;
  }
}

TEST(AppFileTest, RefusesMalformedFilesAndLeavesThemAlone) {
  struct Case {
    const char* text;
    const char* cause;
  };
  // Each cause must occur somewhere in the message. ["a"] is refused with a length of 1, whereas
  // the lenient cases accept ["a",1]; a repeated member is refused rather than letting one value
  // win.
  const Case cases[] = {
      {"   ", ""},
      {"", ""},
      {"{} x", ""},
      {"[]", "invalid type"},
      {R"({"accounts":[{"id":"a"}]})", "missing field `createdAt`"},
      {R"({"accounts":[{"id":"a","createdAt":1.5}]})", "invalid type"},
      {R"({"accounts":[["a"]]})", "invalid length 1, expected struct AccountEntry with 4 elements"},
      {R"({"legacyDone":true,"legacyDone":false})", "duplicate field `legacyDone`"},
      {R"({"settings":[]})", "expected a map"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    put(dir.file("app.json"), c.text);
    auto f = AppFile::load(dir.path());
    ASSERT_FALSE(f) << c.text;
    const std::string prefix = dir.file("app.json").string() + " ilegible: ";
    EXPECT_TRUE(f.error().message.starts_with(prefix)) << f.error().message;
    EXPECT_NE(f.error().message.find(c.cause), std::string::npos) << f.error().message;
    EXPECT_EQ(slurp(dir.file("app.json")), c.text);
  }
  testing::TempDir dir;
  auto missing = AppFile::load(dir.path());
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->accounts.empty());
  EXPECT_FALSE(fs::exists(dir.file("app.json")));

  // Root can read the file whatever its permission bits say, so the check would mean nothing
  // there.
  if (::geteuid() != 0) {  // an unreadable file is an error, never an empty record
    put(dir.file("app.json"), "{}");
    fs::permissions(dir.file("app.json"), fs::perms::none);
    EXPECT_FALSE(AppFile::load(dir.path()));
  }
}

TEST(AppFileTest, PatchesAndRemovesEntries) {
  AppFile f;
  f.settings = json::Object{{"theme", "a"}, {"accent", "b"}, {"language", "es"}};
  // Removal fills the gap with the last entry: theme, accent, language without theme becomes
  // language, accent. The expected texts depend on this order, so settings are neither sorted nor
  // kept strictly as inserted.
  f.apply_patch(json::Object{{"theme", nullptr}});
  EXPECT_EQ(json::to_text(json::Value(f.settings)), R"({"language":"es","accent":"b"})");
  // Replacing a value keeps its place, a new name goes last, and a null for an unknown name does
  // nothing.
  f.apply_patch(json::Object{{"language", "en"}, {"new", json::Object{{"x", 1}}}, {"missing", nullptr}});
  EXPECT_EQ(json::to_text(json::Value(f.settings)), R"({"language":"en","accent":"b","new":{"x":1}})");
  // The same name comes twice in one patch; the later null wins, so "new" is gone.
  f.apply_patch(json::Object{{"new", json::Object{{"y", 2}}}, {"new", nullptr}});
  EXPECT_EQ(json::to_text(json::Value(f.settings)), R"({"language":"en","accent":"b"})");
  f.apply_patch(json::Object{{"accent", nullptr}});
  EXPECT_EQ(json::to_text(json::Value(f.settings)), R"({"language":"en"})");

  f.settings = json::Object{{"autoUpdates", "false"}, {"closeToTray", true}, {"language", 3}};
  // The text "false" is no boolean, so the fallback true comes back; were it converted, the result
  // would be false.
  EXPECT_TRUE(f.setting_bool("autoUpdates", true));
  EXPECT_TRUE(f.setting_bool("closeToTray", false));
  EXPECT_EQ(f.setting_text("language"), std::nullopt);

  f.accounts = {{"A", 1, {}, {}}, {"B", 2, {}, {}}, {"C", 3, {}, {}}};
  f.active = "B";
  // Removing the active account passes the role to the first one left, here A; removing another
  // leaves it alone, and removing the last leaves none.
  f.remove_entry("B");
  EXPECT_EQ(f.active, "A");
  f.remove_entry("C");
  EXPECT_EQ(f.active, "A");
  f.remove_entry("A");
  EXPECT_EQ(f.active, std::nullopt);
}

TEST(AppFileTest, AccountIdsAreVersionFourUuids) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string id = new_account_id();
    EXPECT_TRUE(is_account_id(id)) << id;
    // In the 36-character form, index 14 holds the version and index 19 the variant, whose two top
    // bits 10 allow only 8, 9, a or b.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
  // An id becomes a folder name, so only the exact lowercase form passes: no path, no capitals, no
  // missing digit, no slash for a dash.
  for (const char* bad : {"", "../../etc", "3F2B8C1E-9A4D-4E6F-8B7A-0C1D2E3F4A5B",
                          "3f2b8c1e-9a4d-4e6f-8b7a-0c1d2e3f4a5", "3f2b8c1e-9a4d-4e6f-8b7a/0c1d2e3f4a5b"})
    EXPECT_FALSE(is_account_id(bad)) << bad;
}

TEST(AppEnvTest, AddsAndRemovesAccountsAndSavesEachChange) {
  testing::TempDir dir;
  fs::path data = dir.file("data");
  auto env = AppEnv::open(data);
  ASSERT_TRUE(env) << env.error().message;
  EXPECT_TRUE(fs::is_directory(data / "accounts"));
  EXPECT_FALSE(fs::exists(data / "app.json"));

  std::vector<AccountEntry> added;
  // Nine accounts are enough to see the colours start over: the ninth, added with eight present,
  // gets the first colour again.
  for (int i = 0; i < 9; ++i) {
    auto e = (*env)->add_account("new", 1000 + i);
    ASSERT_TRUE(e) << e.error().message;
    added.push_back(*e);
    EXPECT_TRUE(fs::is_directory(data / "accounts" / e->id));
  }
  EXPECT_EQ(added[0].color, "#0E7C61");
  EXPECT_EQ(added[7].color, "#5F6670");
  EXPECT_EQ(added[8].color, "#0E7C61");
  EXPECT_EQ((*env)->snapshot().active, added[0].id);

  ASSERT_TRUE((*env)->remove_account(added[0].id, 5555));
  // The folder turns up under "removed" with the passed time, here 5555, at the end of its name.
  EXPECT_TRUE(fs::is_directory(data / "removed" / (added[0].id + "-5555")));
  EXPECT_EQ((*env)->snapshot().active, added[1].id);
  auto again = (*env)->add_account("legacy-0.8", 7);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->color, "#0E7C61");  // by the number of entries now present
  // A folder already gone is no error; a malformed id never reaches the disk.
  fs::remove_all(data / "accounts" / added[1].id);
  EXPECT_TRUE((*env)->remove_account(added[1].id, 6666));
  EXPECT_FALSE((*env)->remove_account("../accounts", 1));
  EXPECT_FALSE((*env)->account_dir("..").has_value());

  auto updated = (*env)->update([](AppFile& f) { f.apply_patch(json::Object{{"theme", "dark"}}); });
  ASSERT_TRUE(updated);
  auto reloaded = AppFile::load(data);
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->to_text(), (*env)->snapshot().to_text());
  // Nine added, one removed, one added and one more removed: 9 - 1 + 1 - 1 = 8.
  EXPECT_EQ(reloaded->accounts.size(), 8u);
  EXPECT_FALSE(fs::exists(data / "app.json.tmp"));

  // A failed save keeps the change in memory and the old file whole.
  std::string before = slurp(data / "app.json");
  fs::create_directory(data / "app.json.tmp");
  EXPECT_FALSE((*env)->update([](AppFile& f) { f.legacy_done = true; }));
  EXPECT_TRUE((*env)->snapshot().legacy_done);
  EXPECT_EQ(slurp(data / "app.json"), before);
  fs::remove(data / "app.json.tmp");
  ASSERT_TRUE((*env)->update([](AppFile&) {}));
  EXPECT_TRUE(AppFile::load(data)->legacy_done);
}

TEST(AppEnvTest, OpenFailsOnAMalformedFile) {
  testing::TempDir dir;
  // The entry {} has no fields at all, and the message names id, the first one.
  put(dir.file("app.json"), "{\"accounts\": [{}]}");
  auto env = AppEnv::open(dir.path());
  ASSERT_FALSE(env);
  EXPECT_NE(env.error().message.find("missing field `id`"), std::string::npos) << env.error().message;
}

}  // namespace app_file_test
}  // namespace plumwick::app
