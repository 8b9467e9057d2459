/*
 * Holds the current status beside the JSON channel that announces it, and parses the stored
 * last-sync text.
 */
#include "engine/sync/base/status.h"

#include <charconv>

namespace plumwick::sync {

// Relies on `value_` being declared before `watch_`, which is built from it.
StatusCell::StatusCell(SyncStatus initial) : value_(std::move(initial)), watch_(proto::to_value(value_)) {}

SyncStatus StatusCell::current() const {
  std::lock_guard lock(mu_);
  return value_;
}

// `change` works on a copy while the mutex is held, so it must not call back into this cell's
// `current` or `update`.
void StatusCell::update(const std::function<void(SyncStatus&)>& change) {
  std::lock_guard lock(mu_);
  SyncStatus next = value_;
  change(next);
  if (next == value_) return;
  value_ = std::move(next);
  // Published under the lock, so receivers never see an older value follow a newer one.
  watch_.publish(proto::to_value(value_));
}

std::optional<std::int64_t> parse_last_sync(const std::string& text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // Read with the sign so that the most negative value still fits.
  std::string signed_text = (negative ? "-" : "") + std::string(digits);
  std::int64_t v = 0;
  // `from_chars` accepts "-" but not "+", so only the minus is put back: "+5" is read as "5".
  // Out-of-range numbers set `ec` and give none.
  const auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), v);
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return v;
}

}  // namespace plumwick::sync
