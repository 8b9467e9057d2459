// The steps that account creation from a bootstrap code and from an
// invitation share: the guard against a configured workspace, every key of
// the new account with its recovery phrase and blob, the request body and
// the credentials.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "engine/crypto/records.h"
#include "engine/crypto/space_keys.h"
#include "engine/proto/credentials.h"
#include "engine/proto/enrolment.h"
#include "engine/sync/account/account_store.h"
#include "engine/sync/account/errors.h"
#include "engine/sync/account/identity.h"
#include "engine/sync/account/setup.h"

namespace plumwick::account {

// "already_configured" when the workspace holds credentials; the store's
// failure as a local one.
std::optional<SyncError> refuse_configured(AccountStore& store);

struct NewAccountKeys {
  crypto::UserKeys user;
  DeviceIdentity device;
  std::string phrase;
  crypto::RecoveryBlob blob;
  std::string personal_space_id;
  crypto::SpaceKeys personal;
  ~NewAccountKeys() { wipe(phrase); }
};

// The user keys from a new root secret, the device identity, a recovery
// phrase from 19 random bytes with its blob sealed on the pool, and a new
// key of the workspace's personal space at epoch 0.
boost::asio::awaitable<SyncResult<NewAccountKeys>> new_account_keys(AccountStore& store, std::string_view name,
                                                                    std::string_view platform, Pool pool);

// The account request without its bootstrap code or invitation.
proto::CreateAccountRequest account_request(const NewAccountKeys& keys, std::string_view name,
                                            std::string_view platform);

// The credentials of the new account, without its servers and pin.
proto::AccountCredentials new_credentials(const NewAccountKeys& keys, std::string_view name,
                                          std::string_view platform, std::string token);

// White space removed from both ends.
std::string trim_space(std::string_view text);

}  // namespace plumwick::account
