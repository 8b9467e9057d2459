// The real executable beside stand-ins of other suite applications: the
// mail application hands a note over, the dock keeps sticky notes, other
// applications search, and callers are checked by their process and user.
// Each test has its own data, link and socket folders.
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"
#include "crdt/json/json.h"
#include "desktop/testing/app_process.h"
#include "link/staging.h"

namespace plumwick::desktop {
namespace suite_link_test {

namespace fs = std::filesystem;
using plumwick::testing::TempDir;
using testing::AppProcess;
using testing::eventually;
using testing::Process;

// Whether something listens on the socket `sock`: its file shows once it is
// bound, and a connection until it listens is refused.
bool listening(const fs::path& sock) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return connected;
}

json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  return v ? std::move(*v) : json::Value("unparsed: " + text);
}

class SuiteLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"data", "link", "run", "bin"}) fs::create_directories(root_.file(d));
    fs::permissions(root_.file("run"), fs::perms::owner_all);
    // The link and the sockets' folders of this test, for the application
    // and the stand-ins alike.
    env_ = {"QUORVEX_LINK_DIR=" + root_.file("link").string(), "XDG_RUNTIME_DIR=" + root_.file("run").string()};
    // The test itself reads and writes the same link folder.
    ::setenv("QUORVEX_LINK_DIR", root_.file("link").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", root_.file("run").c_str(), 1);
    // Each stand-in is a program file of its own, so the link tells them
    // apart by their process.
    for (const char* app : {"mail", "dock", "stranger"}) {
      fs::copy_file(LINK_PEER_EXE, peer(app));
      fs::permissions(peer(app), fs::perms::owner_all);
    }
    for (const char* app : {"mail", "dock"}) ASSERT_EQ(run_peer(app, {"manifest", app}), 0) << app;

    std::string why;
    app_ = AppProcess::start(root_.file("data"), env_, &why);
    ASSERT_TRUE(app_) << why;
    ASSERT_TRUE(eventually([&] { return listening(socket_dir() / "quorvex-note.sock"); }));
    ASSERT_TRUE(fs::exists(root_.file("link") / "apps" / "note.json"));
  }

  void TearDown() override {
    if (app_) {
      EXPECT_EQ(app_->quit(), 0);
    }
    ::unsetenv("QUORVEX_LINK_DIR");
    ::unsetenv("XDG_RUNTIME_DIR");
  }

  fs::path peer(std::string_view app) const { return root_.file("bin") / (std::string(app) + "-peer"); }
  fs::path socket_dir() const { return root_.file("run") / "quorvex"; }

  int run_peer(std::string_view app, const std::vector<std::string>& args) {
    Process p(peer(app), args, env_);
    return p.wait();
  }
  // One request of the stand-in APP to this application, claiming to come
  // from FROM: the reply, or {"error": "CODE: TEXT"} from the peer's client.
  json::Value call(std::string_view app, std::string_view from, std::string_view action, const json::Value& payload) {
    Process p(peer(app), {"call", std::string(from), std::string(action), json::to_text(payload)}, env_);
    auto line = p.line(20'000);
    EXPECT_EQ(p.wait(20'000), 0);
    if (!line) return json::Value("no answer");
    if (line->starts_with("error ")) return json::Object{{"error", line->substr(6)}};
    return parse(*line);
  }
  // The interface's call: the answer under "ok", or the error text.
  json::Value ui(const std::string& name, json::Object args = {}) {
    testing::Answer a = app_->call(name, std::move(args));
    return a.ok ? a.value : json::Value(json::Object{{"failed", a.err}});
  }

  TempDir root_;
  std::vector<std::string> env_;
  std::unique_ptr<AppProcess> app_;
};

const json::Value* find_by(const json::Value& list, std::string_view key, std::string_view value) {
  if (!list.is_array()) return nullptr;
  for (const json::Value& item : *list.as_array()) {
    if (const std::string* s = item[key].string_ptr(); s && *s == value) return &item;
  }
  return nullptr;
}

TEST_F(SuiteLinkTest, MailHandsANoteOverAndItIsAcceptedIntoAChosenParent) {
  const json::Value handed =
      call("mail", "mail", "note.create",
           json::Object{{"title", "  Pedido 4471  "},
                        {"body_md", "Llega el **martes**."},
                        {"source", json::Object{{"kind", "email"}, {"link", "qvmail:msg/4471"}, {"label", "Tienda"}}}});
  ASSERT_EQ(json::to_text(handed["result"]), R"({"shown":true})") << json::to_text(handed);
  const std::string id = *handed["re"].string_ptr();

  const json::Value pending = ui("link_pending");
  const json::Value* note = find_by(pending, "id", id);
  ASSERT_TRUE(note) << json::to_text(pending);
  EXPECT_EQ(json::to_text((*note)["fromApp"]), R"("mail")");
  EXPECT_EQ(json::to_text((*note)["verified"]), "true");
  EXPECT_EQ(json::to_text((*note)["title"]), R"("Pedido 4471")");

  const json::Value spaces = ui("spaces");
  ASSERT_TRUE(spaces.is_array() && !spaces.as_array()->empty()) << json::to_text(spaces);
  const std::string space = *(*spaces.as_array())[0]["id"].string_ptr();
  const json::Value folder =
      ui("create_page", {{"parent", json::Object{{"t", "space"}, {"id", space}}}, {"title", "Pedidos"}});
  ASSERT_TRUE(folder.is_string()) << json::to_text(folder);

  // A parent that does not exist is refused, and the note stays pending.
  const json::Value refused =
      ui("link_accept", {{"id", id}, {"parent", json::Object{{"t", "page"}, {"id", "no-such-page"}}}, {"title", "x"}});
  EXPECT_TRUE(refused.find("failed")) << json::to_text(refused);
  ASSERT_TRUE(find_by(ui("link_pending"), "id", id));

  const json::Value page = ui("link_accept", {{"id", id},
                                              {"parent", json::Object{{"t", "page"}, {"id", *folder.string_ptr()}}},
                                              {"title", "Pedido 4471"}});
  ASSERT_TRUE(page.is_string()) << json::to_text(page);
  EXPECT_FALSE(find_by(ui("link_pending"), "id", id));
  const json::Value children = ui("children", {{"parent", json::Object{{"t", "page"}, {"id", *folder.string_ptr()}}}});
  EXPECT_TRUE(find_by(children, "id", *page.string_ptr())) << json::to_text(children);

  // Another application finds it.
  const json::Value found = call("mail", "mail", "note.search", json::Object{{"q", "pedido"}});
  const json::Value* hit = find_by(found["result"]["notes"], "link", "plumwick:page/" + *page.string_ptr());
  ASSERT_TRUE(hit) << json::to_text(found);
  EXPECT_EQ(json::to_text((*hit)["title"]), R"("Pedido 4471")");

  // A second start of this application hands its "--link" file to the
  // first; whoever wrote the file, the note counts as unverified.
  link::Message message;
  message.id = "handed-over-0001";
  message.from = "mail";
  message.action = "note.create";
  message.payload = json::Object{{"title", "Desde un archivo"}, {"body_md", "texto"}};
  auto file = link::write_link_file(message);
  ASSERT_TRUE(file);
  Process second({"--link", file->string()}, root_.file("data"), env_);
  EXPECT_EQ(second.wait(20'000), 0) << second.stderr_text();
  ASSERT_TRUE(eventually([&] { return find_by(ui("link_pending"), "id", message.id) != nullptr; }));
  const json::Value now_pending = ui("link_pending");
  const json::Value* from_file = find_by(now_pending, "id", message.id);
  ASSERT_TRUE(from_file);
  EXPECT_EQ(json::to_text((*from_file)["verified"]), "false") << json::to_text(*from_file);
  EXPECT_FALSE(fs::exists(*file));
}

TEST_F(SuiteLinkTest, TheDockListsPutsAndDeletesStickyNotes) {
  auto sticky = [&](std::string_view action, json::Object payload) {
    const json::Value reply = call("dock", "dock", action, json::Value(std::move(payload)));
    EXPECT_EQ(json::to_text(reply["ok"]), "true") << action << " " << json::to_text(reply);
    return reply["result"];
  };
  EXPECT_EQ(json::to_text(sticky("note.sticky.list", {})["notes"]), "[]");

  const json::Value made = sticky("note.sticky.put", {{"id", "dock-note-0001"}, {"text", "Comprar pan"}, {"color", "pink"}});
  EXPECT_EQ(json::to_text(made["conflict"]), "false");
  const std::uint64_t rev = made["rev"].as_u64().value_or(0);

  // A write on a revision that is not the note's writes nothing.
  const json::Value stale =
      sticky("note.sticky.put", {{"id", "dock-note-0001"}, {"text", "Otra cosa"}, {"base_rev", rev + 1}});
  EXPECT_EQ(json::to_text(stale["conflict"]), "true");
  EXPECT_EQ(json::to_text(stale["text"]), R"("Comprar pan")");
  const json::Value again = sticky("note.sticky.put", {{"id", "dock-note-0001"}, {"text", "Comprar pan y leche"}, {"base_rev", rev}});
  EXPECT_EQ(json::to_text(again["conflict"]), "false");
  const std::uint64_t rev2 = again["rev"].as_u64().value_or(0);
  EXPECT_NE(rev2, rev);

  const json::Value listed = sticky("note.sticky.list", {});
  const json::Value* note = find_by(listed["notes"], "id", "dock-note-0001");
  ASSERT_TRUE(note) << json::to_text(listed);
  EXPECT_EQ(json::to_text((*note)["text"]), R"("Comprar pan y leche")");

  // The interface sees the note as a page under the sticky root.
  const json::Value info = ui("sticky_info");
  ASSERT_TRUE(info["root"].is_string()) << json::to_text(info);
  ASSERT_EQ(info["colors"].as_object()->size(), 1u) << json::to_text(info);
  const std::string page = info["colors"].as_object()->begin()->key();
  EXPECT_EQ(json::to_text(info["colors"][page]), R"("pink")");
  const json::Value children = ui("children", {{"parent", json::Object{{"t", "page"}, {"id", *info["root"].string_ptr()}}}});
  EXPECT_TRUE(find_by(children, "id", page)) << json::to_text(children);

  // Only the dock writes: the mail application may read but not change.
  EXPECT_EQ(json::to_text(call("mail", "mail", "note.sticky.put", json::Object{{"id", "dock-note-0002"}, {"text", "x"}})["error"]),
            R"({"code":"denied","msg":"denegado: solo Quorvex Dock"})");

  const json::Value kept = sticky("note.sticky.delete", {{"id", "dock-note-0001"}, {"base_rev", rev}});
  EXPECT_EQ(json::to_text(kept["conflict"]), "true");
  EXPECT_TRUE(find_by(sticky("note.sticky.list", {})["notes"], "id", "dock-note-0001"));
  const json::Value gone = sticky("note.sticky.delete", {{"id", "dock-note-0001"}, {"base_rev", rev2}});
  EXPECT_EQ(json::to_text(gone["conflict"]), "false");
  const json::Value after = sticky("note.sticky.list", {});
  EXPECT_FALSE(find_by(after["notes"], "id", "dock-note-0001"));
  EXPECT_EQ(json::to_text(after["trashed"]), R"(["dock-note-0001"])");
  EXPECT_EQ(json::to_text(ui("sticky_info")["colors"]), "{}");
}

TEST_F(SuiteLinkTest, CallersAreCheckedByTheirProcessAndUser) {
  // The dock's program claiming to be the mail application.
  EXPECT_EQ(json::to_text(call("dock", "mail", "note.search", json::Object{{"q", "x"}})["error"]),
            R"({"code":"denied","msg":"denegado: dice venir de mail pero es dock"})");
  // A program of no installed application may search, but not write the
  // dock's notes by claiming to be the dock.
  EXPECT_EQ(json::to_text(call("stranger", "calendar", "note.search", json::Object{{"q", "x"}})["ok"]), "true");
  EXPECT_EQ(json::to_text(call("stranger", "dock", "note.sticky.put", json::Object{{"id", "dock-note-0003"}, {"text", "x"}})["error"]),
            R"({"code":"denied","msg":"denegado: solo Quorvex Dock"})");

  if (::geteuid() != 0) GTEST_SKIP() << "another user's connection needs root to make; see the peer_allowed cases";
  // The folder only keeps other users out; the server refuses them too.
  const fs::path sock = socket_dir() / "quorvex-note.sock";
  for (const fs::path& dir : {root_.path(), root_.file("run"), socket_dir()}) ASSERT_EQ(::chmod(dir.c_str(), 0711), 0);
  ASSERT_EQ(::chmod(sock.c_str(), 0666), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 0: closed without a byte; 1: an answer; 2: no connection; 3: no end.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(2);
    const char line[] = R"({"v":1,"id":"other-user-01","from":"mail","action":"note.pinned","payload":{}})" "\n";
    if (::send(fd, line, sizeof line - 1, MSG_NOSIGNAL) < 0) ::_exit(0);  // already closed
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 15'000) <= 0) ::_exit(3);
    char buf[64];
    ::_exit(::read(fd, buf, sizeof buf) > 0 ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (const fs::path& dir : {root_.path(), root_.file("run"), socket_dir()}) ::chmod(dir.c_str(), 0700);
  ::chmod(sock.c_str(), 0600);
  // The server goes on serving its own user.
  EXPECT_EQ(json::to_text(call("mail", "mail", "note.pinned", json::Object{})["ok"]), "true");
}

TEST_F(SuiteLinkTest, ASlowPeerHoldsOnlyItsOwnCommand) {
  Process mail(peer("mail"), {"serve", "mail", "3000"}, env_);
  ASSERT_EQ(mail.line(20'000).value_or(""), "ready") << mail.stderr_text();

  std::atomic<bool> answered{false};
  json::Value unread;
  std::thread waiting([&] {
    unread = ui("link_unread");
    answered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Other commands are answered while the mail application takes its time.
  for (const char* name : {"link_pending", "spaces", "link_apps"}) {
    const json::Value other = ui(name);
    EXPECT_FALSE(other.find("failed")) << name << json::to_text(other);
    EXPECT_FALSE(answered.load()) << name;
  }
  const json::Value apps = ui("link_apps");
  EXPECT_TRUE(find_by(apps, "app", "mail")) << json::to_text(apps);
  waiting.join();
  EXPECT_EQ(json::to_text(unread), "7");
}

}  // namespace suite_link_test
}  // namespace plumwick::desktop
