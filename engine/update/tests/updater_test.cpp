/*
 * Drives the updater through check, download and install against a loopback server, mostly with
 * the real curl client. A test publishes a signed feed, sets the package reply, calls check() and
 * then download() or download_and_install(), and compares the returned error, the state and the
 * files on disk. The signed manifest fixes size and digest while the server decides which bytes
 * arrive, so a test can make the two disagree. The last tests cover the naming rules, the text
 * forms of the states and the daily loop, without the fixture.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/crypto/primitives.h"
#include "engine/update/tests/feed_server.h"
#include "engine/update/install_kind.h"
#include "engine/update/updater.h"

namespace plumwick::update {
namespace updater_test {
namespace fs = std::filesystem;
using testing::FeedServer;
using testing::manifest_text;
using testing::Reply;
using testing::TestSigner;

std::string sha_hex(const std::string& s) { return crypto::sha256_hex(crypto::as_bytes(s)); }

// toupper is undefined for negative values, hence the cast to unsigned char first.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Gives each test its own folder, server and signing key. The updaters it makes trust only that
// key and report version 1.0.12, so a feed with 1.0.13 counts as newer and one with 1.0.12 as
// current.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart. The folder is removed first because an
    // aborted run with the same id may have left files.
    dir = fs::temp_directory_path() / ("pw-update-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Publishes a feed for `version` with one package (signed size and digest
  // given), its address under `urls`.
  void publish(const std::string& version, const std::string& kind, const std::string& sha, std::uint64_t size,
               json::Value urls, json::Value page = json::Value()) {
    // The package entry goes into the signed manifest and the address stays outside it. Nothing
    // ties the two together here, so a test may sign one kind and give the address of another.
    json::Object downloads{{kind, json::Object{{"sha256", sha}, {"size", size}}}};
    auto env = signer.envelope(manifest_text(version, downloads, page), std::move(urls));
    server.set("/note/stable.json", Reply{200, json::to_text(json::Value(env))});
  }

  // An empty kind stands for a portable copy. The version given here also shows up in the user
  // agent that the server records.
  std::shared_ptr<Updater> make(std::optional<std::string> kind, std::shared_ptr<HttpClient> http = nullptr) {
    UpdaterOptions o;
    o.data_dir = dir;
    o.version = "1.0.12";
    o.install_kind = std::move(kind);
    o.on_change = [this] { changes++; };
    o.http = std::move(http);
    o.trusted_keys = {signer.feed_key()};
    o.feed_address = server.url("/note/stable.json");
    auto u = Updater::create(std::move(o));
    // A plain pointer without ownership: the returned shared_ptr has to outlive its use.
    watched = u.get();
    return u;
  }

  // Records every state the service passes through.
  std::vector<UpdateState> recorded;
  std::vector<std::chrono::steady_clock::time_point> recorded_at;
  std::shared_ptr<Updater> make_recording(std::optional<std::string> kind) {
    UpdaterOptions o;
    o.data_dir = dir;
    o.version = "1.0.12";
    o.install_kind = std::move(kind);
    o.trusted_keys = {signer.feed_key()};
    o.feed_address = server.url("/note/stable.json");
    // Runs inside the updater's notification and calls back into state(). It reads watched, which
    // is set only once create() has returned, so a notification during creation would find it null
    // or pointing at an earlier updater.
    o.on_change = [this] {
      recorded.push_back(watched->state());
      recorded_at.push_back(std::chrono::steady_clock::now());
    };
    auto u = Updater::create(std::move(o));
    watched = u.get();
    return u;
  }

  fs::path dir;
  FeedServer server;
  TestSigner signer;
  std::atomic<int> changes{0};
  Updater* watched = nullptr;
};

TEST_F(UpdaterTest, CheckResults) {
  const std::string pkg = "package bytes";
  auto urls = json::Object{{"appimage", server.url("/p/Plumwick.AppImage")}};

  publish("1.0.12", "appimage", sha_hex(pkg), pkg.size(), urls);
  auto u = make("appimage");
  auto s = u->check("en");
  ASSERT_TRUE(std::holds_alternative<UpToDate>(s)) << diagnostic_text(s);
  EXPECT_GT(std::get<UpToDate>(s).at, 1'600'000'000'000);
  EXPECT_EQ(changes.load(), 2);  // checking, then the result
  EXPECT_EQ(server.requests().back(), "GET /note/stable.json Plumwick/1.0.12");
  // An up-to-date check keeps nothing to download.
  server.set("/p/Plumwick.AppImage", Reply{200, pkg});
  // The message is the same as before the first check: the feed was valid, but its version is not
  // newer, so its package is not kept.
  EXPECT_EQ(u->download().error().message, "primero buscar");

  publish("1.0.13", "appimage", sha_hex(pkg), pkg.size(), urls, "https://example.org/r");
  s = u->check("es");
  // The notes are chosen by the language passed to check(): "es" selects the "es-ES" text.
  EXPECT_EQ(s, UpdateState(Available{"1.0.13", "Notas", "appimage", "https://example.org/r", pkg.size()}));
  EXPECT_EQ(u->state(), s);

  // A portable copy and a copy whose kind has no address see no package.
  for (auto kind : {std::optional<std::string>(), std::optional<std::string>("deb")}) {
    // The new version is still announced, but kind and size stay empty because nothing can be
    // downloaded. "fr" has no notes and gets the English ones.
    auto other = make(kind);
    s = other->check("fr");
    EXPECT_EQ(s, UpdateState(Available{"1.0.13", "English notes", std::nullopt, "https://example.org/r",
                                       std::nullopt}));
  }
}

TEST_F(UpdaterTest, DownloadRefusals) {
  auto u = make("deb");
  EXPECT_EQ(u->download().error().message, "primero buscar");

  // The signed entry and the address are for different kinds, so a deb copy lacks the entry here
  // and lacks the address in the next feed. Each half has its own message.
  publish("1.0.13", "appimage", sha_hex("x"), 1, json::Object{{"deb", server.url("/p.deb")}});
  u->check("en");
  EXPECT_EQ(u->download().error().message, "sin paquete");
  publish("1.0.13", "deb", sha_hex("x"), 1, json::Object{{"appimage", server.url("/p")}});
  u->check("en");
  EXPECT_EQ(u->download().error().message, "sin URL");

  // A failed check keeps the last verified manifest.
  server.set("/note/stable.json", Reply{404, "gone"});
  // The server sends "Whatever" as its reason phrase, so "Not Found" has to come from the client
  // side, derived from the status number.
  EXPECT_EQ(u->check("en"), UpdateState(Failed{"HTTP 404 Not Found"}));
  EXPECT_EQ(u->download().error().message, "sin URL");

  auto portable = make(std::nullopt);
  publish("1.0.13", "deb", sha_hex("x"), 1, json::Object{{"deb", server.url("/p.deb")}});
  portable->check("en");
  EXPECT_EQ(portable->download().error().message, "sin paquete para este equipo");

  // An address that passes the host rule but is no web address reads nothing.
  publish("1.0.13", "deb", sha_hex("x"), 1, json::Object{{"deb", "file://localhost/etc/hostname"}});
  u->check("en");
  EXPECT_FALSE(u->download().has_value());
  EXPECT_FALSE(std::holds_alternative<Ready>(u->state()));

  publish("1.0.13", "deb", sha_hex("x"), 1, json::Object{{"deb", server.url("/p.deb")}});
  server.set("/p.deb", Reply{500, ""});
  u->check("en");
  // A failed download returns to the state before it, here the offered version, so the user can
  // try again without another check.
  const auto before = u->state();
  EXPECT_EQ(u->download().error().message, "HTTP 500 Internal Server Error");
  EXPECT_EQ(u->state(), before);
}

TEST_F(UpdaterTest, PackageMustMatchWhatWasSigned) {
  const std::string pkg(1000, 'p');
  auto u = make("appimage");
  const std::string url_path = "/dl/Setup%20v2.exe";
  // The digest is signed in capitals while the computed one is compared regardless of case, so the
  // download has to succeed.
  publish("1.0.13", "appimage", upper(sha_hex(pkg)), pkg.size(),
          json::Object{{"appimage", server.url(url_path + "?token=1")}});
  u->check("en");
  // The name comes from the last path segment without its query, with "%" turned into "_":
  // "Setup%20v2.exe" becomes "Setup_20v2.exe".
  const fs::path file = dir / "updates" / "Setup_20v2.exe";

  // Routes match the whole request target, so the query belongs to the key.
  server.set(url_path + "?token=1", Reply{200, pkg});
  auto path = u->download();
  ASSERT_TRUE(path.has_value()) << path.error().message;
  EXPECT_EQ(*path, file.string());
  EXPECT_EQ(u->state(), UpdateState(Ready{"1.0.13", file.string()}));
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), pkg);
  struct stat st{};
  ASSERT_EQ(::stat((dir / "updates").c_str(), &st), 0);
  // The folder must be exactly 0700. For the file it is enough that group and others have no
  // permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);

  // 1001 bytes arrive where 1000 were signed, which is refused as soon as the limit is passed,
  // with its own message. The same check serves all the downloads in this test.
  server.set(url_path + "?token=1", Reply{200, pkg + "!"});
  EXPECT_EQ(u->download().error().message, "el paquete es más grande de lo firmado");
  EXPECT_TRUE(fs::exists(file));  // the partial file stays

  // 999 bytes stay under the limit, so the mismatch shows only at the end, and then the file is
  // deleted.
  server.set(url_path + "?token=1", Reply{200, pkg.substr(1)});
  EXPECT_EQ(u->download().error().message, "el paquete no coincide con lo firmado");
  EXPECT_FALSE(fs::exists(file));

  // The length is right and one byte differs, so only the digest can tell.
  std::string other = pkg;
  other[500] = 'q';
  server.set(url_path + "?token=1", Reply{200, other});
  EXPECT_EQ(u->download().error().message, "el paquete no coincide con lo firmado");
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(UpdaterTest, PackagesLandOnlyInAFolderOfThisUser) {
  const std::string pkg = "abc";
  publish("1.0.13", "deb", sha_hex(pkg), pkg.size(), json::Object{{"deb", server.url("/p.deb")}});
  server.set("/p.deb", Reply{200, pkg});

  // A folder others may write is closed before anything is written into it.
  fs::create_directories(dir / "updates");
  fs::permissions(dir / "updates", fs::perms::all);
  auto u = make("deb");
  u->check("en");
  // The folder starts out open to everyone; the download succeeds and leaves it with owner
  // permissions only.
  ASSERT_TRUE(u->download().has_value());
  EXPECT_EQ(fs::status(dir / "updates").permissions() & fs::perms::all, fs::perms::owner_all);

  // A link in place of the folder is refused; so is a link at the file's name.
  fs::remove_all(dir / "updates");
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "updates");
  EXPECT_FALSE(u->download().has_value());
  // Refusal alone is not enough: the linked folder must also stay empty, which shows that nothing
  // was written through the link.
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  fs::remove(dir / "updates");
  fs::create_directories(dir / "updates");
  // The link dangles. Opening it for writing in the ordinary way would create the target, so its
  // absence afterwards shows that the link was not followed.
  fs::create_symlink(dir / "elsewhere" / "target", dir / "updates" / "p.deb");
  EXPECT_FALSE(u->download().has_value());
  EXPECT_FALSE(fs::exists(dir / "elsewhere" / "target"));
}

TEST_F(UpdaterTest, ProgressAtMostEvery300Ms) {
  const std::string pkg(40 * 1024, 'z');
  publish("1.0.13", "deb", sha_hex(pkg), pkg.size(), json::Object{{"deb", server.url("/p.deb")}});
  // 40 chunks with 39 pauses of 30 ms make the transfer last at least 1170 ms, long enough for
  // several progress reports.
  server.set("/p.deb", Reply{200, pkg, 1024, std::chrono::milliseconds(30)});
  auto u = make_recording("deb");
  u->check("en");
  // Drops the states recorded by check(), so that what follows holds only those of the download.
  recorded.clear();
  recorded_at.clear();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(u->download().has_value());

  ASSERT_GE(recorded.size(), 3u);  // ~1.2 s of transfer
  EXPECT_TRUE(std::holds_alternative<Ready>(recorded.back()));
  auto previous = start;
  std::uint64_t done = 0;
  // The last entry is the ready state, so the loop stops one short. The others must be progress
  // reports whose byte count keeps growing.
  for (std::size_t i = 0; i + 1 < recorded.size(); ++i) {
    const auto* d = std::get_if<Downloading>(&recorded[i]);
    ASSERT_TRUE(d) << diagnostic_text(recorded[i]);
    EXPECT_EQ(d->version, "1.0.13");
    EXPECT_EQ(d->total, pkg.size());
    EXPECT_GT(d->done, done);
    done = d->done;
    // The first report is measured from the start of the download, so it too has to wait 300 ms.
    EXPECT_GE(recorded_at[i] - previous, std::chrono::milliseconds(300));
    previous = recorded_at[i];
  }

  // A quick transfer goes straight to ready.
  server.set("/p.deb", Reply{200, pkg});
  recorded.clear();
  ASSERT_TRUE(u->download().has_value());
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Ready>(recorded[0]));
}

// Counts how many gets run at once; package bodies come in slowly.
class SlowClient final : public HttpClient {
 public:
  explicit SlowClient(std::shared_ptr<HttpClient> real) : real_(std::move(real)) {}
  Result<void> get(const HttpGet& req, const ChunkSink& sink) override {
    // Feed requests are told apart by their file name and pass through uncounted and undelayed.
    const bool package = req.url.find("stable.json") == std::string::npos;
    if (package) {
      int now = ++in_flight;
      int seen = max_in_flight.load();
      // Keeps the highest count seen. A failed exchange reloads seen, so the loop ends once this
      // thread has stored its value or another has stored one at least as high.
      while (now > seen && !max_in_flight.compare_exchange_weak(seen, now)) {
      }
      // Holds the slot for 50 ms, so that downloads that were not serialised would overlap and
      // push the maximum above 1.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    auto r = real_->get(req, sink);
    if (package) --in_flight;
    return r;
  }
  std::atomic<int> in_flight{0}, max_in_flight{0};

 private:
  std::shared_ptr<HttpClient> real_;
};

TEST_F(UpdaterTest, DownloadsAreSerialised) {
  const std::string pkg(4096, 'k');
  publish("1.0.13", "deb", sha_hex(pkg), pkg.size(), json::Object{{"deb", server.url("/p.deb")}});
  server.set("/p.deb", Reply{200, pkg});
  auto client = std::make_shared<SlowClient>(curl_http_client());
  auto u = make("deb", client);
  u->check("en");
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      if (u->download()) ++ok;
    });
  for (auto& t : threads) t.join();
  // All four calls succeed after a single check: waiting callers get the package too, not an
  // error.
  EXPECT_EQ(ok.load(), 4);
  EXPECT_EQ(client->max_in_flight.load(), 1);

  // The installer step runs with the verified file in place.
  u->check("en");
  auto r = u->download_and_install([&](const std::string& path) -> Result<void> {
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), pkg);
    return {};
  });
  EXPECT_TRUE(r.has_value());
}

TEST_F(UpdaterTest, InstallsOnlyANewerVersionThatACheckOffered) {
  const std::string pkg = "package bytes";
  const auto urls = json::Object{{"deb", server.url("/p.deb")}};
  server.set("/p.deb", Reply{200, pkg});
  auto u = make("deb");
  int installs = 0;
  auto install = [&](const std::string&) -> Result<void> {
    ++installs;
    return {};
  };
  const std::string nothing = "no hay ninguna versión nueva disponible";
  EXPECT_EQ(u->download_and_install(install).error().message, nothing);  // no check yet

  // A validly signed feed of this version or an older one (a replay, a
  // rollback) offers nothing, also after a newer one was offered.
  for (const char* version : {"1.0.11", "1.0.12", "1.0.13", "1.0.10"}) {
    publish(version, "deb", sha_hex(pkg), pkg.size(), urls);
    const bool newer = std::string(version) == "1.0.13";
    EXPECT_EQ(std::holds_alternative<Available>(u->check("en")), newer) << version;
    if (newer) continue;
    EXPECT_EQ(u->download_and_install(install).error().message, nothing) << version;
    EXPECT_FALSE(u->download()) << version;
  }
  // The loop skips the install for 1.0.13, so the count must still be zero.
  EXPECT_EQ(installs, 0);

  // What a check offers installs once; the next install needs a new check.
  publish("1.0.13", "deb", sha_hex(pkg), pkg.size(), urls);
  u->check("en");
  EXPECT_TRUE(u->download_and_install(install));
  EXPECT_EQ(installs, 1);
  EXPECT_TRUE(std::holds_alternative<Ready>(u->state()));
  EXPECT_EQ(u->download_and_install(install).error().message, nothing);

  // A failed download offers the version again.
  u->check("en");
  // The offer is made first and the package broken afterwards, so the failure falls in the
  // download and the install callback does not run.
  server.set("/p.deb", Reply{500, ""});
  EXPECT_FALSE(u->download_and_install(install));
  EXPECT_TRUE(std::holds_alternative<Available>(u->state()));
  server.set("/p.deb", Reply{200, pkg});
  // No check comes in between: the offer survived the failed download and is used up only now.
  EXPECT_TRUE(u->download_and_install(install));
  EXPECT_EQ(installs, 2);
}

TEST_F(UpdaterTest, RedirectsKeepTheirScheme) {
  // Where a redirect to https would connect: a listener that only counts.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed address leaves the port at 0, so the system assigns one, which getsockname then
  // reads back.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string other = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/p";

  server.set("/same", Reply{302, "", 0, {}, server.url("/there")});
  server.set("/there", Reply{200, "arrived"});
  // The first hop is plain http and the target https, while "/same" stays on http and has to be
  // followed.
  server.set("/other", Reply{302, "", 0, {}, other});
  auto http = curl_http_client();
  std::string body;
  auto sink = [&](std::span<const std::uint8_t> chunk) -> Result<void> {
    body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return {};
  };
  ASSERT_TRUE(http->get(HttpGet{server.url("/same"), "", std::chrono::seconds(5)}, sink));
  EXPECT_EQ(body, "arrived");
  EXPECT_FALSE(http->get(HttpGet{server.url("/other"), "", std::chrono::seconds(5)}, sink));
  // The listener is non-blocking, so accept returns -1 at once when nobody has connected. A
  // followed redirect would have left a connection waiting in the queue.
  const int connected = ::accept(listener, nullptr, nullptr);
  EXPECT_LT(connected, 0) << "the redirect to another scheme was followed";
  if (connected >= 0) ::close(connected);
  ::close(listener);
}

TEST_F(UpdaterTest, MsixCopyIsAlwaysUpToDate) {
  // An msix copy gets its answer without asking the feed: the server sees no request, and the
  // single recorded state is the result itself.
  auto u = make_recording("msix");
  auto s = u->check("en");
  EXPECT_TRUE(std::holds_alternative<UpToDate>(s));
  ASSERT_EQ(recorded.size(), 1u);  // no checking state
  EXPECT_TRUE(server.requests().empty());
}

TEST(UpdateNames, InstallKindRules) {
  // Each case sets several marks to fix which one wins. On Windows msix comes before the
  // uninstaller, and an appimage mark there counts for nothing. Elsewhere appimage beats flatpak,
  // flatpak beats a declared kind, and a declared "rpm" beats the deb mark. An unknown declaration
  // such as "snap" is passed over, so deb is found.
  const struct {
    InstallProbe probe;
    std::optional<std::string> kind;
  } cases[] = {
      {{.msix = true, .windows = true, .uninstaller_beside = true}, "msix"},
      {{.windows = true, .uninstaller_beside = true, .appimage = true}, "nsis"},
      {{.windows = true, .appimage = true}, std::nullopt},
      {{.appimage = true, .flatpak = true, .deb = true}, "appimage"},
      {{.flatpak = true, .declared = "rpm"}, "flatpak"},
      {{.declared = "rpm", .deb = true}, "rpm"},
      {{.declared = "snap", .deb = true}, "deb"},
      {{.rpm = true}, "rpm"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(install_kind_name(c.probe), c.kind);
}

TEST(UpdateNames, DownloadFileName) {
  // The query is cut off before the last slash is looked for, so "/y" in "?x=/y" does not become
  // the name. Bytes outside the allowed set turn into "_" one by one, which makes two of them for
  // the two-byte "é". An empty name or ".." becomes "package".
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/dl/Setup%20v2.exe?x=/y", "Setup_20v2.exe"},
      {"https://h/a/Plumwick-1.0.13_x86.AppImage", "Plumwick-1.0.13_x86.AppImage"},
      {"https://h/a/", "package"},
      {"https://h/a/..?x", "package"},
      {"https://h/a/n\xC3\xA9.deb", "n__.deb"},
  };
  for (auto [url, name] : cases) EXPECT_EQ(download_file_name(url), name) << url;
}

// The JSON form writes absent values as null instead of leaving the key out, so a reader finds the
// same keys each time. The diagnostic form marks them as None or Some(...).
TEST(UpdateState, JsonAndDiagnosticForms) {
  EXPECT_EQ(json::to_text(to_json(Idle{})), R"({"state":"idle"})");
  EXPECT_EQ(json::to_text(to_json(UpToDate{5})), R"({"state":"upToDate","at":5})");
  EXPECT_EQ(json::to_text(to_json(Available{"2", "n", std::nullopt, std::nullopt, std::nullopt})),
            R"({"state":"available","version":"2","notes":"n","kind":null,"page":null,"size":null})");
  EXPECT_EQ(json::to_text(to_json(Downloading{"2", 1, 9})),
            R"({"state":"downloading","version":"2","done":1,"total":9})");
  EXPECT_EQ(json::to_text(to_json(Ready{"2", "/p"})), R"({"state":"ready","version":"2","path":"/p"})");
  EXPECT_EQ(json::to_text(to_json(Failed{"x"})), R"({"state":"failed","error":"x"})");

  EXPECT_EQ(diagnostic_text(Failed{"FIRMA NO VÁLIDA"}), R"(Failed { error: "FIRMA NO VÁLIDA" })");
  // Quote, backslash and newline come out escaped, which keeps the diagnostic on one line; the
  // accented letter above stays as it is.
  EXPECT_EQ(diagnostic_text(Failed{"a\"b\\c\n"}), R"(Failed { error: "a\"b\\c\n" })");
  EXPECT_EQ(diagnostic_text(Available{"2", "", "deb", std::nullopt, 7}),
            R"(Available { version: "2", notes: "", kind: Some("deb"), page: None, size: Some(7) })");
  EXPECT_EQ(diagnostic_text(Checking{}), "Checking");
}

TEST(DailyCheck, WaitsChecksAndHonoursTheSetting) {
  FeedServer server;
  TestSigner signer;
  server.set("/f.json", Reply{200, json::to_text(json::Value(signer.envelope(manifest_text("1.0.13"))))});
  UpdaterOptions o;
  // No version is set here, so the default one has to sort below 1.0.13 for the final state to be
  // an offer.
  o.data_dir = fs::temp_directory_path();
  o.trusted_keys = {signer.feed_key()};
  o.feed_address = server.url("/f.json");
  auto u = Updater::create(std::move(o));

  std::vector<std::int64_t> waits;
  std::vector<bool> setting = {true, false, true};
  std::size_t ticks = 0;
  // After the last entry the index is clamped, so further ticks repeat the last setting.
  DailyCheckHooks hooks{[&] { return setting[std::min(ticks, setting.size() - 1)]; },
                        [] { return std::string("es"); },
                        [&](std::chrono::seconds s) {
                          waits.push_back(s.count());
                          // The first wait is the initial delay and does not count as a day.
                          // Traced: after 60 s tick 0 checks, after a day tick 1 is off, after
                          // another tick 2 checks, and the fourth wait returns false and ends the
                          // loop. That gives four waits and two requests.
                          if (waits.size() > 1) ++ticks;
                          return waits.size() < 4;
                        }};
  daily_check(*u, hooks);
  EXPECT_EQ(waits, (std::vector<std::int64_t>{60, 86'400, 86'400, 86'400}));
  EXPECT_EQ(server.requests().size(), 2u);  // the second day had automatic updates off
  EXPECT_EQ(std::get<Available>(u->state()).notes, "Notas");
}

}  // namespace updater_test
}  // namespace plumwick::update
