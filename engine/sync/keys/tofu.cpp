/*
 * Tracks which identity key of a user is trusted, as text entries in the account's key-value
 * store. observe() fills the pin or the pending entry, accept_change() moves pending to pin and
 * the old pin into the history, and state_of() derives the trust from what is there. Nothing is
 * kept in memory, so each call reads the store again.
 */
#include "engine/sync/keys/tofu.h"

#include <algorithm>

#include "engine/sync/keys/sync_kv.h"

namespace plumwick::sync::tofu {

namespace {
std::string key_of(std::string_view family, std::string_view user) { return kv::sync_key(family, user); }
}  // namespace

std::optional<std::string> pin_get(account::AccountStore& store, std::string_view user) {
  return kv::get(store, key_of("tofu.", user));
}

std::vector<std::string> history_get(account::AccountStore& store, std::string_view user) {
  std::vector<std::string> out;
  auto text = kv::get(store, key_of("tofu~", user));
  if (!text) return out;
  std::string_view rest = *text;
  // "A,B" gives A, then B: at the last part find() returns npos and substr() takes the rest. The
  // split matches the join in accept_change only for keys without a comma.
  while (true) {
    const std::size_t comma = rest.find(',');
    out.emplace_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

std::vector<std::string> known_keys(account::AccountStore& store, std::string_view user) {
  std::vector<std::string> out;
  if (auto pin = pin_get(store, user)) out.push_back(std::move(*pin));
  for (std::string& k : history_get(store, user)) out.push_back(std::move(k));
  return out;
}

Seen observe(account::AccountStore& store, std::string_view user, std::string_view key) {
  auto pin = pin_get(store, user);
  if (!pin) {
    (void)kv::set(store, key_of("tofu.", user), std::string(key));
    return Seen::first;
  }
  const std::string pending_key = key_of("tofu!", user);
  auto pending = kv::get(store, pending_key);
  if (*pin == key) {
    if (pending) (void)kv::set(store, pending_key, std::nullopt);
    return Seen::known;
  }
  // A missing pending key also compares unequal and is written. The same key again costs no write,
  // and a third key replaces the second.
  if (pending != key) (void)kv::set(store, pending_key, std::string(key));
  return Seen::changed;
}

bool observe_user(account::AccountStore& store, std::string_view own_user, std::string_view own_key,
                  std::string_view user, std::string_view key) {
  if (user == own_user) return key == own_key;
  // A first sighting counts as accepted, since it has just become the pin.
  return observe(store, user, key) != Seen::changed;
}

std::optional<std::string> pending_get(account::AccountStore& store, std::string_view user) {
  return kv::get(store, key_of("tofu!", user));
}

std::optional<std::string> accept_change(account::AccountStore& store, std::string_view user) {
  auto pending = pending_get(store, user);
  if (!pending) return std::nullopt;
  if (auto pin = pin_get(store, user)) {
    std::vector<std::string> history = history_get(store, user);
    history.push_back(std::move(*pin));
    // unique() drops only neighbouring repeats: A,B,B becomes A,B, while A,B,C,A stays, keeping
    // the order in which pins were held.
    history.erase(std::unique(history.begin(), history.end()), history.end());
    std::string joined;
    for (std::size_t i = 0; i < history.size(); ++i) joined += (i ? "," : "") + history[i];
    (void)kv::set(store, key_of("tofu~", user), joined);
  }
  (void)kv::set(store, key_of("tofu.", user), *pending);
  (void)kv::set(store, key_of("tofu!", user), std::nullopt);
  (void)kv::set(store, key_of("tofu?", user), std::nullopt);
  return pending;
}

void set_verified(account::AccountStore& store, std::string_view user, bool verified) {
  auto pin = pin_get(store, user);
  if (!pin) return;
  (void)kv::set(store, key_of("tofu?", user), verified ? pin : std::nullopt);
}

proto::TrustState state_of(account::AccountStore& store, std::string_view user) {
  // Asked first, so a mark that still equals the pin can't hide a waiting change.
  if (pending_get(store, user)) return proto::TrustState::changed;
  auto pin = pin_get(store, user);
  // Must return before the comparison below: a missing mark equals a missing pin, and an unseen
  // user would come out as verified.
  if (!pin) return proto::TrustState::trusted;
  return kv::get(store, key_of("tofu?", user)) == pin ? proto::TrustState::verified : proto::TrustState::trusted;
}

}  // namespace plumwick::sync::tofu
