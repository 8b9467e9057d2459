// Two application processes of one account on two data folders, against
// the sync test server, driven over their loopback shells as the interface
// drives them: the account is made on the first and the second is paired
// to it; helpers make pages, type into them and wait until both devices
// show the same pages, in every space, holding everything typed.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <span>

#include "common/base64.h"
#include "common/testing/temp_dir.h"
#include "desktop/testing/app_process.h"
#include "engine/sync/testing/fixture.h"

namespace plumwick::desktop::two_devices {
using namespace plumwick::desktop::testing;

// One page as both devices must end up showing it.
struct PageShape {
  std::string space, parent, title, markdown;
  bool operator==(const PageShape&) const = default;
};
using Tree = std::map<std::string, PageShape>;

inline std::string text_of(const json::Value& v) { return v.string_ptr() ? *v.string_ptr() : std::string(); }
// The arguments of "add_attachment" for `content` added to `page` as a
// file of that name.
inline json::Object attachment_args(const std::string& page, const std::string& content, const std::string& name) {
  return {{"page", page},
          {"data", base64::encode_std(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()))},
          {"name", name},
          {"mime", "application/octet-stream"}};
}
// The bytes of the attachment as `app` opens it; empty when it cannot.
inline std::string opened(AppProcess& app, const std::string& page, const std::string& att) {
  const Answer fetched = app.call("fetch_attachment", {{"page", page}, {"att", att}});
  if (!fetched.ok || !fetched.value.string_ptr()) return {};
  std::ifstream in(*fetched.value.string_ptr(), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
inline json::Value first(const json::Value& list) {
  return list.as_array() && !list.as_array()->empty() ? list.as_array()->front() : json::Value();
}

class TwoDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = sync_test::ServerProcess::start({"--state", state_.file("server.db").string()});
    ASSERT_TRUE(s) << s.error().message;
    server = std::move(*s);
    std::string why;
    a = AppProcess::start(dir_a_.path(), {}, &why);
    ASSERT_TRUE(a) << why;
    b = AppProcess::start(dir_b_.path(), {}, &why);
    ASSERT_TRUE(b) << why;
  }
  void TearDown() override {
    // Both quit cleanly whatever the test saw (a crash shows here).
    if (a) {
      EXPECT_EQ(a->quit(), 0);
    }
    if (b) {
      EXPECT_EQ(b->quit(), 0);
    }
  }

  // The account made from the server's bootstrap code on the first device,
  // and the second paired to it with the first's pairing code.
  void create_and_pair() {
    json::Value made = a->ok("create_account", {{"text", server->bootstrap}, {"name", "Desk"}});
    ASSERT_EQ(text_of(made["phrase"]).size(), 39u) << json::to_text(made);
    json::Value payload = a->ok("pairing_payload");
    ASSERT_TRUE(payload["text"].string_ptr()) << json::to_text(payload);
    ASSERT_TRUE(b->ok("pair", {{"text", payload["text"]}, {"name", "Laptop"}}).is_null());
    space = text_of(first(a->ok("spaces"))["id"]);
    ASSERT_FALSE(space.empty());
  }

  // A team space of the account that both devices know.
  void make_team() {
    team = text_of(a->ok("team_op", {{"op", json::Object{{"op", "createSpace"}, {"name", "Equipo"}, {"icon", "🌿"}}}}));
    ASSERT_EQ(team.size(), 36u);
    ASSERT_TRUE(eventually([&] {
      b->ok("sync_now");
      const json::Value list = b->ok("spaces");
      for (const json::Value& s : *list.as_array())
        if (text_of(s["id"]) == team) return true;
      return false;
    })) << json::to_text(b->ok("spaces"));
  }

  // Ends `app` at once with SIGKILL, whatever it was doing, and starts it
  // again on its data folder.
  static void kill_and_restart(std::unique_ptr<AppProcess>& app) {
    const std::filesystem::path dir = app->data_dir();
    app->process().signal(SIGKILL);
    (void)app->process().wait();
    app.reset();
    std::string why;
    app = AppProcess::start(dir, {}, &why);
    ASSERT_TRUE(app) << why;
  }

  sync_test::TestClient admin_client() { return sync_test::TestClient(server->port, server->pin); }
  void admin(std::string_view method, std::string_view target, std::string_view body = {}) {
    auto c = admin_client();
    auto r = c.call(method, target, body, server->admin);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_LT(r->status, 300) << target << ": " << r->body;
  }
  // Whether the server has answered a move of `page`.
  bool server_moved(const std::string& page) {
    auto c = admin_client();
    auto r = c.call("GET", "/admin/requests", {}, server->admin);
    return r && r->body.find("/docs/" + page + "/move") != std::string::npos;
  }
  // Whether the server holds one request on a "hold" fault (it waits there
  // until the faults are cleared).
  bool one_held() {
    auto c = admin_client();
    auto r = c.call("GET", "/admin/faults/held", {}, server->admin);
    return r && r->status == 200 && json::parse(r->body).value_or(json::Value())["held"] == json::Value(1);
  }

  // A new page in the personal space with one empty paragraph, saved as
  // typing is (a device killed right after keeps the paragraph that later
  // typing goes into); gives the page and the paragraph.
  std::pair<std::string, std::string> new_page(AppProcess& app, const std::string& title,
                                               const std::string& parent = {}) {
    return new_page_at(app, title, parent.empty() ? json::Object{{"t", "space"}, {"id", space}}
                                                  : json::Object{{"t", "page"}, {"id", parent}});
  }
  // The same under `where` ({"t":"space"|"page","id"}).
  std::pair<std::string, std::string> new_page_at(AppProcess& app, const std::string& title, json::Object where) {
    const std::string page = text_of(app.ok(
        "create_page",
        {{"parent", where}, {"title", title}, {"after", nullptr}, {"icon", nullptr}, {"blocks", nullptr}}));
    app.ok("page_open", {{"id", page}});
    json::Value made = app.ok(
        "page_edit",
        {{"id", page},
         {"ops", json::Array{json::Object{
                     {"op", "new"}, {"spec", json::Object{{"t", "p"}, {"text", ""}}}, {"parent", nullptr},
                     {"after", nullptr}}}}});
    app.ok("page_flush", {{"id", page}});
    const std::string block = text_of(first(app.ok("page_open", {{"id", page}})["roots"]));
    EXPECT_FALSE(block.empty()) << json::to_text(made);
    typed[page];
    blocks[page] = block;
    return {page, block};
  }

  // Types `text` into the page's paragraph at `at` (UTF-16 units), one
  // operation per character in one call as the editor sends a burst of
  // keystrokes; then saves. False when the device refused the text: its page
  // does not show the paragraph (yet), so nothing of it was saved. With
  // `page_may_go` the page may leave the device at any moment (moved, or
  // fetched anew), and an edit or save refused because the page is not
  // there saved nothing either.
  bool type(AppProcess& app, const std::string& page, const std::string& text, std::size_t at,
            bool page_may_go = false) {
    json::Array ops;
    for (std::size_t i = 0; i < text.size();) {
      std::size_t n = 1;
      while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
      ops.push_back(json::Object{{"op", "ins"}, {"r", json::Object{{"b", blocks[page]}}}, {"at", at++},
                                 {"text", text.substr(i, n)}});
      i += n;
    }
    auto gone = [&](const Answer& a) { return page_may_go && !a.ok && a.error_text() == "página " + page; };
    const Answer edited = app.call("page_edit", {{"id", page}, {"ops", std::move(ops)}});
    if (gone(edited)) return false;
    EXPECT_TRUE(edited.ok) << "page_edit: " << edited.error_text();
    const Answer flushed = app.call("page_flush", {{"id", page}});
    if (gone(flushed)) return false;
    EXPECT_TRUE(flushed.ok) << "page_flush: " << flushed.error_text();
    return edited.ok && !edited.value.find("error");
  }
  // At the end of what this device shows of the page; kept among the typed
  // pieces when the device took it.
  void type_at_end(AppProcess& app, const std::string& page, const std::string& text) {
    if (type(app, page, text, utf16_length(paragraph(app, page)))) typed[page].push_back(text);
  }
  // Characters of the Basic Multilingual Plane only, as these tests type.
  static std::size_t utf16_length(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
  }
  std::string paragraph(AppProcess& app, const std::string& page) {
    json::Value v = app.ok("page_open", {{"id", page}});
    std::string out;
    if (const json::Array* runs = v["blocks"][blocks[page]]["text"].as_array())
      for (const json::Value& run : *runs) out += text_of(run["t"]);
    return out;
  }

  // Whether the device's page holds the record of the attachment (its
  // content may still be missing).
  bool holds_record(AppProcess& app, const std::string& page, const std::string& att) {
    const Answer opened = app.call("page_open", {{"id", page}});
    return opened.ok && opened.value["atts"].find(att) != nullptr;
  }

  // Every page of every space, by id, as this device has it.
  Tree tree(AppProcess& app) {
    Tree out;
    std::vector<std::pair<std::string, json::Object>> pending;
    const json::Value spaces = app.ok("spaces");
    if (const json::Array* list = spaces.as_array())
      for (const json::Value& s : *list)
        pending.emplace_back(text_of(s["id"]), json::Object{{"t", "space"}, {"id", s["id"]}});
    while (!pending.empty()) {
      auto [in, parent] = std::move(pending.back());
      pending.pop_back();
      json::Value list = app.ok("children", {{"parent", parent}});
      if (!list.as_array()) continue;
      for (const json::Value& p : *list.as_array()) {
        const std::string id = text_of(p["id"]);
        // A page may leave between the listing and this read (it moved, or is
        // fetched anew); the next look settles it.
        const Answer markdown = app.call("page_markdown", {{"id", id}});
        out[id] = PageShape{in, text_of(p["parentId"]), text_of(p["title"]),
                            markdown.ok ? text_of(markdown.value) : "<not readable now>"};
        if (p["hasChildren"] == json::Value(true))
          pending.emplace_back(in, json::Object{{"t", "page"}, {"id", id}});
      }
    }
    return out;
  }

  json::Value status(AppProcess& app) { return app.ok("sync_status")["status"]; }

  // Asks `apps` for passes until none of them has anything waiting to be
  // sent (or `limit` passed).
  bool nothing_pending(std::initializer_list<AppProcess*> apps,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return eventually([&] {
      for (AppProcess* app : apps) {
        app->ok("sync_now");
        if (status(*app)["pending"] != json::Value(0)) return false;
      }
      return true;
    }, limit);
  }

  // Adds `content` to `page` on `app` as a file of that name, and waits
  // until nothing of `app` waits to be sent; gives the attachment's id.
  std::string add_and_send_attachment(AppProcess& app, const std::string& page, const std::string& content,
                                      const std::string& name) {
    const json::Value added = app.ok("add_attachment", attachment_args(page, content, name));
    const std::string att = text_of(added["id"]);
    EXPECT_FALSE(att.empty()) << json::to_text(added);
    EXPECT_TRUE(eventually([&] {
      app.ok("sync_now");
      return status(app)["pending"] == json::Value(0);
    }, std::chrono::seconds(30))) << json::to_text(status(app));
    return att;
  }

  // Asks both for passes until they show the same pages holding everything
  // typed (or `limit` passes).
  bool converged(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return eventually(
        [&] {
          a->ok("sync_now");
          b->ok("sync_now");
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          const Tree ta = tree(*a), tb = tree(*b);
          if (ta != tb) return false;
          for (const auto& [page, pieces] : typed) {
            if (!ta.contains(page)) return false;
            for (const std::string& piece : pieces)
              if (ta.at(page).markdown.find(piece) == std::string::npos) return false;
          }
          return true;
        },
        limit);
  }
  // What the test failed to see converge, for its message.
  std::string difference() {
    const Tree ta = tree(*a), tb = tree(*b);
    std::string out = "a: " + std::to_string(ta.size()) + " pages, b: " + std::to_string(tb.size()) + "\n";
    for (const auto& [id, p] : ta)
      if (!tb.contains(id) || tb.at(id) != p)
        out += "a " + id + " in " + p.space + " under " + p.parent + ": " + p.title + " | " + p.markdown + "\n";
    for (const auto& [id, p] : tb)
      if (!ta.contains(id) || ta.at(id) != p)
        out += "b " + id + " in " + p.space + " under " + p.parent + ": " + p.title + " | " + p.markdown + "\n";
    for (const auto& [page, pieces] : typed)
      for (const std::string& piece : pieces)
        if (!ta.contains(page) || ta.at(page).markdown.find(piece) == std::string::npos)
          out += "a lacks \"" + piece + "\" of " + page + "\n";
    out += "a status " + json::to_text(status(*a)) + "\nb status " + json::to_text(status(*b));
    return out;
  }

  plumwick::testing::TempDir state_, dir_a_, dir_b_;
  std::unique_ptr<sync_test::ServerProcess> server;
  std::unique_ptr<AppProcess> a, b;
  std::string space;
  std::string team;  // after make_team
  std::map<std::string, std::vector<std::string>> typed;  // page: each piece typed into it
  std::map<std::string, std::string> blocks;             // page: its paragraph
};

}  // namespace plumwick::desktop::two_devices
