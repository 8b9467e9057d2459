// System notifications (a title and a body, no action on click).
//
// `Notifier` is the narrow platform interface; `RecordingNotifier` stands in
// for it in tests. On Linux `system_notifier` speaks the freedesktop
// notification service on the session bus when the session has one, and
// otherwise writes each notification's title to the log.
//
// Threads: `show` may be called from any thread (the notices thread and the
// commands) at the same time; each notifier serialises its own state (the
// session bus connection, the recorded list) behind a lock of its own.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace plumwick::desktop::notify {

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual Result<void> show(std::string_view title, std::string_view body) = 0;
};

class RecordingNotifier final : public Notifier {
 public:
  Result<void> show(std::string_view title, std::string_view body) override;
  std::vector<std::pair<std::string, std::string>> shown() const;
  bool fail = false;  // show refuses (nothing is recorded)

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> shown_;
};

// The freedesktop service ("org.freedesktop.Notifications") when
// DBUS_SESSION_BUS_ADDRESS names a bus; the log otherwise. The bus is reached
// on the first notification, never while the notifier is made.
std::unique_ptr<Notifier> system_notifier();

}  // namespace plumwick::desktop::notify
