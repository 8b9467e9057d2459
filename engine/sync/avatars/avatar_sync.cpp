/*
 * Moves profile photos through a space in three steps that the avatar step of the pass combines.
 * avatar_seal uploads the large file and returns its id, key and size; avatar_publish puts a
 * reference holding these into the user's signed roster profile; avatar_fetch uses such a
 * reference to download, open and store the file. Rosters are verified before use, and profiles
 * are opened and sealed with space keys from the account's key cache, so a missing key ends a step
 * with an error instead of a partial result.
 */
#include "engine/sync/avatars/avatar_sync.h"

#include "common/clock.h"
#include "engine/avatar/avatar_files.h"
#include "engine/avatar/avatar_records.h"
#include "engine/crypto/blobs.h"
#include "engine/crypto/team_signatures.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"
#include "engine/store/sync_rows.h"
#include "engine/sync/account/errors.h"
#include "engine/sync/account/identity.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/blobs/attachment_upload.h"
#include "engine/sync/base/context.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/keys/roster.h"
#include "engine/sync/keys/roster_entry.h"
#include "engine/sync/teams/verify_roster.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync {

namespace {

// Counts the first try: a conflict on attempts 1 and 2 starts over, one on attempt 3 is returned
// as the error.
constexpr int kPublishAttempts = 3;

std::unexpected<SyncError> avatar_internal(std::string text) {
  return std::unexpected(SyncError::internal(std::move(text)));
}

// The whole roster of a space, fetched and verified, with its entries.
struct FetchedRoster {
  // The entries as the server sent them, kept beside the verified roster because a new entry needs
  // the number and hash of the last one.
  std::vector<proto::RosterEntryDto> entries;
  std::int64_t latest = 0;
  team::Roster roster;
};

Step<FetchedRoster> fetch_verified_roster(SyncContext& ctx, std::string space) {
  ServerAccount& account = *ctx.account;
  const std::string token = account.token();
  auto call = transport::get_roster(*account.transport(), token, space, 0);
  auto got = co_await std::move(call);
  if (!got) co_return transport::fail(std::move(got).error());
  FetchedRoster out;
  // This copy has to come before verify_roster, which is handed the original by move.
  out.entries = got->entries;
  out.latest = got->latest;
  auto verifying = team::verify_roster(ctx, space, std::move(got->entries));
  auto roster = co_await std::move(verifying);
  if (!roster) co_return transport::fail(std::move(roster).error());
  out.roster = std::move(*roster);
  co_return out;
}

}  // namespace

crypto::MemberProfile own_profile_in_space(SyncContext& ctx, const std::string& space, const team::Roster& roster) {
  const std::string me = ctx.account->user_id();
  const auto it = roster.members.find(me);
  if (it == roster.members.end() || !it->second.profile) return {};
  // The key is that of the epoch recorded for the member, which can be older than the roster's
  // current one.
  const auto key = account_keys(ctx).cache().space_key(space, it->second.epoch);
  if (!key) return {};
  auto opened = crypto::open_profile(*key, me, *it->second.profile);
  return opened ? std::move(*opened) : crypto::MemberProfile{};
}

