// Identity keys of other users pinned on first use: "sync2.tofu." + user
// holds the key first seen (or accepted later), "sync2.tofu!" + user the
// last different key seen (a pending identity change, never trusted by
// itself), "sync2.tofu~" + user the earlier pins joined by ",". The own
// user is never pinned: its identity is the account's own signing key.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace plumwick::sync::tofu
