/*
 * Runs the local key code on temporary folders with MemoryKeyStore or DisabledKeyStore in place of
 * the system keyring. The tests follow a folder's life: the switch in the environment, the reading
 * of "lk.ref", a first key kept in the keyring, a first key kept in the file when the keyring will
 * not hold it, and the answers for a folder that already has a database. Results are compared
 * through the files, the store's entries and the error codes.
 */
#include "engine/app/local_key.h"

#include <sys/stat.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/testing/temp_dir.h"

namespace plumwick::app {
namespace local_key_test {
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}
void put(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

std::string key_bytes(const crypto::Key32& k) {
  return std::string(reinterpret_cast<const char*>(k.data()), k.size());
}

constexpr const char* kRefId = "0b9f1c2e-3d4a-4b5c-8d6e-7f8091a2b3c4";

TEST(KeyringSwitchTest, OnlyOffSwitchesItOff) {
  // Letter case does not matter, but the whole value must match: "off " and "0" leave the keyring
  // on.
  const std::pair<const char*, bool> cases[] = {{"off", false}, {"OFF", false}, {"oFf", false},
                                                {"off ", true},  {"0", true},    {"", true}};
  for (auto [value, on] : cases) {
    ::setenv("PLUMWICK_KEYRING", value, 1);
    EXPECT_EQ(keyring::enabled(), on) << value;
  }
  ::unsetenv("PLUMWICK_KEYRING");
  EXPECT_TRUE(keyring::enabled());
}

TEST(LocalKeyTest, ReadsTheReferenceIdLeniently) {
  // The first line with a usable id wins, so "colon" beats "second", while an id left blank lets
  // the next line answer. The spaces, the tab and the carriage return around "spaced" are trimmed.
  // One 0xff byte makes the whole file unusable.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"#x\nv=1\nid=abc\nbackend=X\n", "abc"},
      {"id = \t spaced \r\n", "spaced"},
      {"id: colon\nid=second\n", "colon"},
      {"id=\nid=later\n", "later"},
      {"#id=hidden\n!id=also\n", std::nullopt},
      {"v=1\n", std::nullopt},
      {"id=\xff\n", std::nullopt},
  };
  for (const auto& [text, id] : cases) {
    testing::TempDir dir;
    put(dir.file("lk.ref"), text);
    EXPECT_EQ(local_key::read_ref_id(dir.path()), id) << text;
  }
}

TEST(LocalKeyTest, NewFolderWithWorkingKeyringGetsAReference) {
  testing::TempDir dir;
  MemoryKeyStore store;
  auto key = local_key::get_or_create(dir.path(), store);
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_FALSE(fs::exists(dir.file("lk.key")));
  auto id = local_key::read_ref_id(dir.path());
  ASSERT_TRUE(id);
  EXPECT_EQ(slurp(dir.file("lk.ref")), "#Plumwick: the local key (LK) is in the system keyring as \"lk/" + *id +
                                           "\"\nv=1\nid=" + *id + "\nbackend=Memory\n");
  ASSERT_EQ(store.entries.size(), 1u);
  const std::string& secret = store.entries.at("lk/" + *id);
  // Base64 turns each started group of 3 bytes into 4 characters: 32 bytes make 11 groups, so 44.
  EXPECT_EQ(secret.size(), 44u);
  EXPECT_EQ(base64::decode_std(secret), std::vector<uint8_t>(key->bytes().begin(), key->bytes().end()));

  // The same folder answers the same key, with its reference.
  auto again = local_key::lookup(dir.path(), store);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->key, *key);
  EXPECT_EQ((*again)->ref_id, id);
}

