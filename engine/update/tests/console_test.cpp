/*
 * Runs the console update modes against a local feed server and compares exit codes and printed
 * text. The ConsoleTest fixture signs a feed with its own key, publishes it, and runs a mode with
 * that key trusted and a temporary data folder. A test that downloads must also serve the package
 * bytes, since publish only signs their size and digest.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/crypto/primitives.h"
#include "engine/update/console.h"
#include "engine/update/tests/feed_server.h"

namespace plumwick::update::console {
namespace console_test {
namespace fs = std::filesystem;
using testing::FeedServer;
using testing::manifest_text;
using testing::Reply;
using testing::TestSigner;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets its own server, signer and folder, so no state passes between tests.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test processes running in parallel out of each other's
    // folders.
    dir = fs::temp_directory_path() / ("pw-console-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Replaces the feed with a signed one offering a single package. The body is only measured and
  // hashed here, which lets a test serve different bytes at the package address.
  void publish(const std::string& version, const std::string& kind, const std::string& body,
               json::Value page = json::Value()) {
    json::Object downloads{{kind, json::Object{{"sha256", crypto::sha256_hex(crypto::as_bytes(body))},
                                               {"size", body.size()}}}};
    auto env = signer.envelope(manifest_text(version, downloads, page),
                               json::Object{{kind, server.url("/pkg/Plumwick.bin")}});
    server.set("/feed.json", Reply{200, json::to_text(json::Value(env))});
  }

  struct Run {
    int code;
    std::string out;
  };
  // Performs one complete run and captures its output. The signer is read at this moment, so
  // changing it after publish changes which key is trusted.
  Run run(Mode mode, std::optional<std::string> kind, std::optional<std::string> appimage = std::nullopt) {
    std::ostringstream out;
    console::Setup s;
    s.updater.data_dir = dir;
    s.updater.install_kind = std::move(kind);
    s.updater.trusted_keys = {signer.feed_key()};
    s.updater.feed_address = server.url("/feed.json");
    // Without this the kind would come from the machine running the tests, and a kind of none
    // could not be tested.
    s.detect_kind = false;
    s.out = &out;
    // A value is set even when the caller gives none, because Setup falls back to the APPIMAGE
    // variable of the test's own environment otherwise.
    s.appimage = appimage ? appimage : std::optional<std::string>("");
    int code = run_update_mode(mode, std::move(s));
    return {code, out.str()};
  }

  // The two lines every run prints first. The version in it is the running one, so a feed with
  // 1.0.12 is up to date and 1.0.13 is newer.
  std::string head(const std::string& kind) {
    return "Plumwick 1.0.12 · " + kind + "\ncanal " + server.url("/feed.json") + "\n";
  }

  fs::path dir;
  FeedServer server;
  TestSigner signer;
};

// These outcomes are decided before any download, so all three modes must print the same and no
// package is served.
TEST_F(ConsoleTest, UpToDateAndPortableInEveryMode) {
  for (Mode m : {Mode::check, Mode::download, Mode::install}) {
    publish("1.0.12", "deb", "x");
    auto r = run(m, "deb");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, head("deb") + "al día\n");

    publish("1.0.13", "deb", "x");
    r = run(m, std::nullopt);
    EXPECT_EQ(r.code, 2);
    // With no page in the manifest the line still ends in a colon and a space.
    EXPECT_EQ(r.out, head("—") + "versión 1.0.13 disponible SIN paquete para este equipo: \n");
    publish("1.0.13", "deb", "x", "https://example.org/r");
    EXPECT_EQ(run(m, std::nullopt).out,
              head("—") + "versión 1.0.13 disponible SIN paquete para este equipo: https://example.org/r\n");
  }
}

TEST_F(ConsoleTest, FailuresExitWith3) {
  publish("1.0.13", "deb", "x");
  TestSigner stranger;  // same key id, another key
  // Done after publishing: the feed carries the old key's signature while run now trusts the
  // stranger's. The equal id gets past the key lookup, so the failure comes from the signature
  // itself.
  signer = stranger;
  auto r = run(Mode::check, "deb");
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, head("deb") + "fallo: Failed { error: \"FIRMA NO VÁLIDA\" }\n");

  publish("1.0.13", "deb", "the signed package");
  // Both texts are 18 bytes long, so the size matches and only the SHA-256 can reveal the swap.
  server.set("/pkg/Plumwick.bin", Reply{200, "another package!!!"});
  r = run(Mode::download, "deb");
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, head("deb") + "versión 1.0.13 disponible: paquete «deb»\n"
                                 "fallo al bajar: el paquete no coincide con lo firmado\n");
}

TEST_F(ConsoleTest, DownloadAndInstallByKind) {
  const std::string pkg = "new release bytes";
  publish("1.0.13", "deb", pkg);
  server.set("/pkg/Plumwick.bin", Reply{200, pkg});
  // The saved name is the last part of the package address.
  const std::string path = (dir / "updates" / "Plumwick.bin").string();
  const std::string found = "versión 1.0.13 disponible: paquete «deb»\n";
  const std::string fetched = "bajado y verificado (firma, tamaño y SHA-256): " + path + "\n";

  auto r = run(Mode::check, "deb");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, head("deb") + found);
  r = run(Mode::download, "deb");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, head("deb") + found + fetched);
  EXPECT_EQ(read_file(path), pkg);
  r = run(Mode::install, "deb");
  // The download worked, yet the code is 2 because a deb is left for the user to install.
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, head("deb") + found + fetched + "instálalo con: sudo apt install " + path + "\n");
}

TEST_F(ConsoleTest, AReplacedAppImageIsAPlainProgram) {
  const fs::path package = dir / "package";
  std::ofstream(package) << "new";
  const fs::path image = dir / "P.AppImage";
  // Three starting modes, with setuid and setgid, with setgid only, and private to the owner, must
  // all end as 0755.
  for (mode_t old : {06755, 02711, 0700}) {
    std::ofstream(image) << "old";
    // Set after writing, because a write by an ordinary user can clear the setuid and setgid bits.
    ASSERT_EQ(::chmod(image.c_str(), old), 0);
    ASSERT_TRUE(replace_appimage(package, image)) << old;
    struct stat st{};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << old;  // no setuid or setgid bit carried over
    EXPECT_EQ(read_file(image), "new");
  }
}

TEST_F(ConsoleTest, AnAppImageReplacesItself) {
  // The literal is split because E is a hexadecimal digit and would otherwise join the \x7f
  // escape.
  const std::string pkg = "\x7f" "ELF new AppImage";
  publish("1.0.13", "appimage", pkg);
  server.set("/pkg/Plumwick.bin", Reply{200, pkg});
  const fs::path image = dir / "bin" / "Plumwick-x86_64.AppImage";
  fs::create_directories(image.parent_path());
  std::ofstream(image) << "old";
  fs::permissions(image, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);

  auto r = run(Mode::install, "appimage", image.string());
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(r.out.ends_with("instalada en " + image.string() + "\n")) << r.out;
  EXPECT_EQ(read_file(image), pkg);
  EXPECT_EQ(fs::status(image).permissions() & fs::perms::all, fs::perms(0755));
  // The copy is made beside the image under this name and then renamed over it, so none may
  // remain.
  EXPECT_FALSE(fs::exists(dir / "bin" / "Plumwick-x86_64.new"));

  r = run(Mode::install, "appimage", "");
  EXPECT_EQ(r.code, 3);
  EXPECT_TRUE(r.out.ends_with("no es un AppImage en marcha\n")) << r.out;

  // The folder does not exist, so the copy cannot be placed beside the image and the replacement
  // fails.
  r = run(Mode::install, "appimage", (dir / "missing" / "P.AppImage").string());
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.out.find("no se pudo sustituir el AppImage: "), std::string::npos) << r.out;
}

// Calls install_downloaded directly; the path need not exist, since these kinds only have it
// printed.
TEST(ConsoleInstall, KindsWithoutInAppInstall) {
  const struct {
    const char* kind;
    const char* line;
  } cases[] = {{"rpm", "instálalo con: sudo dnf install /u/p\n"},
               {"flatpak", "paquete «flatpak»: instálalo a mano desde /u/p\n"},
               {"nsis", "paquete «nsis»: instálalo a mano desde /u/p\n"}};
  for (const auto& c : cases) {
    std::ostringstream out;
    EXPECT_EQ(install_downloaded(c.kind, "/u/p", out, std::nullopt), 2) << c.kind;
    EXPECT_EQ(out.str(), c.line);
  }
}

}  // namespace console_test
}  // namespace plumwick::update::console
