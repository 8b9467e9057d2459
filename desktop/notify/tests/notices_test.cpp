/*
 * Checks the choice of language, the reminder and inbox rules, the order of a sweep and the
 * notifier's fall back to the log. The fixture opens a repository in a temporary folder, fills it
 * with pages by SQL and inbox items as JSON, and collects one account's notices at a chosen time.
 * Marks stay in that repository between runs, so the steps inside a test depend on their order.
 */
#include "desktop/notify/notices.h"

#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"
#include "crdt/json/json.h"
#include "desktop/notify/notifier.h"
#include "desktop/testing/log_capture.h"

namespace plumwick::desktop::notify {
namespace notices_test {

constexpr int64_t kNow = 1'700'000'000'000;
constexpr int64_t kDay = 86'400'000;

TEST(Notices, LanguageAndTexts) {
  // The "fil" case shows that a setting without a translation goes to English and does not fall
  // through to LANG, even though LANG names Spanish there.
  struct Case {
    std::optional<std::string> setting, lang;
    std::string_view title, body;
  } cases[] = {
      {"de", "fr_FR.UTF-8", "Erinnerung", "Du hast neue Benachrichtigungen im Posteingang"},
      {"system", "fr_FR.UTF-8", "Rappel", "Vous avez de nouvelles notifications dans la boîte de réception"},
      {std::nullopt, std::nullopt, "Reminder", "You have new notifications in your Inbox"},
      {std::nullopt, "zh_HK.UTF-8", "提醒", "收件匣中有新通知"},
      {std::nullopt, "zh_CN.UTF-8", "提醒", "收件箱中有新通知"},
      {"zh-Hant", std::nullopt, "提醒", "收件箱中有新通知"},
      {"es-MX", std::nullopt, "Recordatorio", "Tienes avisos nuevos en la Bandeja"},
      {"fil", "es_ES", "Reminder", "You have new notifications in your Inbox"},
      {std::nullopt, "C", "Reminder", "You have new notifications in your Inbox"},
  };
  for (const auto& c : cases) {
    NoticeTexts t = notice_texts(notice_language(c.setting, c.lang));
    EXPECT_EQ(t.reminder_title, c.title) << c.setting.value_or("-") << " " << c.lang.value_or("-");
    EXPECT_EQ(t.inbox_body, c.body);
  }
}

class NoticesTest : public ::testing::Test {
 protected:
  // Must stay declared before repo, whose initialiser uses this path; members are destroyed in
  // reverse, so the repository also closes before the folder object goes.
  plumwick::testing::TempDir tmp;
  std::unique_ptr<repo::Repo> repo = repo::Repo::open(tmp.path() / "a", std::nullopt, std::string("Personal")).value();
  NoticeTexts texts = notice_texts("en");