TEST(LocalKeyTest, FallsBackToAPrivateKeyFile) {
  struct Case {
    const char* what;
    std::function<std::unique_ptr<KeyStore>()> make;
  };
  // Three ways a keyring fails to hold a key: it has no name, set reports an error, or set
  // succeeds and the read-back finds nothing. All must end in the key file.
  const Case cases[] = {
      {"keyring off", [] { return std::make_unique<DisabledKeyStore>(); }},
      {"set fails",
       [] {
         auto s = std::make_unique<MemoryKeyStore>();
         s->fail_set = "locked";
         return s;
       }},
      {"read-back missing",
       [] {
         auto s = std::make_unique<MemoryKeyStore>();
         s->drop_writes = true;
         return s;
       }},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    put(dir.file("lk.key"), std::string(33, 'x'));  // a wrong length counts as absent
    auto store = c.make();
    auto key = local_key::get_or_create(dir.path(), *store);
    ASSERT_TRUE(key) << c.what << ": " << key.error().message;
    EXPECT_FALSE(fs::exists(dir.file("lk.ref"))) << c.what;
    EXPECT_EQ(slurp(dir.file("lk.key")), key_bytes(*key)) << c.what;
    struct stat st{};
    ASSERT_EQ(::stat(dir.file("lk.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;
    // The cast gives null for DisabledKeyStore, which has no entries to inspect.
    if (auto* mem = dynamic_cast<MemoryKeyStore*>(store.get())) {
      EXPECT_TRUE(mem->entries.empty()) << c.what;
    }
    // The second call finds "lk.key" and must not make another key.
    auto again = local_key::get_or_create(dir.path(), *store);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *key);
  }
}

TEST(LocalKeyTest, LookupFailuresNameTheirCause) {
  // The letters tell the sources apart: 'k' fills the keyring's key and 'f' the file's.
  const std::string good_key(32, 'k');
  const std::string good_secret = base64::encode_std(good_key);
  struct Case {
    const char* what;
    std::optional<std::string> ref;  // lk.ref content
    std::optional<std::string> file;  // lk.key content
    std::optional<std::string> entry;  // keyring secret under lk/kRefId
    std::optional<std::string> get_error;
    std::string expect;  // key bytes, or the error message
    std::string code = "";
  };
  const std::string ref = std::string("id=") + kRefId + "\n";
  // The file stands in when the entry is missing, when get fails or when no id can be read. An
  // entry that is there but malformed is an error all the same: 31 decoded bytes fail on size
  // although a 32-byte file lies beside it.
  const Case cases[] = {
      {"keyring entry, trimmed", ref, {}, "  " + good_secret + "\n", {}, good_key},
      {"entry beats file", ref, std::string(32, 'f'), good_secret, {}, good_key},
      {"short entry even with a file", ref, std::string(32, 'f'), base64::encode_std(std::string(31, 'k')), {},
       "LK de tamaño incorrecto"},
      {"bad base64", ref, {}, "***", {}, "LK ilegible en el llavero"},
      {"entry gone, file", ref, std::string(32, 'f'), {}, {}, std::string(32, 'f')},
      {"entry gone", ref, {}, {}, {}, "la llave local ya no está en el llavero del sistema", local_key::kGone},
      {"no answer", ref, {}, {}, "keyring disabled",
       "la llave local está en el llavero del sistema y no responde (keyring disabled)", local_key::kNoAnswer},
      {"no answer, file", ref, std::string(32, 'f'), {}, "timeout", std::string(32, 'f')},
      {"commented id, file", "#id=x\n", std::string(32, 'f'), {}, {}, std::string(32, 'f')},
      {"commented id", "#id=x\n", {}, {}, {}, "lk.ref ilegible", local_key::kBadRef},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    if (c.ref) put(dir.file("lk.ref"), *c.ref);
    if (c.file) put(dir.file("lk.key"), *c.file);
    put(dir.file("workspace.db"), "data");  // never a new key here
    MemoryKeyStore store;
    if (c.entry) store.entries[std::string("lk/") + kRefId] = *c.entry;
    store.fail_get = c.get_error;
    auto key = local_key::get_or_create(dir.path(), store);
    // With the database present, a success can only be a key that was found, so expect holds its
    // bytes; otherwise it holds the message.
    if (key) {
      EXPECT_EQ(key_bytes(*key), c.expect) << c.what;
    } else {
      EXPECT_EQ(key.error().message, c.expect) << c.what;
      EXPECT_EQ(key.error().code, c.code) << c.what;
    }
  }
  // A database with neither reference nor key file: lookup answers none, and get_or_create must
  // stop with an error before it writes to the keyring or the folder.
  testing::TempDir data_only;
  put(data_only.file("workspace.db"), "data");
  MemoryKeyStore store;
  auto none = local_key::get_or_create(data_only.path(), store);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "la llave local ya no está en el llavero del sistema");
  EXPECT_TRUE(store.entries.empty());
  EXPECT_FALSE(fs::exists(data_only.file("lk.key")));
}

}  // namespace local_key_test
}  // namespace plumwick::app
