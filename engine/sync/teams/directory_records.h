// The account's directory records kept in its key-value table, all under
// "sync2.": the stored inbox notices ("inbox.items"), the own user-name
// state ("h2.me"), the join requests of each administered space
// ("h2.req." + space), the user's own requests ("h2.myreq", at most 50),
// the verified user names of others ("h2.uname." + user) and the short
// codes of invitations ("h2.code." + invitation). The directory code of the
// sync side fills them; the desktop reads them and marks notices read.
//
// Readers never fail: an absent value, or one that does not read whole as
// its record (nothing but white space after it), reads as nothing. Writers
// replace the whole value; an empty list deletes the key.
//
// Every call runs under the repository's lock, which the caller holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crdt/json/json.h"
#include "engine/proto/invite_fetch.h"
#include "engine/proto/join_requests.h"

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
  // The sender's identity was trusted when the notice came (stored as
  // "verified"; a notice stored without it counts as unverified).
  bool verified = false;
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
// Replaces the stored list with the first 300 notices of `notices`; a
// failed write is the caller's to report, for the notices would be lost.
Result<void> inbox_items_put(repo::Repo& repo, const std::vector<Notice>& notices);
// The stored own record; none when absent or unreadable.
std::optional<Mine> me_state(repo::Repo& repo);
Result<void> me_put(repo::Repo& repo, const Mine& mine);

inline constexpr std::size_t kStoredOwnRequests = 50;

std::vector<proto::Req> join_requests_get(repo::Repo& repo, std::string_view space);
Result<void> requests_put(repo::Repo& repo, std::string_view space, const std::vector<proto::Req>& list);
std::vector<proto::MyReq> my_requests_get(repo::Repo& repo);
// Keeps the first 50.
Result<void> my_request_put(repo::Repo& repo, const std::vector<proto::MyReq>& list);
// None when absent or when the stored text is not an acceptable user name.
std::optional<std::string> uname_get(repo::Repo& repo, std::string_view user);
// Stores or deletes (none) the verified user name of `user`; nothing is
// written when the stored value is the same.
Result<void> uname_set(repo::Repo& repo, std::string_view user, const std::optional<std::string>& name);
// None deletes the code of that invitation.
Result<void> code_put(repo::Repo& repo, std::string_view invite, const std::optional<proto::Code>& code);

// The stored forms (a JSON array of notice objects; one object).
std::optional<std::vector<Notice>> read_notices(std::string_view text);
std::string write_notices(const std::vector<Notice>& notices);
std::optional<Mine> read_mine(std::string_view text);

}  // namespace plumwick::directory
