/*
 * Gives the team operations one place for steps they repeat: reaching the context, store and
 * server side from the account handle, turning lower-layer errors into sync errors, and handling
 * keys, roster entries and space rows. Space keys go through the account's key cache, while names,
 * photos and rows are read from the repository in short locked steps. Lookups that only feed a
 * label or a profile turn a failed repository read into an empty result; the steps that change a
 * space's keys or row return the error.
 */
#include "engine/sync/team_commands/support.h"

#include <chrono>

#include "common/clock.h"
#include "common/log.h"
#include "crdt/json/json.h"
#include "engine/avatar/avatar_records.h"
#include "engine/avatar/avatar_ref.h"
#include "engine/crypto/key_store.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/sealed_texts.h"
#include "engine/crypto/team_signatures.h"
#include "engine/proto/avatar.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"
#include "engine/store/key_store.h"
#include "engine/store/kv.h"
#include "engine/store/spaces.h"
#include "engine/store/sync_rows.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/teams/directory_records.h"
#include "engine/sync/teams/invite_revocations.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/pass/sync_runner.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/keys/roster_entry.h"
#include "engine/sync/keys/sync_kv.h"
#include "engine/sync/teams/user_names.h"

namespace plumwick::sync::team_ops {

SyncError from_code(std::string_view code) { return SyncError::server(std::string(code), std::string(code)); }

// Callers can tell a key that is merely unavailable from data that failed a check, because only
// the first keeps its own kind. The "tampered" code covers every remaining crypto failure, so the
// display text is what tells those apart.
SyncError from_crypto(const crypto::CryptoError& e) {
  if (e.kind == crypto::CryptoErrorKind::KeyUnavailable) return SyncError::key_unavailable(e.message);
  return SyncError::server("tampered", e.display());
}

SyncError from_store(const Error& e) { return SyncError::internal(e.message); }

// None of these four accessors checks the handle, so it must be non-null. The references they
// return belong to objects reached through the runner: keep the account handle alive for as long
// as one is in use.
SyncContext& context_of(const Account& account) { return *account->context(); }
account::SyncAccount& server_of(const Account& account) { return *account->account(); }
account::AccountStore& store_of(const Account& account) { return account->account()->store(); }
std::string own_user(const Account& account) { return account->account()->user_id(); }

// Builds the meta as a JSON object rather than by joining strings, so quotes in a name are
// escaped. The name "Team" without an icon gives {"name":"Team"}; the "icon" key is then left out,
// not set to null.
std::string space_meta_json(std::string_view name, const std::optional<Icon>& icon) {
  json::Object meta;
  meta.insert("name", std::string(name));
  if (icon) {
    json::Object i;
    // Only the emoji kind is tested for; an icon of another kind is written under "att".
    i.insert(icon->kind == Icon::Kind::emoji ? "emoji" : "att", icon->value);
    meta.insert("icon", std::move(i));
  }
  return json::to_text(json::Value(std::move(meta)));
}

namespace {

// Looks for one byte that is not ASCII white space. Empty text gives false, and "  a" gives true
// at the third byte. Other Unicode spaces count as visible: a UTF-8 no-break space is the bytes C2
// A0, and neither matches.
bool has_visible_text(std::string_view text) {
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return true;
  return false;
}

// The own photo's reference for this space: the one published there while
// it is the current photo's (it carries the uploaded blob), else the current
// photo without a blob; none without a photo.
std::optional<std::string> own_photo_ref(account::AccountStore& store, std::string_view space, std::string_view user) {
  // All three reads happen in one repository step, so the photo and its published reference are
  // compared in the same state. The outer value_or makes a failed repository call look like having
  // no photo.
  return store
      .with_repo([&](repo::Repo& repo) -> std::optional<std::string> {
        const plumwick::avatar::MyAvatar mine = plumwick::avatar::avatar_load_mine(repo);
        if (!mine.h) return std::nullopt;
        // The hash comparison rejects a reference left over from an earlier photo. Without it, a
        // changed photo would go on being announced with the old blob.
        if (auto stored = plumwick::avatar::avatar_load_ref(repo, space, user); stored && stored->h == *mine.h)
          return plumwick::avatar::avatar_ref_to_text(*stored);
        if (auto own = plumwick::avatar::avatar_load_own_photo(repo, std::nullopt))
          return plumwick::avatar::avatar_ref_to_text(*own);
        return std::nullopt;
      })
      .value_or(std::nullopt);
}

}  // namespace

std::optional<std::string> sealed_own_profile(const Account& account, const crypto::SpaceKeys& keys,
                                              const std::optional<std::string>& name,
                                              const std::optional<std::string>& color) {
  const std::string me = own_user(account);
  const bool counts = name && has_visible_text(*name);
  std::optional<std::string> photo = own_photo_ref(store_of(account), keys.space_id(), me);
  // Either part is enough to make a profile. With a blank name and a photo, the profile is sealed
  // with an empty name; with a name and no photo, avatar_att stays empty. A color alone does not
  // count.
  if (!counts && !photo) return std::nullopt;
  crypto::MemberProfile profile;
  profile.name = counts ? *name : std::string();
  profile.color = color;
  profile.avatar_att = std::move(photo);
  return crypto::seal_profile(keys, me, profile);
}

SyncResult<void> store_space_key(const Account& account, const crypto::SpaceKeys& keys) {
  // The store is handed to the cache so that one call does both the saving and the caching. Don't
  // split it: a key cached without being stored would be gone after a restart.
  if (auto kept = account_keys(context_of(account)).cache().keep_space_key(store_of(account), keys); !kept)
    return fail(from_store(kept.error()));
  return {};
}

SyncResult<crypto::SpaceKeys> latest_space_key(const Account& account, std::string_view space) {
  // A missing key is not fetched here. The caller gets the error and decides what to do about it.
  auto keys = account_keys(context_of(account)).cache().newest_space(space);
  if (!keys) return fail(SyncError::key_unavailable("no key for space " + std::string(space)));
  return std::move(*keys);
}

std::optional<crypto::SpaceKeys> space_key_of(const Account& account, std::string_view space, std::int64_t epoch) {
  return account_keys(context_of(account)).cache().space_key(space, epoch);
}

crypto::RosterEntryDto own_roster_entry(const Account& account, const crypto::RosterEntryDto& head,
                                        std::string_view type, std::string_view target,
                                        std::optional<std::string_view> role, std::int64_t epoch,
                                        std::optional<std::string_view> profile) {
  // The number, hash and space are all taken from the same head, which ties the new entry to that
  // exact predecessor. The caller must therefore pass the current last entry of the roster. The
  // two empty arguments are optional parts this helper does not offer.
  return crypto::build_roster_entry(server_of(account).user_keys(), head.n, team::roster_entry_hash(head), head.space,
                                    type, target, role, wall_ms(), epoch, std::nullopt, std::nullopt, profile);
}

// Failure is only logged, so an operation that already succeeded is not reported as failed because
// its notice could not be raised.
void raise_team_notice(const Account& account) {
  log::warn_if_failed(kSyncTarget, "team notice not raised",
                      store_of(account).with_repo([](repo::Repo& repo) { repo.notify_change(repo::RepoChange::team()); }));
}

std::optional<std::string> own_user_name(const Account& account) {
  std::optional<std::string> out = store_of(account)
                                       .with_repo([&](repo::Repo& repo) { return repo::rows::kv_user_name(repo); })
                                       .value_or(std::nullopt);
  return out;
}

SyncResult<void> set_roster_n(const Account& account, std::string_view space, std::int64_t n) {
  auto done = store_of(account).with_repo([&](repo::Repo& repo) -> Result<void> {
    // The row is read, changed in one field and written back within a single locked step, so no
    // other repository step can change it in between and have its change overwritten. A space
    // without a row counts as success.
    auto row = repo::rows::space_by_id(repo, space);
    if (!row) return {};
    row->roster_n = n;
    return repo::upsert_space(repo, *row);
  });
  if (!done) return fail(from_store(done.error()));
  return {};
}

// Local removal comes first, and everything after it depends on its success. If either removal
// fails, PW_TRY leaves the step before the notice, the cached roster stays and no event is sent,
// so listeners are not told of a removal that did not finish.
SyncResult<void> forget_space(const Account& account, const std::string& space, const std::string& name) {
  auto done = store_of(account).with_repo([&](repo::Repo& repo) -> Result<void> {
    PW_TRY(repo::remove_space(repo, space));
    PW_TRY(team::forget_revocations(repo, space));
    repo.notify_change(repo::RepoChange::team());
    return {};
  });
  if (!done) return fail(from_store(done.error()));
  // The roster cache lives outside the repository and has to be dropped separately, or the
  // forgotten space's roster would still be found in memory.
  account_keys(context_of(account)).rosters().drop(space);
  proto::SyncEvent event;
  event.kind = proto::SyncEvent::Kind::removed_from_space;
  event.space = space;
  event.name = name;
  server_of(account).emit_event(event);
  return {};
}

// An unnamed space, a missing one and a failed read all give "", so the result cannot be used to
// test whether a space exists.
std::string space_name(const Account& account, std::string_view space) {
  std::string out =
      store_of(account)
          .with_repo([&](repo::Repo& repo) { return repo::rows::space_info(repo, space).name.value_or(""); })
          .value_or(std::string{});
  return out;
}

std::optional<std::string> member_name(const Account& account, const std::string& user) {
  return store_of(account)
      .with_repo([&](repo::Repo& repo) -> std::optional<std::string> {
        // The user name wins over names from member rows. With the user name "bo" the label is
        // "@bo"; without one, a member name such as "Bo B." is returned as it stands, with no "@".
        if (auto name = plumwick::directory::uname_get(repo, user)) return "@" + *name;
        for (const store::MemberRow& m : repo::rows::member_rows_of_user(repo, user))
          if (m.name && has_visible_text(*m.name)) return m.name;
        return std::nullopt;
      })
      .value_or(std::nullopt);
}

void mark_contact(const Account& account, const std::string& user) {
  (void)kv::set(store_of(account), kv::sync_key("h2.contact.", user), std::string("1"));
}

}  // namespace plumwick::sync::team_ops
