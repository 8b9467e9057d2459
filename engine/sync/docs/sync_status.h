// The account's sync status as the scheduler, the outbox watcher and the
// live session publish it: the state with the outbox count, the pages not
// brought up to date and the pages whose changes the server refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/proto/status.h"
#include "engine/sync/base/context.h"

namespace plumwick::sync {

// Publishes a new status: the state, code and text given, the outbox count
// and the live flag; `lastSyncAt` stays.
void set_status(SyncContext& ctx, std::string state, std::optional<std::string> code = std::nullopt,
                std::optional<std::string> text = std::nullopt);

// The outbox rows not rejected, under the repository's lock; 0 when they
// cannot be counted.
std::int64_t count_outbox(ServerAccount& account);
// The pages whose changes the server refused, as the status names them;
// empty when they cannot be read.
std::vector<proto::RefusedPage> refused_pages(ServerAccount& account);

}  // namespace plumwick::sync
