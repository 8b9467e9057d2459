// The document push's view of a signed-in account: its workspace,
// transport and token, this device's signing identity, the keys from the
// local key store, and the trusted keys and device certificates that the
// account has accepted (its own user's, and those stored by earlier
// passes).
#pragma once

#include <memory>

#include "common/error.h"
#include "engine/sync/docs/docs_account.h"

namespace plumwick::account {
class SyncAccount;
}

namespace plumwick::sync::docs {

// `log` receives the account's sync log lines (none: dropped). The view
// holds a reference to the account.
Result<DocsAccount> account_view(const std::shared_ptr<account::SyncAccount>& account,
                                 std::function<void(std::string_view)> log = {});

}  // namespace plumwick::sync::docs