Step<std::optional<avatar::AvatarBlob>> avatar_seal(SyncContext& ctx, std::string space, std::string h) {
  ServerAccount& account = *ctx.account;
  std::optional<std::vector<std::uint8_t>> large;
  std::optional<std::filesystem::path> path;
  auto read = account.store().with_repo([&](repo::Repo& repo) {
    large = avatar::avatar_read_file(repo, h, false);
    path = avatar::avatar_path(repo, h, false);
  });
  if (!read) co_return transport::fail(SyncError::internal(read.error().message));
  // A missing file is an empty success, not an error, so the caller can still publish a reference
  // without a blob part.
  if (!large || !path) co_return std::optional<avatar::AvatarBlob>();
  KeyCache& cache = account_keys(ctx).cache();
  const auto epoch = cache.latest_epoch(space);
  const auto key = epoch ? cache.space_key(space, *epoch) : std::nullopt;
  if (!key) co_return transport::fail(SyncError::key_unavailable("no key for space " + space));
  const crypto::blobs::BlobSpaceKeys blob_keys{key->blob_key(), key->blob_id_key()};
  // Read position of the callback below. For a photo of 100000 bytes and a buffer of 65536 it
  // hands over 65536 bytes, then 34464, then 0 once everything has been offered.
  std::size_t offered = 0;
  auto macs = crypto::blobs::blob_macs(blob_keys, [&](std::span<std::uint8_t> out) -> Result<std::size_t> {
    const std::size_t n = std::min(out.size(), large->size() - offered);
    std::copy_n(large->begin() + static_cast<std::ptrdiff_t>(offered), n, out.begin());
    offered += n;
    return n;
  });
  if (!macs) co_return avatar_internal(macs.error().message);
  auto uploading = upload_attachment_blob(account, space, macs->key, macs->id, *path, nullptr);
  auto sent = co_await std::move(uploading);
  if (!sent) co_return transport::fail(std::move(sent).error());
  // The size is that of the bytes read here; avatar_fetch derives its number of chunks from it.
  co_return std::optional(avatar::AvatarBlob{macs->id, crypto::blobs::encode_blob_key(macs->key), large->size()});
}

Step<bool> avatar_publish(SyncContext& ctx, std::string space, std::optional<avatar::AvatarRef> ref) {
  ServerAccount& account = *ctx.account;
  const std::string me = account.user_id();
  const std::optional<std::string> text = ref ? std::optional(avatar::avatar_ref_to_text(*ref)) : std::nullopt;
  // Each attempt starts from a freshly fetched roster, since the entry is built on the last one's
  // number and hash. After a conflict the old entry no longer fits, and the profile itself may
  // have changed.
  for (int attempt = 1;; ++attempt) {
    auto fetching = fetch_verified_roster(ctx, space);
    auto fetched = co_await std::move(fetching);
    if (!fetched) co_return transport::fail(std::move(fetched).error());
    // Someone outside the roster has no profile to change, and the check for entries is what
    // allows entries.back() below.
    if (!fetched->roster.members.contains(me) || fetched->entries.empty()) co_return false;
    // A profile this device cannot open yet would be replaced by one without
    // the name and colour: wait for its key instead.
    const team::RosterMember& self = fetched->roster.members.find(me)->second;
    if (self.profile && !account_keys(ctx).cache().space_key(space, self.epoch))
      co_return transport::fail(
          SyncError::key_unavailable("no key for epoch " + std::to_string(self.epoch) + " of " + space));
    const crypto::MemberProfile current = own_profile_in_space(ctx, space, fetched->roster);
    // Equal texts, or none on both sides, need no entry. This makes a repeated call harmless: if
    // an earlier one posted but failed afterwards, the next finds its text in place and returns
    // false.
    if (current.avatar_att == text) co_return false;
    // The new profile is sealed for the roster's current epoch, not the one the old profile was
    // opened with. With the member at epoch 3 and the roster at 5, key 3 opens and key 5 seals, so
    // both must be in the cache.
    const std::int64_t epoch = fetched->roster.epoch;
    const auto key = account_keys(ctx).cache().space_key(space, epoch);
    if (!key)
      co_return transport::fail(
          SyncError::key_unavailable("no key for epoch " + std::to_string(epoch) + " of " + space));
    // The entry replaces the whole profile, so name and colour are carried over and only the photo
    // text changes; an empty text removes the photo.
    const crypto::MemberProfile profile{current.name, current.color, text};
    const std::string sealed = crypto::seal_profile(*key, me, profile);
    const proto::RosterEntryDto& last = fetched->entries.back();
    const proto::RosterEntryDto entry =
        crypto::build_roster_entry(account.user_keys(), last.n, team::roster_entry_hash(last), space, "profile", me,
                                   std::nullopt, wall_ms(), epoch, std::nullopt, std::nullopt, sealed);
    const std::string token = account.token();
    auto posting = transport::post_roster(*account.transport(), token, space, entry);
    auto posted = co_await std::move(posting);
    if (!posted) {
      const SyncError& e = posted.error();
      // Only the server's conflict answer is worth another round; other errors go straight to the
      // caller.
      if (e.kind() == SyncError::Kind::server && e.code() == "roster_conflict" && attempt < kPublishAttempts) continue;
      co_return transport::fail(std::move(posted).error());
    }
    // Fetched and verified once more, so that the position stored below comes from a roster that
    // passed the check after the post, including entries others may have added meanwhile.
    auto again = fetch_verified_roster(ctx, space);
    auto verified = co_await std::move(again);
    if (!verified) co_return transport::fail(std::move(verified).error());
    const std::int64_t latest = verified->latest;
    auto written = account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
      auto row = repo::rows::space_by_id(repo, space);
      // A space without a local row has no position to update, and the publish still counts as
      // done.
      if (!row) return {};
      row->roster_n = latest + 1;
      return repo::upsert_space(repo, *row);
    });
    if (!written) co_return avatar_internal(written.error().message);
    co_return true;
  }
}

