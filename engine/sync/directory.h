// The account's directory records kept in its key-value table: the stored
// inbox notices ("sync2.inbox.items") and the account's own user-name state
// ("sync2.h2.me"). The directory code of the sync side fills them; the
// desktop reads them and marks notices read.
//
// Every call runs under the repository's lock, which the caller holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crdt/json.h"

namespace plumwick::repo {
class Repo;
}

namespace plumwick::directory {

// One notice of the user's inbox, opened.
struct Notice {
  std::int64_t id = 0;  // of the inbox item; unique in the stored list
  std::string from;     // the sender's user id
  std::int64_t at = 0;  // ms since the Unix epoch
  json::Value payload;  // the opened content, kept whole
  bool read = false;
  bool operator==(const Notice&) const = default;
};

// The account's own user-name state.
struct Mine {
  std::optional<std::string> username;
  std::optional<std::int64_t> next_change_at;
  bool supported = true;
};

inline constexpr std::size_t kStoredNotices = 300;

// The stored notices; an absent or unreadable entry gives none.
std::vector<Notice> inbox_items(repo::Repo& repo);
// Replaces the stored list with the first 300 notices of `notices`.
Result<void> inbox_items_put(repo::Repo& repo, const std::vector<Notice>& notices);
// The stored own record; none when absent or unreadable.
std::optional<Mine> me_state(repo::Repo& repo);

// The stored forms (a JSON array of notice objects; one object).
std::optional<std::vector<Notice>> read_notices(std::string_view text);
std::string write_notices(const std::vector<Notice>& notices);
std::optional<Mine> read_mine(std::string_view text);

}  // namespace plumwick::directory
