// A bounded soak of three application processes against a server that
// misbehaves now and then: the two devices of one account, and a second
// account invited into the first one's team space as an editor. All three
// type, make pages and add attachments; the devices move pages between the
// personal and the team space, the second account moves team pages under
// one another and back. Meanwhile transient faults of the server (refused,
// hung and dropped connections, answers lost or cut short, 500/502/503/429
// with and without Retry-After, slow answers and answers later than the
// client's time-out, an HTML 503 page, an empty 200, a body that is not
// UTF-8) are switched on for a few seconds on the push, pull, live,
// attachment and move routes and off again, live sockets are dropped, and
// a process or the server (which keeps its state file) is killed with
// SIGKILL and started again. Once the faults are off, all three show the
// same team pages holding every edit saved into them once, both devices
// show the same pages everywhere, each process opens every attachment of
// the pages it shows, nothing waits or was refused (but the second
// account's edits of pages moved out of the team space before they
// landed: reported as refused), and every process quits cleanly.
// Runs only with PLUMWICK_SOAK set (seconds of random work, 180 when not a
// number); prints its seed, which PLUMWICK_SOAK_SEED replays as far as
// timing allows. After a failure the processes' logs and the server's
// state file are copied into the folder PLUMWICK_SOAK_LOGS names, when set.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>

#include "desktop/tests/e2e/other_account.h"
#include "desktop/tests/soak/soak_run.h"

namespace plumwick::desktop {
namespace sync_faults_soak_test {
using namespace plumwick::desktop::testing;
using two_devices::text_of;
using Clock = std::chrono::steady_clock;

// The routes faults are switched on for.
const char* const kRoutes[] = {
    "POST /v2/spaces/{space}/changes",
    "GET /v2/spaces/{space}/changes",
    "GET /v2/spaces/{space}/docs",
    "GET /v2/events",
    "PUT /v2/spaces/{space}/blobs/{blob}/{chunk}",
    "HEAD /v2/spaces/{space}/blobs/{blob}/{chunk}",
    "GET /v2/spaces/{space}/blobs/{blob}/{chunk}",
    "POST /v2/spaces/{space}/docs/{doc}/move",
    "*",
};

// One attachment as the soak added it.
struct Added {
  std::string page, id, content;
  char by;  // 'a', 'b' or 'c'
};

class SyncFaultsSoak : public other_account::OtherAccount {
 protected:
  void TearDown() override {
    OtherAccount::TearDown();
    // The processes' logs kept for a look at a failure.
    if (HasFailure())
      soak::keep_logs({{"a", dir_a_.path()}, {"b", dir_b_.path()}, {"c", dir_c_.path()}}, state_.file("server.db"));
  }

  // An admin route over one connection kept open, so that connection
  // faults never meet it; a new one after the server restarted.
  void admin_call(std::string_view method, std::string_view target, std::string_view body = {}) {
    if (!admin_conn) admin_conn = std::make_unique<sync_test::TestClient>(admin_client());
    auto r = admin_conn->call(method, target, body, server->admin);
    // A connection opened anew may meet a "refuse" still on.
    for (int again = 0; !r && again < 10; ++again) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      admin_conn = std::make_unique<sync_test::TestClient>(admin_client());
      r = admin_conn->call(method, target, body, server->admin);
    }
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_LT(r->status, 300) << target << " " << body << ": " << r->body;
  }

  // A transient fault as a real server or the network in front of it may
  // show, for a route of kRoutes.
  json::Object random_fault(const std::function<std::size_t(std::size_t)>& pick) {
    json::Object f{{"route", kRoutes[pick(std::size(kRoutes))]}};
    auto set = [&](std::string_view k, json::Value v) { f[k] = std::move(v); };
    switch (pick(14)) {
      case 0: set("kind", "drop"); break;
      case 1: set("kind", "drop_after"); break;
      case 2: set("kind", "truncate"); break;
      case 3:
        set("kind", "status");
        set("status", 500);
        set("body", R"({"code":"internal","message":"boom"})");
        break;
      case 4:
        set("kind", "status");
        set("status", 502);
        set("body", "Bad Gateway");
        set("contentType", "text/plain");
        break;
      case 5:
        set("kind", "status");
        set("status", 503);
        set("body", "{}");
        if (pick(2)) set("retryAfter", std::to_string(1 + pick(3)));
        break;
      case 6:
        set("kind", "status");
        set("status", 429);
        set("body", R"({"code":"rate_limited","message":"slow down"})");
        if (pick(2)) set("retryAfter", std::to_string(1 + pick(3)));
        break;
      case 7:
        set("kind", "delay");
        set("delayMs", static_cast<std::int64_t>(200 + pick(3000)));
        break;
      case 8:
        // Handled, then answered after the client gave up waiting.
        set("kind", "late");
        set("delayMs", 31000);
        set("times", 1);
        break;
      case 9: set("kind", "html503"); break;
      case 10:
      case 11:
        // A 200 in place of the answer: only where an answer has a body to
        // read (a HEAD or a chunk's PUT answered 200 by such a server would
        // say that the chunk is stored).
        set("kind", pick(2) ? "empty200" : "badutf8");
        set("route", kRoutes[pick(4)]);
        break;
      case 12:
        // New connections closed at once, or held with no handshake.
        set("route", "*");
        set("kind", pick(3) ? "refuse" : "hang");
        set("times", static_cast<std::int64_t>(1 + pick(4)));
        break;
      default:
        // Cut off mid-stream: the live sockets end without a goodbye.
        return {};
    }
    if (!f.find("times") && pick(2)) set("times", static_cast<std::int64_t>(1 + pick(5)));
    return f;
  }

