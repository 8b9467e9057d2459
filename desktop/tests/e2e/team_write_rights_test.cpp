// Two accounts in application processes against the sync test server: the
// owner of a team space makes the other member a reader while that
// member's last edit is still unsent. The server refuses the edit, which
// stays on the member's device, named in its status, and goes out once the
// member may write again. A server that takes such an edit anyway (its own
// member table says "editor" while the signed roster says "reader") gets
// nothing past the owner's device: the page never shows the edit, and the
// owner's status names the page.
#include <gtest/gtest.h>

#include <thread>

#include "desktop/tests/e2e/team_accounts.h"

namespace plumwick::desktop {
namespace team_write_rights_test {
using namespace plumwick::desktop::testing;
using std::chrono::seconds;

using team_accounts::str;

class TeamWriteRights : public team_accounts::TeamAccounts {
 protected:
  void SetUp() override { start(2); }
  json::Value status(int i) { return app(i).ok("sync_status")["status"]; }
  void admin(std::string_view method, std::string_view target, std::string_view body = {}) {
    sync_test::TestClient c(server->port, server->pin);
    auto r = c.call(method, target, body, server->admin);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_LT(r->status, 300) << target << ": " << r->body;
  }
  // The role the server's own member table gives the second account.
  void server_role(const std::string& space, const std::string& role) {
    json::Object body{{"space", space}, {"user", user_of(1)}, {"role", role}};
    admin("POST", "/admin/members", json::to_text(json::Value(std::move(body))));
  }
  void set_role(const std::string& space, const std::string& role) {
    EXPECT_TRUE(team(0, {{"op", "setRole"}, {"space", space}, {"user", user_of(1)}, {"role", role}}).is_null());
  }
  // The role the second account's device lists for the space.
  bool knows_role(const std::string& space, const std::string& role) {
    json::Value listed = app(1).ok("spaces");
    if (listed.as_array())
      for (const json::Value& s : *listed.as_array())
        if (str(s["id"]) == space) return s["role"] == json::Value(role);
    return false;
  }
  // The page's paragraph as this device shows it ("<none>" before it has the page).
  std::string paragraph(int i, const std::string& page) {
    const Answer opened = app(i).call("page_open", {{"id", page}});
    if (!opened.ok) return "<none>";
    const json::Value& v = opened.value;
    const std::string block = v["roots"].as_array() && !v["roots"].as_array()->empty()
                                  ? str(v["roots"].as_array()->front())
                                  : std::string();
    std::string out;
    if (const json::Array* runs = v["blocks"][block]["text"].as_array())
      for (const json::Value& run : *runs) out += str(run["t"]);
    return out;
  }
  // Types `text` at the end of the page's paragraph and saves.
  void type_at_end(int i, const std::string& page, const std::string& text) {
    json::Value v = app(i).ok("page_open", {{"id", page}});
    const std::string block = str(v["roots"].as_array()->front());
    std::size_t at = 0;
    for (unsigned char c : paragraph(i, page)) at += (c & 0xC0) != 0x80;
    app(i).ok("page_edit", {{"id", page},
                            {"ops", json::Array{json::Object{{"op", "ins"}, {"r", json::Object{{"b", block}}},
                                                             {"at", at}, {"text", text}}}}});
    app(i).ok("page_flush", {{"id", page}});
  }
  void sync_both(int times = 1) {
    for (int k = 0; k < times; ++k) {
      app(0).ok("sync_now");
      app(1).ok("sync_now");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  }
  static bool lists_page(const json::Value& list, std::string_view key, const std::string& page,
                         std::string_view reason_start) {
    if (const json::Array* items = list.as_array())
      for (const json::Value& p : *items)
        if (str(p[std::string(key)]) == page && str(p["reason"]).starts_with(reason_start)) return true;
    return false;
  }
};

TEST_F(TeamWriteRights, AReadersEditIsRefusedByTheServerAndByTheOwnerWhenTheServerTakesIt) {
  const std::string space = str(team(0, {{"op", "createSpace"}, {"name", "Huerto"}}));
  ASSERT_EQ(space.size(), 36u);
  json::Value invite = team(0, {{"op", "createInvite"}, {"space", space}, {"role", "editor"}});
  EXPECT_EQ(team(1, {{"op", "acceptInvite"}, {"text", invite["appText"]}})["spaceId"], json::Value(space));

  const std::string page = str(app(0).ok(
      "create_page", {{"parent", json::Object{{"t", "space"}, {"id", space}}}, {"title", "Plan"}, {"after", nullptr},
                      {"icon", nullptr}, {"blocks", nullptr}}));
  app(0).ok("page_open", {{"id", page}});
  app(0).ok("page_edit", {{"id", page},
                          {"ops", json::Array{json::Object{{"op", "new"}, {"spec", json::Object{{"t", "p"}, {"text", "semillas"}}},
                                                           {"parent", nullptr}, {"after", nullptr}}}}});
  app(0).ok("page_flush", {{"id", page}});
  ASSERT_TRUE(eventually([&] {
    sync_both();
    return paragraph(1, page) == "semillas";
  }, seconds(60))) << log_tail(1);

  // The member types while its pushes fail; meanwhile it becomes a reader.
  const std::string changes = R"({"route":"POST /v2/spaces/{space}/changes","kind":"status","status":503,"body":"{}"})";
  admin("POST", "/admin/faults", changes);
  type_at_end(1, page, " por Cy");
  set_role(space, "reader");
  admin("DELETE", "/admin/faults");

  // The server refuses it: it stays on the member's device and is named.
  ASSERT_TRUE(eventually([&] {
    app(1).ok("sync_now");
    return lists_page(status(1)["refused"], "page", page, "role_forbidden");
  }, seconds(60))) << json::to_text(status(1)) << log_tail(1);
  EXPECT_TRUE(knows_role(space, "reader"));
  EXPECT_EQ(paragraph(1, page), "semillas por Cy");
  sync_both(2);
  EXPECT_EQ(paragraph(0, page), "semillas");

  // Editor again: the refused edit goes out and reaches the owner.
  set_role(space, "editor");
  ASSERT_TRUE(eventually([&] {
    sync_both();
    return paragraph(0, page) == "semillas por Cy";
  }, seconds(60))) << json::to_text(status(1)) << log_tail(1);
  EXPECT_EQ(status(1)["refused"], json::Value(json::Array{}));

  // Once more, but the server takes the reader's edit: its member table
  // still says editor, whatever the roster says.
  admin("POST", "/admin/faults", changes);
  type_at_end(1, page, " WRITTEN-BY-READER");
  set_role(space, "reader");
  server_role(space, "editor");
  admin("DELETE", "/admin/faults");
  ASSERT_TRUE(eventually([&] {
    app(1).ok("sync_now");
    return status(1)["pending"] == json::Value(0);
  }, seconds(60))) << json::to_text(status(1)) << log_tail(1);
  EXPECT_EQ(status(1)["refused"], json::Value(json::Array{}));  // the server took it

  // The owner never shows it, and names the page once its tries are spent.
  ASSERT_TRUE(eventually([&] {
    app(0).ok("sync_now");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return lists_page(status(0)["unsynced"], "doc", page, "");
  }, seconds(90))) << json::to_text(status(0)) << log_tail(0);
  EXPECT_EQ(paragraph(0, page), "semillas por Cy");
  const json::Value owner = status(0);
  for (const json::Value& p : *owner["unsynced"].as_array())
    if (str(p["doc"]) == page) {
      EXPECT_EQ(p["space"], json::Value(space));
      EXPECT_NE(str(p["reason"]).find("may not write"), std::string::npos) << str(p["reason"]);
    }
}

}  // namespace team_write_rights_test
}  // namespace plumwick::desktop
