/*
 * Turns the signed entries a server sends for a space into a roster this device accepts, and
 * mirrors it locally. load_roster answers from the cache when it can, while fetch_verified_roster
 * goes to the server; both rely on verify_roster. That gathers missing keys, folds the entries and
 * compares them with the pin of the last accepted roster, and only then moves the pin, fills the
 * cache and calls store_members. A failed check goes through roster_invalid and leaves pin, cache
 * and member rows as they were.
 */
#include "engine/sync/teams/verify_roster.h"

#include <charconv>
#include <chrono>
#include <map>
#include <set>

#include "common/clock.h"
#include "engine/avatar/avatar_records.h"
#include "engine/crypto/sealed_texts.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/store/spaces.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/keys/roster_entry.h"
#include "engine/sync/keys/sync_kv.h"
#include "engine/sync/keys/tofu.h"
#include "engine/sync/teams/user_keys.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::team {

namespace {

// When this device last verified the space's roster (its own clock).
std::string seen_key(std::string_view space) { return kv::sync_key("rosterseen.", space); }

// Missing, unreadable or overflowing text gives 0, which as a last-seen time is long past, so the
// next accepted roster writes a new one.
std::int64_t read_ms(const std::optional<std::string>& text) {
  std::int64_t v = 0;
  if (!text || std::from_chars(text->data(), text->data() + text->size(), v).ec != std::errc{}) return 0;
  return v;
}

// Everybody the entries name, in entry order: author, target, inviter.
std::vector<std::string> named_users(const std::vector<crypto::RosterEntryDto>& entries) {
  // The set only filters repeats and the vector keeps the order of first mention: A adding B, then
  // B adding C, gives A, B, C.
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  auto add = [&](const std::string& user) {
    if (seen.insert(user).second) out.push_back(user);
  };
  for (const crypto::RosterEntryDto& e : entries) {
    add(e.by);
    add(e.target);
    if (e.invite) add(e.invite->by);
  }
  return out;
}

proto::SyncEvent event(proto::SyncEvent::Kind kind, const std::string& space) {
  proto::SyncEvent e;
  e.kind = kind;
  e.space = space;
  return e;
}

}  // namespace

// The event goes out before the error is returned, so listeners hear of the failure however the
// caller handles it.
SyncError roster_invalid(SyncContext& ctx, const std::string& space, const std::string& why) {
  proto::SyncEvent e = event(proto::SyncEvent::Kind::roster_invalid, space);
  e.why = why;
  ctx.account->emit_event(e);
  return SyncError::integrity("roster of space " + space + " does not verify: " + why);
}

Step<Roster> load_roster(SyncContext& ctx, std::string space) {
  if (auto cached = account_keys(ctx).rosters().get(space)) co_return std::move(*cached);
  ServerAccount& account = *ctx.account;
  const std::string token = account.token();
  auto call = transport::get_roster(*account.transport(), token, space, 0);
  auto roster = co_await std::move(call);
  if (!roster) co_return transport::fail(std::move(roster).error());
  auto verify_call = verify_roster(ctx, space, std::move(roster->entries));
  co_return co_await std::move(verify_call);
}

// Skips the cache because the caller needs the last entry as well, and the cache holds only the
// folded roster.
Step<VerifiedRoster> fetch_verified_roster(SyncContext& ctx, std::string space) {
  ServerAccount& account = *ctx.account;
  const std::string token = account.token();
  auto call = transport::get_roster(*account.transport(), token, space, 0);
  auto fetched = co_await std::move(call);
  if (!fetched) co_return transport::fail(std::move(fetched).error());
  std::vector<crypto::RosterEntryDto> entries = std::move(fetched->entries);
  // Copied before the entries are moved into the check; it reaches the caller only if they verify.
  crypto::RosterEntryDto head = entries.empty() ? crypto::RosterEntryDto{} : entries.back();
  auto verify = verify_roster(ctx, space, std::move(entries));
  auto verified = co_await std::move(verify);
  if (!verified) co_return transport::fail(std::move(verified).error());
  co_return VerifiedRoster{std::move(*verified), std::move(head)};
}