  // Reusing an id replaces the row, which is how a test moves a reminder. The index is loaded
  // again afterwards because the SQL writes to the table directly.
  void page(const std::string& id, const std::string& title, std::optional<int64_t> reminder, bool done = false) {
    ASSERT_TRUE(repo->db().run(
        "INSERT OR REPLACE INTO page(id, space_id, parent_kind, parent_id, parent_stamp, sort_key, title, created_at, "
        "updated_at, reminder_at, reminder_done) VALUES (?1, ?2, 'space', ?2, '', 'a0', ?3, 1, 1, ?4, ?5)",
        id, repo->personal_space(), title, reminder, int64_t{done}));
    ASSERT_TRUE(repo->page_index().load(repo->db()));
  }
  // Stores notices given by their times and read flags as the directory
  // keeps them; text that is no JSON array is stored as it is.
  static std::string notices(std::string items) {
    auto parsed = json::parse(items);
    if (!parsed || !parsed->is_array()) return items;
    json::Array full;
    std::int64_t id = 0;
    // Ids count up from 1 in array order, and a missing "read" is stored as false, so {"at":30}
    // becomes an unread item.
    for (const json::Value& v : *parsed->as_array())
      full.emplace_back(json::Object{{"id", ++id}, {"from", "u"}, {"at", v["at"]}, {"payload", json::Object{}},
                                     {"read", v["read"].as_bool().value_or(false)}});
    return json::to_text(json::Value(std::move(full)));
  }
  void inbox(std::string items) { EXPECT_TRUE(repo->kv_set("sync2.inbox.items", notices(std::move(items)))); }
  std::vector<Notice> run(int64_t now) {
    std::vector<Notice> out;
    collect_account(*repo, texts, now, out);
    return out;
  }
};

TEST_F(NoticesTest, RemindersAnnouncedOncePerTime) {
  page("p1", "Dentista", kNow - 6 * kDay);
  page("p2", "", kNow - 60'000);
  page("p3", "Viejo", kNow - 8 * kDay);
  page("p4", "Futuro", kNow + 60'000);
  page("p5", "Hecho", kNow - 1000, true);
  // Only p1 and p2 qualify: p3 lies 8 days back, outside the 7-day window, p4 is still ahead and
  // p5 is done. The older reminder comes first, and the untitled page shows the program's name.
  EXPECT_EQ(run(kNow), (std::vector<Notice>{{"Reminder", "Dentista"}, {"Reminder", "Plumwick"}}));
  EXPECT_EQ(repo->kv_get("notif.rem.p1"), std::to_string(kNow - 6 * kDay));
  EXPECT_TRUE(run(kNow + 1000).empty());
  // The future one comes at its time; a moved reminder is announced again.
  EXPECT_EQ(run(kNow + 60'000), (std::vector<Notice>{{"Reminder", "Futuro"}}));
  page("p1", "Dentista", kNow + 120'000);
  EXPECT_EQ(run(kNow + 130'000), (std::vector<Notice>{{"Reminder", "Dentista"}}));
  // Subtracting this time from now would overflow, so the case holds the window test to comparing
  // against a lower bound.
  page("p6", "Antiguo", std::numeric_limits<int64_t>::min());
  EXPECT_TRUE(run(kNow + 140'000).empty());
}

TEST_F(NoticesTest, InboxSummary) {
  inbox(R"([{"at":10,"read":false},{"at":30},{"at":20,"read":false}])");
  EXPECT_TRUE(run(kNow).empty());  // the first look only records the newest time
  EXPECT_EQ(repo->kv_get("notif.inbox"), "30");
  inbox(R"([{"at":10},{"at":30},{"at":40,"read":true},{"at":45,"read":true}])");
  EXPECT_TRUE(run(kNow).empty());  // new but read: moves on silently
  EXPECT_EQ(repo->kv_get("notif.inbox"), "45");
  // The mark stands at 45, so 50 and 60 are new while 45 is not; two new items still give a single
  // summary.
  inbox(R"([{"at":50},{"at":60},{"at":45}])");
  EXPECT_EQ(run(kNow), (std::vector<Notice>{{"Plumwick", "You have new notifications in your Inbox"}}));
  EXPECT_TRUE(run(kNow).empty());
  inbox("not json");
  EXPECT_TRUE(run(kNow).empty());
}

TEST_F(NoticesTest, SweepGoesAccountByAccount) {
  plumwick::testing::TempDir tmp2;
  auto other = repo::Repo::open(tmp2.path() / "b", std::nullopt, std::string("Personal")).value();
  ASSERT_TRUE(other->db().run(
      "INSERT INTO page(id, space_id, parent_kind, parent_id, parent_stamp, sort_key, title, created_at, updated_at, "
      "reminder_at) VALUES ('q', ?1, 'space', ?1, '', 'a0', 'B', 1, 1, ?2)",
      other->personal_space(), kNow - 5));
  // The stored mark is needed: without it the item at 2 would only be recorded as the first look,
  // and the last expected notice would not appear.
  ASSERT_TRUE(other->kv_set("notif.inbox", "1"));
  ASSERT_TRUE(other->kv_set("sync2.inbox.items", notices(R"([{"at":2}])")));
  // A2 is inserted first but A1 has the earlier reminder, so the expected order shows sorting by
  // time and not by insertion.
  page("a2", "A2", kNow - 10);
  page("a1", "A1", kNow - 20);
  std::vector<WithRepo> accounts{[&](const auto& body) { body(*repo); }, [&](const auto& body) { body(*other); }};
  EXPECT_EQ(sweep(accounts, notice_texts("es"), kNow),
            (std::vector<Notice>{{"Recordatorio", "A1"},
                                 {"Recordatorio", "A2"},
                                 {"Recordatorio", "B"},
                                 {"Plumwick", "Tienes avisos nuevos en la Bandeja"}}));
}

TEST(Notifier, FallsBackToTheLog) {
  plumwick::testing::LogCapture log;
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // With no bus address the log notifier is chosen, and logging counts as success.
  EXPECT_TRUE(system_notifier()->show("Reminder", "secret page title"));
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  // The address names a socket that cannot be reached, so the call reports failure but still logs
  // the title, giving the second line counted below.
  EXPECT_FALSE(system_notifier()->show("Reminder", "secret page title"));
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[0], "INFO plumwick_desktop_lib::notify: aviso sin servicio de notificaciones: Reminder");
  EXPECT_FALSE(log.contains("secret"));
}

}  // namespace notices_test
}  // namespace plumwick::desktop::notify
