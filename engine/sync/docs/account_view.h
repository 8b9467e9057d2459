// The document push's view of a signed-in account: its workspace,
// transport and token, this device's signing identity, and from the sync
// context the account's keys: the key cache the pull fills, the trusted
// user keys and the accepted device certificates.
#pragma once

#include "engine/sync/docs/docs_account.h"

namespace plumwick::sync {
struct SyncContext;
}

namespace plumwick::sync::docs {

// Log lines go to the sync log. The view holds references to the account
// and its keys.
DocsAccount account_view(SyncContext& ctx);

}  // namespace plumwick::sync::docs
