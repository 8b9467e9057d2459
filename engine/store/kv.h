// The key-value table `kv`: the account's small text values (identifiers, the
// device's actor id, the user's name, marks one module leaves for another, sync caches).
//
// Reads report failure as absence; writes return their error. A write made
// inside a caller's savepoint is part of it.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/store/sqlite.h"

namespace plumwick::store {

using KvEntry = std::pair<std::string, std::string>;

std::optional<std::string> kv_get(Db& db, std::string_view key);
// Stores `value` under `key`, or deletes the key when `value` is none.
Result<void> kv_set(Db& db, std::string_view key, const std::optional<std::string>& value);
// Stores every (key, value) of `entries`, in few statements.
Result<void> kv_put_many(Db& db, const std::vector<KvEntry>& entries);
// Deletes every key given.
Result<void> kv_delete(Db& db, std::initializer_list<std::string_view> keys);
// Every entry whose key begins with `prefix` (a range scan over the key
// index, bounded above by the prefix followed by U+FFFF).
std::vector<KvEntry> kv_range(Db& db, std::string_view prefix);

// The entries `prefix` + id of each of `ids` that exist, as (id, value), in
// at most two statements however many ids; unlike the reads above, a failed
// read is an error.
Result<std::vector<KvEntry>> kv_of_ids(Db& db, std::string_view prefix, const std::vector<std::string>& ids);

// The visited pages ("visited:" + page id → the visit time in ms as text),
// most recent first (by the value as a whole number; equal times in key
// order), read from the partial index kv_visited alone so that the first
// few cost no scan of every visit. `each` gets the page id and the value text,
// and returns false to stop.
void each_recent_visit(Db& db, const std::function<bool(std::string_view id, std::string_view at)>& each);

// The local user's name: "user_name" when it holds more than white space.
std::optional<std::string> kv_user_name(Db& db);
// A user's display name for database cells: "user_name" for the account's own
// user id, "name." + id for anyone else; an empty value counts as none.
std::optional<std::string> cell_user_name(Db& db, std::string_view own_user_id, std::string_view user_id);

// The sync side's family: "sync2." + name.
std::optional<std::string> sync_kv_get(Db& db, std::string_view name);
// Stores `value` under "sync2." + name, or deletes the entry when none.
Result<void> sync_kv_put(Db& db, std::string_view name, const std::optional<std::string>& value);
// Entries whose key begins with "sync2." + prefix, keys without "sync2.".
std::vector<KvEntry> sync_kv_prefix(Db& db, std::string_view prefix);

}  // namespace plumwick::store
