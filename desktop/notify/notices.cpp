/*
 * Works out which notifications an account is due by comparing its pages and inbox with marks kept
 * in its key-value table, and picks their wording by language. A sweep borrows one repository
 * after another and appends to a single list, reminders before the inbox summary. Each mark is
 * written before its notice is queued, so a later pass finds it and stays silent.
 */
#include "desktop/notify/notices.h"

#include <array>

#include "common/log.h"
#include "crdt/json/json.h"
#include "engine/app/data_dir.h"
#include "engine/sync/teams/directory_records.h"

namespace plumwick::desktop::notify {
namespace {

constexpr std::string_view kNoticeTarget = "plumwick_desktop_lib::notify";

struct Row {
  std::string_view code;
  NoticeTexts texts;
};
constexpr NoticeTexts kEnglish{"Reminder", "You have new notifications in your Inbox"};
constexpr NoticeTexts kChineseTraditional{"提醒", "收件匣中有新通知"};
// The lookup rejects codes that are not two characters long before it searches, so a longer code
// here would never match. English has no row because it is the fallback.
constexpr std::array<Row, 19> kRows{{
    {"es", {"Recordatorio", "Tienes avisos nuevos en la Bandeja"}},
    {"fr", {"Rappel", "Vous avez de nouvelles notifications dans la boîte de réception"}},
    {"de", {"Erinnerung", "Du hast neue Benachrichtigungen im Posteingang"}},
    {"it", {"Promemoria", "Hai nuove notifiche nella posta in arrivo"}},
    {"pt", {"Lembrete", "Tem novas notificações na caixa de entrada"}},
    {"da", {"Påmindelse", "Du har nye notifikationer i indbakken"}},
    {"nb", {"Påminnelse", "Du har nye varsler i innboksen"}},
    {"no", {"Påminnelse", "Du har nye varsler i innboksen"}},
    {"sv", {"Påminnelse", "Du har nya aviseringar i inkorgen"}},
    {"pl", {"Przypomnienie", "Masz nowe powiadomienia w skrzynce"}},
    {"ro", {"Memento", "Ai notificări noi în Inbox"}},
    {"ru", {"Напоминание", "Во входящих есть новые уведомления"}},
    {"tr", {"Hatırlatıcı", "Gelen kutunda yeni bildirimler var"}},
    {"hi", {"रिमाइंडर", "इनबॉक्स में नई सूचनाएँ हैं"}},
    {"ja", {"リマインダー", "受信箱に新しいお知らせがあります"}},
    {"ko", {"미리 알림", "받은 편지함에 새 알림이 있습니다"}},
    {"vi", {"Lời nhắc", "Bạn có thông báo mới trong Hộp thư"}},
    {"id", {"Pengingat", "Ada notifikasi baru di Kotak Masuk"}},
    {"zh", {"提醒", "收件箱中有新通知"}},
}};

void collect_reminders(repo::Repo& repo, const NoticeTexts& texts, std::int64_t now, std::vector<Notice>& out) {
  if (!repo.ensure_page_index()) return;
  for (const store::PageSummary& page : store::reminder_pages(repo.page_index())) {
    if (!page.reminder_at) continue;
    // Both ends count: with now = 1,000,000,000 the oldest time still announced is 395,200,000.
    const std::int64_t t = *page.reminder_at;
    // 0 <= now - t <= window, written so that no subtraction overflows.
    if (t > now || t < now - kReminderWindowMs) continue;
    const std::string key = "notif.rem." + page.id;
    // The mark holds the reminder time rather than a flag, so moving a reminder changes the stamp
    // and the page is announced again.
    const std::string stamp = std::to_string(t);
    if (repo.kv_get(key) == stamp) continue;
    // A failed write is only logged and the notice still goes out, so the same reminder can come
    // back on the next pass.
    log::warn_if_failed(kNoticeTarget, "aviso sin marca", repo.kv_set(key, stamp));
    out.push_back({std::string(texts.reminder_title), page.title.empty() ? "Plumwick" : page.title});
  }
}

void collect_inbox(repo::Repo& repo, const NoticeTexts& texts, std::vector<Notice>& out) {
  const std::vector<directory::Notice> items = directory::inbox_items(repo);
  std::int64_t newest = 0;
  for (const auto& i : items) newest = std::max(newest, i.at);
  std::int64_t last = 0;
  if (auto stored = repo.kv_get("notif.inbox")) last = app::parse_i64(*stored).value_or(0);
  if (last >= newest) return;
  std::size_t fresh = 0;
  for (const auto& i : items) fresh += i.at > last && !i.read;
  log::warn_if_failed(kNoticeTarget, "aviso sin marca", repo.kv_set("notif.inbox", std::to_string(newest)));
  // Without a stored mark last is 0, so the first look at an inbox records its newest time and
  // shows nothing. With last = 45 and unread items at 50 and 60, fresh is 2 and one summary covers
  // both.
  if (fresh > 0 && last > 0) out.push_back({"Plumwick", std::string(texts.inbox_body)});
}

}  // namespace

std::string notice_language(const std::optional<std::string>& setting, const std::optional<std::string>& lang_env) {
  if (setting && !setting->empty() && *setting != "system") return *setting;
  if (lang_env) return *lang_env;
  return "en";
}

NoticeTexts notice_texts(std::string_view code) {
  if (code.starts_with("zh") &&
      (code.find("TW") != std::string_view::npos || code.find("HK") != std::string_view::npos))
    return kChineseTraditional;
  // "fr_FR.UTF-8" is cut to "fr" and "es-MX" to "es"; "C" and "fil" fail the length test and give
  // English.
  const std::string_view primary = code.substr(0, code.find_first_of("_-"));
  if (primary.size() != 2) return kEnglish;
  for (const Row& r : kRows) {
    if (r.code == primary) return r.texts;
  }
  return kEnglish;
}

void collect_account(repo::Repo& repo, const NoticeTexts& texts, std::int64_t now_ms, std::vector<Notice>& out) {
  collect_reminders(repo, texts, now_ms, out);
  collect_inbox(repo, texts, out);
}

std::vector<Notice> sweep(const std::vector<WithRepo>& accounts, const NoticeTexts& texts, std::int64_t now_ms) {
  std::vector<Notice> out;
  for (const WithRepo& with : accounts) {
    with([&](repo::Repo& repo) { collect_account(repo, texts, now_ms, out); });
  }
  return out;
}

}  // namespace plumwick::desktop::notify