Step<Roster> verify_roster(SyncContext& ctx, std::string space, std::vector<crypto::RosterEntryDto> entries) {
  ServerAccount& account = *ctx.account;
  account::AccountStore& store = account.store();
  const std::string me = account.user_id();
  const std::string own_key = account.user_keys().sign.public_b64();

  // Keys are fetched before the fold because the fold's key lookup is an ordinary function and
  // cannot wait for the server. A failed fetch does not stop the check here; that user may simply
  // have no known keys when the fold asks.
  for (const std::string& user : named_users(entries)) {
    if (user == me || tofu::pin_get(store, user)) continue;
    auto fetch = fetch_user_keys(ctx, user);
    (void)co_await std::move(fetch);
  }

  // Each user's keys read once for the whole fold.
  std::map<std::string, std::vector<std::string>, std::less<>> known;
  // The own key comes from the account, as the own user is never pinned. For others the earlier
  // pins are offered too, so entries signed before an accepted key change can still be matched.
  RosterKeys keys = [&](std::string_view user) -> std::vector<std::string> {
    if (user == me) return {own_key};
    auto it = known.find(user);
    if (it == known.end()) it = known.emplace(std::string(user), tofu::known_keys(store, user)).first;
    return it->second;
  };

  const std::optional<std::string> stored_pin = kv::get(store, roster_pin_key(space));
  const std::optional<RosterPin> pin = stored_pin ? std::optional(parse_pin(*stored_pin)) : std::nullopt;
  const std::optional<std::string> seen_text = kv::get(store, seen_key(space));
  RosterClock clock;
  if (pin && pin->n >= 0) clock = RosterClock{pin->n, read_ms(seen_text)};

  auto folded = fold_roster(space, entries, keys, clock);
  if (!folded) co_return transport::fail(roster_invalid(ctx, space, folded.error()));
  Roster roster = std::move(*folded);

  // The new list must contain the pinned entry unchanged at its old place. A pin at entry 4 needs
  // at least five entries, with number 4 and the same hash at index 4; a longer list passes, a
  // shorter or rewritten one does not.
  if (pin) {
    const bool holds = pin->n >= 0 && pin->n < static_cast<std::int64_t>(entries.size()) &&
                       entries[static_cast<std::size_t>(pin->n)].n == pin->n &&
                       roster_entry_hash(entries[static_cast<std::size_t>(pin->n)]) == pin->hash;
    if (!holds)
      co_return transport::fail(roster_invalid(
          ctx, space, "the roster does not continue the one verified before (entry " + std::to_string(pin->n) + ")"));
  }
  // Checked before the pin is moved, so a roster without this user does not become the base for
  // later comparisons.
  if (!roster.members.contains(me))
    co_return transport::fail(roster_invalid(ctx, space, "I am not a member according to the verified roster"));

  const std::string head = pin_text(entries.back().n, roster_entry_hash(entries.back()));
  if (head != stored_pin) (void)kv::set(store, roster_pin_key(space), head);
  // The time of this look, for the entries appended after it. Refreshed
  // once a minute at most.
  const std::int64_t now = wall_ms();
  if (head != stored_pin || now - read_ms(seen_text) >= 60'000)
    (void)kv::set(store, seen_key(space), std::to_string(now));

  account_keys(ctx).rosters().put(roster);
  if (auto stored = store_members(ctx, space, roster); !stored) co_return transport::fail(std::move(stored).error());
  co_return roster;
}

SyncResult<void> store_members(SyncContext& ctx, const std::string& space, const Roster& roster) {
  ServerAccount& account = *ctx.account;
  AccountKeys& keys = account_keys(ctx);
  const std::string me = account.user_id();
  std::vector<store::MemberRow> rows;
  std::vector<avatar::AvatarMemberRef> photos;
  for (const auto& [user, m] : roster.members) {
    store::MemberRow row;
    row.space_id = space;
    row.user_id = user;
    row.role = m.role;
    avatar::AvatarMemberRef photo{user, std::nullopt, false};
    if (m.profile) {
      // A profile is sealed under the space key of its own epoch, which may not have arrived yet.
      // Then name and colour stay empty in the row and the photo is marked unreadable. A profile
      // that fails to open with the key at hand is not marked that way.
      if (auto sk = keys.cache().space_key(space, m.epoch)) {
        if (auto opened = crypto::open_profile(*sk, user, *m.profile)) {
          row.name = opened->name;
          row.color = opened->color;
          photo.text = opened->avatar_att;
        }
      } else {
        photo.unreadable = true;  // photos stay as they were until the key arrives
      }
    }
    photos.push_back(std::move(photo));
    row.sign_pub = user == me ? account.user_keys().sign.public_b64() : tofu::pin_get(account.store(), user).value_or("");
    row.joined_at = m.joined_at;
    row.added_by = m.added_by;
    row.invite_id = m.invite_id;
    rows.push_back(std::move(row));
  }

  std::vector<store::MemberRow> old;
  auto written = account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
    // The old rows are read in the same locked call that replaces them, so no other change can
    // fall between the two and be missed by the comparison below.
    old = repo::rows::list_members(repo, space);
    PW_TRY(repo::rows::replace_members(repo, space, rows));
    avatar::avatar_refs_replace(repo, space, photos);
    repo.notify_change(repo::RepoChange::team());
    return {};
  });
  if (!written) return transport::fail(SyncError::internal(written.error().message));
  // With no earlier rows there is nothing to compare; going on would report each member of a newly
  // loaded space as having just joined.
  if (old.empty()) return {};

  std::map<std::string, const store::MemberRow*, std::less<>> before;
  // The map points into the old rows, which must stay untouched until the last event is sent.
  for (const store::MemberRow& r : old) before.emplace(r.user_id, &r);
  using Kind = proto::SyncEvent::Kind;
  for (const auto& [user, m] : roster.members) {
    auto it = before.find(user);
    if (it == before.end()) {
      proto::SyncEvent e = event(Kind::member_joined, space);
      e.user = user;
      account.emit_event(e);
    } else if (it->second->role != m.role) {
      proto::SyncEvent e = event(Kind::role_changed, space);
      e.user = user;
      e.role = m.role;
      account.emit_event(e);
    }
  }
  for (const auto& [user, row] : before)
    if (!roster.members.contains(user)) {
      proto::SyncEvent e = event(Kind::member_left, space);
      e.user = user;
      account.emit_event(e);
    }
  // Without any key for the space the fallback compares the epoch with itself and no event is
  // sent. With keys up to epoch 3 and a roster at 4, the event carries 4.
  if (roster.epoch > keys.cache().latest_epoch(space).value_or(roster.epoch)) {
    proto::SyncEvent e = event(Kind::keys_rotated, space);
    e.epoch = roster.epoch;
    account.emit_event(e);
  }
  return {};
}

}  // namespace plumwick::sync::team
