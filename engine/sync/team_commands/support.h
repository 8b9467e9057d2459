// What the team operations share: the account handle they run on, errors
// made from the lower layers' failures, the clock, the space meta and the
// own member profile, the space keys they keep, and the own roster entries
// they sign. Every repository call here takes the lock for one short step.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "crdt/page/typed_values.h"
#include "engine/crypto/error.h"
#include "engine/crypto/records.h"
#include "engine/crypto/sign.h"
#include "engine/crypto/space_keys.h"
#include "engine/sync/base/sync_error.h"

#include <boost/asio/awaitable.hpp>

namespace plumwick::account {
class AccountStore;
class SyncAccount;
}  // namespace plumwick::account

namespace plumwick::sync {
class SyncRunner;
struct SyncContext;
}  // namespace plumwick::sync

namespace plumwick::sync::team_ops {

using transport::SyncError;
using transport::SyncResult;

// The account's sync side as the operations receive it.
using Account = std::shared_ptr<sync::SyncRunner>;

inline std::unexpected<SyncError> fail(SyncError e) { return std::unexpected<SyncError>(std::move(e)); }
// A server-kind error whose message is its code.
SyncError from_code(std::string_view code);
// The key-unavailable kind keeps its kind; every other failure is "tampered"
// with the failure's display text.
SyncError from_crypto(const crypto::CryptoError& e);
SyncError from_store(const Error& e);


SyncContext& context_of(const Account& account);
account::SyncAccount& server_of(const Account& account);
account::AccountStore& store_of(const Account& account);
std::string own_user(const Account& account);

// {"name": name} and, with an icon, "icon": {"emoji": …} or {"att": …},
// compact.
std::string space_meta_json(std::string_view name, const std::optional<Icon>& icon);

// The own profile sealed for the space under `keys`: none without a name
// that holds more than white space (the name goes in untrimmed) and without
// a profile photo.
std::optional<std::string> sealed_own_profile(const Account& account, const crypto::SpaceKeys& keys,
                                              const std::optional<std::string>& name,
                                              const std::optional<std::string>& color);

// Stores the keys sealed in the workspace, then caches them: a failed store
// is returned and nothing is cached.
SyncResult<void> store_space_key(const Account& account, const crypto::SpaceKeys& keys);
// The newest epoch cached for the space, or "key_epoch_stale" ("no key for
// space {id}").
SyncResult<crypto::SpaceKeys> latest_space_key(const Account& account, std::string_view space);
// Exactly that epoch, from memory.
std::optional<crypto::SpaceKeys> space_key_of(const Account& account, std::string_view space, std::int64_t epoch);

// The own signed entry after `head`, dated now.
crypto::RosterEntryDto own_roster_entry(const Account& account, const crypto::RosterEntryDto& head,
                                        std::string_view type, std::string_view target,
                                        std::optional<std::string_view> role, std::int64_t epoch,
                                        std::optional<std::string_view> profile);

// The next "ws" event carries team = true.
void raise_team_notice(const Account& account);

// The display name kept in the workspace ("user_name"); none when blank.
std::optional<std::string> own_user_name(const Account& account);

// Moves the sync row's roster count past an appended entry (no row: no
// write).
SyncResult<void> set_roster_n(const Account& account, std::string_view space, std::int64_t n);

// Removes the space locally (documents, tags, members, row), queues the
// team notice and sends "removedFromSpace".
SyncResult<void> forget_space(const Account& account, const std::string& space, const std::string& name);
// The space row's name; "" when there is none.
std::string space_name(const Account& account, std::string_view space);

// How an invitation made for the user is labelled: "@" and their user name,
// else the first of their member names that is not blank, else none.
std::optional<std::string> member_name(const Account& account, const std::string& user);

// Marks the user as one of the account's contacts.
void mark_contact(const Account& account, const std::string& user);

}  // namespace plumwick::sync::team_ops
