// Helpers of the account, sync and team commands: the name a new device
// gets, marking inbox notices read, and the view of a person.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "crdt/json/json.h"

namespace plumwick::desktop {

class AppState;
class AccountWorkspace;

inline constexpr std::string_view kDefaultDeviceName = "Plumwick desktop";

// `name` as given when it holds more than white space; else the machine's
// host name; else "Plumwick desktop".
std::string device_name_or_default(const std::optional<std::string>& name);
// The machine's host name (invalid UTF-8 replaced by U+FFFD); none when it
// cannot be read or is empty.
std::optional<std::string> host_name();

// The stored notices, in stored order: {"id", "from" (the sender's person
// view), "at", "read", "payload", "verified"}; fails when the account is
// closed.
Result<json::Value> inbox_list(AccountWorkspace& ws);

// Marks the notices with the given ids read (an empty list: every notice),
// or removes them (an empty list: none), stores the list again and records
// a team-data change; fails when the list cannot be read or stored.
Result<void> inbox_read_body(AccountWorkspace& ws, const std::vector<std::int64_t>& ids, bool remove);

// The person view of a user: the sync side's when the account is signed in
// (null when it cannot be written), else {"userId", "name", "me", "trust"}
// from this account's own data.
json::Value display_name_of(AccountWorkspace& ws, std::string_view user_id);

}  // namespace plumwick::desktop
