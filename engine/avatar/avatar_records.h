// The avatar records of an account's key-value table: "avatar.mine" (the own
// photo: its hash or none, when it last changed, whether that change still
// has to be published) and one "avatar.ref:<space>:<user>" per member and
// space holding the reference text the member published there. Every caller
// holds the account's repository lock for the call; every change raises the
// "team" notice.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "engine/avatar/avatar_images.h"
#include "engine/avatar/avatar_ref.h"
#include "engine/proto/avatar.h"

namespace plumwick::repo {
class Repo;
}

namespace plumwick::avatar {

using proto::MyAvatar;

inline constexpr std::string_view kMineKey = "avatar.mine";
inline constexpr std::string_view kRefPrefix = "avatar.ref:";
inline constexpr std::size_t kFetchesPerPass = 40;

struct AvatarEntry {
  std::string space;
  std::string user;
  AvatarRef ref;
};

// Data URLs of a photo's files: the small one always, the large one when
// it is on disk.
struct AvatarUrls {
  std::string h;
  std::string small;
  std::optional<std::string> large;
  bool operator==(const AvatarUrls&) const = default;
};

MyAvatar avatar_load_mine(repo::Repo& repo);
// Write failures are ignored; the notice is raised all the same.
void avatar_save_mine(repo::Repo& repo, const MyAvatar& mine);
// Stores the photo's files (the first failure is returned and nothing else
// changes), then records it, or its removal without a photo, as pending.
Result<void> avatar_set_local(repo::Repo& repo, const std::optional<AvatarImages>& photo);
// The own photo as a reference: the hash of "avatar.mine" and its small
// file; none without a photo or without the small file.
std::optional<AvatarRef> avatar_load_own_photo(repo::Repo& repo, const std::optional<AvatarBlob>& blob);
std::optional<AvatarRef> avatar_load_ref(repo::Repo& repo, std::string_view space, std::string_view user);
std::optional<AvatarEntry> avatar_entry_from_kv(std::string_view key, std::string_view value);
std::vector<AvatarEntry> avatar_entries(repo::Repo& repo);
// One member's published reference; `unreadable` when the member has a
// profile this device cannot open yet (its space key is missing), so the
// record it had stays as it was.
struct AvatarMemberRef {
  std::string user;
  std::optional<std::string> text;
  bool unreadable = false;
};

// The references of a space's members after a roster was verified: members
// without a text (or with one that does not parse) lose their record. The
// small photos are stored on the way. Nothing is written, and no notice
// raised, when nothing changed.
void avatar_refs_replace(repo::Repo& repo, std::string_view space, const std::vector<AvatarMemberRef>& members);
std::optional<AvatarUrls> avatar_urls(repo::Repo& repo, std::string_view h);
// User id -> photo: the own one from "avatar.mine", every other user's from
// its references (a photo whose large file is on disk first, then by hash).
std::map<std::string, AvatarUrls> avatar_table(repo::Repo& repo, std::string_view own_user);
// Up to 40 other members' photos to download, each hash once, in key order.
std::vector<std::pair<std::string, AvatarRef>> avatar_fetch_candidates(repo::Repo& repo,
                                                                      const std::vector<AvatarEntry>& entries,
                                                                      std::string_view own_user);

}  // namespace plumwick::avatar
