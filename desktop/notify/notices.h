// Reminders and inbox notices turned into system notifications.
//
// Every 30 seconds one sweep looks at each open account: a page whose
// reminder time has come (at most 7 days back) is announced once per
// reminder time, and new unread inbox notices give one summary notification.
// What was announced lives in each account's key-value table
// ("notif.rem." + page id, "notif.inbox"), so it holds across restarts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/repo/repo.h"

namespace plumwick::desktop::notify {

struct NoticeTexts {
  std::string_view reminder_title;
  std::string_view inbox_body;
};

// The setting "language" unless empty or "system", else LANG, else "en".
std::string notice_language(const std::optional<std::string>& setting, const std::optional<std::string>& lang_env);
NoticeTexts notice_texts(std::string_view code);

struct Notice {
  std::string title;
  std::string body;
  bool operator==(const Notice&) const = default;
};

inline constexpr std::int64_t kReminderWindowMs = 604'800'000;  // 7 days

// The reminders, then the inbox, of one account; the caller holds the
// repository's lock. Appends what is to be shown to `out`.
void collect_account(repo::Repo& repo, const NoticeTexts& texts, std::int64_t now_ms, std::vector<Notice>& out);

// Runs `body` on one account's repository under that repository's lock.
using WithRepo = std::function<void(const std::function<void(repo::Repo&)>& body)>;

// One sweep over the accounts in the given order; the notices to show once
// every lock is released.
std::vector<Notice> sweep(const std::vector<WithRepo>& accounts, const NoticeTexts& texts, std::int64_t now_ms);

}  // namespace plumwick::desktop::notify
