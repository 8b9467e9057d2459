// The key-value entries of the sync side in an account's workspace, each
// read or write under one hold of the repository lock. Keys are given
// whole, "sync2." included; failed reads count as absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace plumwick::account {
class AccountStore;
}

namespace plumwick::sync::kv {

std::string sync_key(std::string_view family, std::string_view id);
std::optional<std::string> get(account::AccountStore& store, std::string_view key);
// None removes the entry.
Result<void> set(account::AccountStore& store, std::string_view key, const std::optional<std::string>& value);

}  // namespace plumwick::sync::kv