  // Pages the second account keeps in the team space with changes the
  // server refused, though the first account moved them out: its edits
  // made before it heard of the move had no right to land, and stay
  // reported as refused rather than dropped.
  std::set<std::string> kept_by_other(const two_devices::Tree& ta) {
    std::set<std::string> out;
    const json::Value now = status(*c);
    if (const json::Array* refused = now["refused"].as_array())
      for (const json::Value& r : *refused) {
        const std::string page = text_of(r["page"]);
        if (!ta.contains(page) || ta.at(page).space != team) out.insert(page);
      }
    return out;
  }
  two_devices::Tree team_of_other(const two_devices::Tree& ta) {
    two_devices::Tree out = pages_in(*c, team);
    for (const std::string& page : kept_by_other(ta)) out.erase(page);
    return out;
  }

  // Every process settled: the devices alike everywhere, the second account
  // alike in the team space, each page holding every piece typed into it
  // while it was in the team space or on the first account, every
  // attachment opening with its bytes on each process showing its page.
  bool settled() {
    for (AppProcess* app : {a.get(), b.get(), c.get()}) app->ok("sync_now");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const two_devices::Tree ta = tree(*a), tb = tree(*b);
    if (ta != tb) return false;
    const two_devices::Tree tc = team_of_other(ta);
    two_devices::Tree team_a;
    for (const auto& [id, shape] : ta)
      if (shape.space == team) team_a.emplace(id, shape);
    if (team_a != tc) return false;
    // Each piece once (they are unique: a digit run between a letter and "q").
    auto once = [](const std::string& text, const std::string& piece) {
      const std::size_t at = text.find(piece);
      return at != std::string::npos && at == text.rfind(piece);
    };
    for (const auto& [page, pieces] : typed) {
      if (!ta.contains(page)) return false;
      for (const std::string& piece : pieces)
        if (!once(ta.at(page).markdown, piece)) return false;
    }
    for (const auto& [page, pieces] : typed_by_other) {
      // What the second account typed into a page after it left the team
      // space had no right to land; the rest must be there.
      if (!ta.contains(page) || ta.at(page).space != team) continue;
      for (const std::string& piece : pieces)
        if (!once(ta.at(page).markdown, piece)) return false;
    }
    const std::set<std::string> kept = kept_by_other(ta);
    for (const Added& att : attachments)
      for (AppProcess* app : {a.get(), b.get(), c.get()}) {
        if (app == c.get() && !tc.contains(att.page)) continue;
        if (refused_with_its_page(att, kept)) continue;
        if (!opens(*app, att)) return false;
      }
    return true;
  }
  // Added by the second account to a page moved out before its record
  // landed: the first account's page never held it.
  bool refused_with_its_page(const Added& att, const std::set<std::string>& kept) {
    return att.by == 'c' && kept.contains(att.page) && !holds_record(*a, att.page, att.id);
  }
  bool opens(AppProcess& app, const Added& att) {
    const Answer fetched = app.call("fetch_attachment", {{"page", att.page}, {"att", att.id}});
    if (!fetched.ok || !fetched.value.string_ptr()) return false;
    std::ifstream in(*fetched.value.string_ptr(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes == att.content;
  }
  std::string differences() {
    std::string out = difference();
    const two_devices::Tree ta = tree(*a), tc = team_of_other(ta);
    for (const auto& [id, p] : tc)
      if (!ta.contains(id) || ta.at(id) != p)
        out += "\nc " + id + " under " + p.parent + ": " + p.title + " | " + p.markdown + "\n(a: " +
               (ta.contains(id) ? "in " + ta.at(id).space + " under " + ta.at(id).parent + " | " + ta.at(id).markdown
                                : std::string("none")) +
               ")";
    for (const auto& [id, p] : ta)
      if (p.space == team && !tc.contains(id)) out += "\nc lacks " + id;
    for (const auto& [page, pieces] : typed_by_other)
      for (const std::string& piece : pieces)
        if (ta.contains(page) && ta.at(page).space == team && ta.at(page).markdown.find(piece) == std::string::npos)
          out += "\na lacks \"" + piece + "\" the other account typed into " + page;
    for (const auto* by : {&typed, &typed_by_other})
      for (const auto& [page, pieces] : *by)
        for (const std::string& piece : pieces)
          if (ta.contains(page) && ta.at(page).markdown.find(piece) != ta.at(page).markdown.rfind(piece))
            out += "\na holds \"" + piece + "\" twice in " + page;
    const std::set<std::string> kept = kept_by_other(ta);
    for (const Added& att : attachments)
      for (AppProcess* app : {a.get(), b.get(), c.get()})
        if ((app != c.get() || tc.contains(att.page)) && !refused_with_its_page(att, kept) && !opens(*app, att))
          out += "\n" + std::string(app == a.get() ? "a" : app == b.get() ? "b" : "c") + " cannot open " + att.id +
                 " (added by " + att.by + ") of " + att.page + " (in " +
                 (ta.contains(att.page) ? ta.at(att.page).space : std::string("no space")) + "): " +
                 app->call("fetch_attachment", {{"page", att.page}, {"att", att.id}}).error_text();
    out += "\nc status " + json::to_text(status(*c));
    return out;
  }

  std::unique_ptr<sync_test::TestClient> admin_conn;
  std::map<std::string, std::vector<std::string>> typed_by_other;  // page: pieces the second account typed
  std::vector<Added> attachments;
};

TEST_F(SyncFaultsSoak, ThreeProcessesKeepEveryEditThroughServerFaults) {
  const std::optional<int> seconds = soak::seconds();
  if (!seconds) GTEST_SKIP() << "set PLUMWICK_SOAK to run the soak";
  const unsigned seed = soak::seed();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  const std::function<std::size_t(std::size_t)> pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };

  ASSERT_NO_FATAL_FAILURE(create_and_pair());
  ASSERT_NO_FATAL_FAILURE(make_team());
  ASSERT_NO_FATAL_FAILURE(invite_other());
  const json::Object in_team{{"t", "space"}, {"id", team}};
  std::vector<std::string> pages;
  for (const char* title : {"Uno", "Dos"}) pages.push_back(new_page(*a, title).first);
  for (const char* title : {"Tres", "Cuatro"}) pages.push_back(new_page_at(*a, title, in_team).first);
  ASSERT_TRUE(eventually([&] { return settled(); }, std::chrono::seconds(60))) << differences();

  int step = 0, kills = 0, server_kills = 0, fault_windows = 0, live_drops = 0;
  std::optional<Clock::time_point> server_back, faults_off;
  std::map<std::string, int> kinds;
  const auto end = Clock::now() + std::chrono::seconds(*seconds);
  while (Clock::now() < end) {
    const auto now = Clock::now();
    if (server_back && now >= *server_back) {
      ASSERT_TRUE(server->restart());
      server_back.reset();
    }
    if (faults_off && now >= *faults_off) {
      ASSERT_NO_FATAL_FAILURE(admin_call("DELETE", "/admin/faults"));
      faults_off.reset();
    }
    // Kills are rarer than faults: a process started again forgets what a
    // fault may have left stuck in it.
    const std::size_t chance = pick(240);
    if (chance < 3) {
      // A process ends at once, whatever it was doing, and starts again.
      ASSERT_NO_FATAL_FAILURE(kill_and_restart(chance == 0 ? a : chance == 1 ? b : c));
      ++kills;
      continue;
    }
    if (chance == 3 && !server_back) {
      server->crash();
      server_back = now + std::chrono::milliseconds(pick(4000));
      faults_off.reset();  // the table goes with the process
      admin_conn.reset();
      ++server_kills;
      continue;
    }
    if (chance < 40 && !server_back && !faults_off) {
      // A few faults for a few seconds.
      for (std::size_t n = 1 + pick(2); n > 0; --n) {
        json::Object f = random_fault(pick);
        if (f.empty()) {
          ASSERT_NO_FATAL_FAILURE(admin_call("DELETE", "/admin/live"));
          ++live_drops;
          continue;
        }
        ++kinds[text_of(*f.find("kind"))];
        ASSERT_NO_FATAL_FAILURE(admin_call("POST", "/admin/faults", json::to_text(json::Value(std::move(f)))));
      }
      faults_off = now + std::chrono::milliseconds(1000 + pick(7000));
      ++fault_windows;
      continue;
    }
    const std::size_t who = pick(3);
    AppProcess& app = who == 0 ? *a : who == 1 ? *b : *c;
    const bool other = who == 2;
    const std::size_t what = pick(20);
    if (what < 11) {
      // Into a page this process shows now (the second account: in the
      // team space only).
      const two_devices::Tree shown = other ? pages_in(app, team) : tree(app);
      const std::string page = pages[pick(pages.size())];
      if (!shown.contains(page)) continue;
      const std::string piece = std::string(other ? "o" : "p") + std::to_string(step) + "q";
      if (app.call("page_open", {{"id", page}}).ok && type(app, page, piece, utf16_length(paragraph(app, page)), true))
        (other ? typed_by_other : typed)[page].push_back(piece);
    } else if (what < 15) {
      const two_devices::Tree shown = other ? pages_in(app, team) : tree(app);
      const std::string page = pages[pick(pages.size())];
      const auto at = shown.find(page);
      if (at == shown.end()) continue;
      json::Object to;
      if (!other) {
        // To the other space, as this device sees it now.
        to = json::Object{{"t", "space"}, {"id", at->second.space == team ? space : team}};
      } else if (!at->second.parent.empty() || shown.size() < 2 || pick(3) == 0) {
        to = in_team;
      } else {
        // Under another team page (one of its own would be refused).
        auto under = std::next(shown.begin(), static_cast<std::ptrdiff_t>(pick(shown.size())));
        if (under->first == page) continue;
        to = json::Object{{"t", "page"}, {"id", under->first}};
      }
      (void)app.call("move_page", {{"id", page}, {"parent", std::move(to)}, {"after", nullptr}});
    } else if (what < 17 && pages.size() < 14) {
      pages.push_back(new_page_at(app, "Página " + std::to_string(step),
                                  other ? in_team : json::Object{{"t", "space"}, {"id", pick(2) ? team : space}})
                          .first);
      if (other) typed_by_other[pages.back()], typed.erase(pages.back());
    } else if (what < 18 && attachments.size() < 6) {
      const two_devices::Tree shown = other ? pages_in(app, team) : tree(app);
      const std::string page = pages[pick(pages.size())];
      if (!shown.contains(page)) continue;
      // Now and then one of two chunks.
      std::string content(pick(5) == 0 ? (9u << 19) : 20'000 + pick(200'000), '\0');
      for (char& ch : content) ch = static_cast<char>(rng());
      const Answer added = app.call(
          "add_attachment", two_devices::attachment_args(page, content, "adjunto" + std::to_string(step) + ".bin"));
      if (added.ok && added.value["id"].string_ptr())
        attachments.push_back({page, text_of(added.value["id"]), std::move(content), "abc"[who]});
    } else {
      app.ok("sync_now");
    }
    ++step;
    std::this_thread::sleep_for(std::chrono::milliseconds(pick(200)));
  }
  if (server_back) {
    ASSERT_TRUE(server->restart());
  } else {
    ASSERT_NO_FATAL_FAILURE(admin_call("DELETE", "/admin/faults"));
  }
  const auto settling = Clock::now();
  // A late answer holds its request past the client's time-out: room for
  // two of them, and the back-off after failed passes.
  ASSERT_TRUE(eventually([&] { return settled(); }, std::chrono::seconds(240))) << differences();
  const auto converge_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - settling).count();
  for (AppProcess* app : {a.get(), b.get()}) {
    const json::Value s = status(*app);
    EXPECT_EQ(s["pending"], json::Value(0)) << json::to_text(s);
    EXPECT_EQ(s["refused"], json::Value(json::Array{})) << json::to_text(s);
  }
  // The second account's refused pages are those the first moved out, and
  // what still waits belongs to them (a refused page's later rows are held
  // back with it).
  const json::Value other_status = status(*c);
  const std::set<std::string> kept = kept_by_other(tree(*a));
  const json::Array* refused = other_status["refused"].as_array();
  ASSERT_TRUE(refused) << json::to_text(other_status);
  EXPECT_EQ(refused->size(), kept.size()) << json::to_text(other_status);
  if (kept.empty()) {
    EXPECT_EQ(other_status["pending"], json::Value(0)) << json::to_text(other_status);
  }
  std::size_t saved = 0;
  for (const auto& [page, pieces] : typed) saved += pieces.size();
  for (const auto& [page, pieces] : typed_by_other) saved += pieces.size();
  std::string faults;
  for (const auto& [kind, n] : kinds) faults += " " + kind + "×" + std::to_string(n);
  std::cout << "seed " << seed << ": " << step << " random steps over " << pages.size() << " pages, "
            << attachments.size() << " attachments; " << fault_windows << " fault windows (" << faults << "; "
            << live_drops << " live drops), " << kills << " process kills, " << server_kills << " server kills; "
            << saved << " saved edits, " << kept.size() << " pages refused to the second account after a move; settled in "
            << converge_ms << " ms\n";
}

}  // namespace sync_faults_soak_test
}  // namespace plumwick::desktop
