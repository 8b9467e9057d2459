/*
 * Keeps the avatar records in the account's key-value table in step with the photo files they
 * name. The own photo is one JSON record; other members' photos are reference texts keyed by space
 * and user. Photo files are written before the records that point to them, and the lookups
 * tolerate a missing file by giving no photo. The table and the download list are computed from
 * those records and from what is on disk.
 */
#include "engine/avatar/avatar_records.h"

#include <algorithm>
#include <set>

#include "common/base64.h"
#include "crdt/json/json.h"
#include "engine/avatar/avatar_files.h"
#include "engine/repo/repo.h"
#include "engine/store/kv.h"

namespace plumwick::avatar {

namespace {

std::string webp_data_url(const std::vector<std::uint8_t>& bytes) {
  return "data:image/webp;base64," + base64::encode_std(bytes);
}

std::string mine_text(const MyAvatar& m) {
  json::Object o;
  o.insert("h", m.h ? json::Value(*m.h) : json::Value());
  o.insert("at", json::Value(m.at));
  o.insert("pending", json::Value(m.pending));
  return json::to_text(json::Value(std::move(o)));
}

}  // namespace

MyAvatar avatar_load_mine(repo::Repo& repo) {
  const auto text = repo.kv_get(kMineKey);
  return text ? proto::my_avatar_or_default(*text) : MyAvatar{};
}

void avatar_save_mine(repo::Repo& repo, const MyAvatar& mine) {
  (void)repo.kv_set(kMineKey, mine_text(mine));
  repo.notify_change(repo::RepoChange::team());
}

Result<void> avatar_set_local(repo::Repo& repo, const std::optional<AvatarImages>& photo) {
  // Files go first: if either cannot be stored, the record still names the previous photo.
  if (photo) {
    PW_TRY(avatar_store_file(repo, photo->hash, false, photo->large));
    PW_TRY(avatar_store_file(repo, photo->hash, true, photo->small));
  }
  MyAvatar mine;
  if (photo) mine.h = photo->hash;
  // A clock reading before the epoch is recorded as 0.
  mine.at = std::max<std::int64_t>(repo.now_ms(), 0);
  mine.pending = true;
  avatar_save_mine(repo, mine);
  return {};
}

// The blob is attached as the caller gave it; it is not part of the stored record.
std::optional<AvatarRef> avatar_load_own_photo(repo::Repo& repo, const std::optional<AvatarBlob>& blob) {
  const MyAvatar mine = avatar_load_mine(repo);
  if (!mine.h) return std::nullopt;
  auto small = avatar_read_file(repo, *mine.h, true);
  if (!small) return std::nullopt;
  return AvatarRef{*mine.h, std::move(*small), blob};
}

std::optional<AvatarRef> avatar_load_ref(repo::Repo& repo, std::string_view space, std::string_view user) {
  const auto text = repo.kv_get(std::string(kRefPrefix) + std::string(space) + ":" + std::string(user));
  if (!text) return std::nullopt;
  return avatar_ref_parse(*text);
}

std::optional<AvatarEntry> avatar_entry_from_kv(std::string_view key, std::string_view value) {
  if (!key.starts_with(kRefPrefix)) return std::nullopt;
  const std::string_view rest = key.substr(kRefPrefix.size());
  // The first colon ends the space, so "avatar.ref:s1:a:b" gives space "s1" and user "a:b". A
  // space id must therefore hold no colon, while a user id may.
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto ref = avatar_ref_parse(value);
  if (!ref) return std::nullopt;
  return AvatarEntry{std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1)), std::move(*ref)};
}

std::vector<AvatarEntry> avatar_entries(repo::Repo& repo) {
  std::vector<AvatarEntry> out;
  for (const auto& [key, value] : store::kv_range(repo.db(), kRefPrefix))
    if (auto e = avatar_entry_from_kv(key, value)) out.push_back(std::move(*e));
  return out;
}

