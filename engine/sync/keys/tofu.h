// Identity keys of other users pinned on first use: "sync2.tofu." + user
// holds the key first seen (or accepted later), "sync2.tofu!" + user the
// last different key seen (a pending identity change, never trusted by
// itself), "sync2.tofu?" + user a copy of the pin the local user marked as
// verified, "sync2.tofu~" + user the earlier pins joined by ",". The own
// user is never pinned: its identity is the account's own signing key.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/proto/users.h"

namespace plumwick::account {
class AccountStore;
}

namespace plumwick::sync::tofu {

enum class Seen { first, known, changed };

std::optional<std::string> pin_get(account::AccountStore& store, std::string_view user);
std::vector<std::string> history_get(account::AccountStore& store, std::string_view user);
// The pin, then the earlier pins, oldest first.
std::vector<std::string> known_keys(account::AccountStore& store, std::string_view user);
// No pin: `key` becomes the pin. The pin again: a pending change is
// dropped. Another key: kept as the pending change, the pin untouched.
Seen observe(account::AccountStore& store, std::string_view user, std::string_view key);
// The own user's key is compared with `own_key` (nothing written); another
// user's is observed. False for a key that differs from the one trusted.
bool observe_user(account::AccountStore& store, std::string_view own_user, std::string_view own_key,
                  std::string_view user, std::string_view key);
std::optional<std::string> pending_get(account::AccountStore& store, std::string_view user);
// The pending key becomes the pin (the old pin joins the earlier ones, the
// verified mark goes); none, and nothing changed, when nothing is pending.
std::optional<std::string> accept_change(account::AccountStore& store, std::string_view user);
// Marks the pin verified, or takes the mark away; nothing without a pin.
void set_verified(account::AccountStore& store, std::string_view user, bool verified);
// "changed" while a change is pending, "verified" while the mark equals the
// pin, else "trusted" (also for a user never seen).
proto::TrustState state_of(account::AccountStore& store, std::string_view user);

}  // namespace plumwick::sync::tofu