Step<bool> avatar_fetch(SyncContext& ctx, std::string space, avatar::AvatarRef ref) {
  if (!ref.blob) co_return false;
  // The id becomes a path segment and the hash a file name: both only in
  // their checked forms.
  if (!avatar::is_avatar_blob_id(ref.blob->b) || !avatar::is_avatar_hash(ref.h))
    co_return transport::fail(SyncError::integrity("bad avatar reference"));
  ServerAccount& account = *ctx.account;
  // A read that fails counts as not present and leads to a download. A file already here returns
  // true just like a fresh one, so true means "stored", not "downloaded now".
  bool present =
      account.store()
          .with_repo([&](repo::Repo& repo) { return avatar::avatar_read_file(repo, ref.h, false).has_value(); })
          .value_or(false);
  if (present) co_return true;
  auto key = crypto::blobs::decode_blob_key(ref.blob->k);
  if (!key) co_return transport::fail(SyncError::integrity(key.error().message));
  // The decoded key can be of more than one kind; only a plain content key is handled here, and
  // the other gives false without an error.
  const auto* content_key = std::get_if<crypto::Key32>(&*key);
  if (!content_key) co_return false;
  const std::uint64_t count = crypto::blobs::chunk_count(ref.blob->n);
  std::vector<std::uint8_t> bytes;
  transport::Transport* const t = account.transport().get();
  for (std::uint64_t i = 0; i < count; ++i) {
    // Asked for anew with each chunk, so a long download goes on with the account's current token.
    const std::string token = account.token();
    auto fetching = transport::get_blob(*t, token, space, ref.blob->b, static_cast<std::int64_t>(i),
                                        crypto::blobs::kChunkBytes + 64);
    auto sealed = co_await std::move(fetching);
    if (!sealed) co_return transport::fail(std::move(sealed).error());
    // Blob id, chunk index and total count go into the opening along with the key, so they must
    // match what the chunk was sealed with.
    auto plain = crypto::blobs::open_sealed_blob(*content_key, ref.blob->b, i, count, crypto::as_bytes(*sealed));
    if (!plain) co_return transport::fail(SyncError::integrity(plain.error().message));
    bytes.insert(bytes.end(), plain->bytes().begin(), plain->bytes().end());
    // Checked after each chunk, not at the end: the size in the reference comes from whoever
    // published it, and this keeps the buffer from growing more than one chunk past the limit.
    if (bytes.size() > avatar::kLargeMax) co_return transport::fail(SyncError::integrity("avatar too big"));
  }
  // The file is stored only after all chunks have opened, so a download that breaks off leaves no
  // partial photo to be taken for a present one.
  auto stored = account.store().with_repo(
      [&](repo::Repo& repo) { return avatar::avatar_store_file(repo, ref.h, false, bytes); });
  if (!stored) co_return transport::fail(SyncError::integrity(stored.error().message));
  co_return true;
}

}  // namespace plumwick::sync