// Builds the full set of records the space should have, compares it with the stored set, and
// writes just the differences. Members missing from the list lose their record like those without
// a text.
void avatar_refs_replace(repo::Repo& repo, std::string_view space, const std::vector<AvatarMemberRef>& members) {
  // The closing colon keeps space "s1" from also matching the records of "s10".
  const std::string prefix = std::string(kRefPrefix) + std::string(space) + ":";
  std::map<std::string, std::string> old_refs, new_refs;
  for (auto& [key, value] : store::kv_range(repo.db(), prefix)) old_refs.emplace(std::move(key), std::move(value));
  for (const auto& [user, text, unreadable] : members) {
    if (unreadable) {
      // Carrying the old record into the new set keeps the deletion loop from removing it; a
      // member with no old record gets none.
      if (const auto kept = old_refs.find(prefix + user); kept != old_refs.end()) new_refs.insert(*kept);
      continue;
    }
    if (!text) continue;
    const auto ref = avatar_ref_parse(*text);
    if (!ref) continue;
    (void)avatar_store_file(repo, ref->h, true, ref->s);
    // The text is stored as published, not rebuilt from the parsed reference, so the comparison
    // with the old value is byte for byte. A user listed twice ends with the later text.
    new_refs[prefix + user] = *text;
  }
  if (old_refs == new_refs) return;
  // A key of the old set that the new one lacks is cleared by setting it to nullopt.
  for (const auto& [key, value] : old_refs)
    if (!new_refs.contains(key)) (void)repo.kv_set(key, std::nullopt);
  for (const auto& [key, value] : new_refs) {
    const auto it = old_refs.find(key);
    if (it == old_refs.end() || it->second != value) (void)repo.kv_set(key, value);
  }
  repo.notify_change(repo::RepoChange::team());
}

// The small file decides whether there is a photo at all; a missing or unreadable large one just
// leaves its URL empty.
std::optional<AvatarUrls> avatar_urls(repo::Repo& repo, std::string_view h) {
  const auto small = avatar_read_file(repo, h, true);
  if (!small) return std::nullopt;
  AvatarUrls urls{std::string(h), webp_data_url(*small), std::nullopt};
  if (const auto large = avatar_read_file(repo, h, false)) urls.large = webp_data_url(*large);
  return urls;
}

// A user can have a different photo in each space, so hashes are gathered per user first and one
// is chosen afterwards. References under the own id are skipped: without a usable own photo, that
// user has no entry.
std::map<std::string, AvatarUrls> avatar_table(repo::Repo& repo, std::string_view own_user) {
  std::map<std::string, std::vector<std::string>> hashes;
  for (auto& e : avatar_entries(repo))
    if (e.user != own_user) hashes[e.user].push_back(std::move(e.ref.h));
  std::map<std::string, AvatarUrls> table;
  const MyAvatar mine = avatar_load_mine(repo);
  if (mine.h)
    if (auto urls = avatar_urls(repo, *mine.h)) table.emplace(std::string(own_user), std::move(*urls));
  for (auto& [user, list] : hashes) {
    std::sort(list.begin(), list.end());
    // unique drops only neighbouring duplicates, so it relies on the sort above.
    list.erase(std::unique(list.begin(), list.end()), list.end());
    // The stable partition keeps hash order within each group: for a, b and c with only b's large
    // file present, the order becomes b, a, c.
    std::stable_partition(list.begin(), list.end(), [&](const std::string& h) { return avatar_large_first(repo, h); });
    for (const auto& h : list) {
      if (auto urls = avatar_urls(repo, h)) {
        table.emplace(user, std::move(*urls));
        // The first hash whose small file can be read wins; the others are tried only after a
        // failure.
        break;
      }
    }
  }
  return table;
}

std::vector<std::pair<std::string, AvatarRef>> avatar_fetch_candidates(repo::Repo& repo,
                                                                      const std::vector<AvatarEntry>& entries,
                                                                      std::string_view own_user) {
  std::vector<std::pair<std::string, AvatarRef>> out;
  std::set<std::string> seen;
  for (const auto& e : entries) {
    if (out.size() >= kFetchesPerPass) break;
    if (e.user == own_user || !e.ref.blob || seen.contains(e.ref.h)) continue;
    // Reads the file instead of testing that it exists, so a damaged large photo is offered for
    // download again.
    if (avatar_read_file(repo, e.ref.h, false)) continue;
    // Marked as seen only once accepted, so an entry without a blob does not hide a later one with
    // the same hash that has one.
    seen.insert(e.ref.h);
    out.emplace_back(e.space, e.ref);
  }
  return out;
}

}  // namespace plumwick::avatar
