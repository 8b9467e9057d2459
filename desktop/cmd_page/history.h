// Page history: the local checkpoints of a page (and, once an account's sync
// side serves them, the server's versions), previews and restores.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "crdt/json/json.h"
#include "desktop/base/runtime.h"
#include "desktop/state/sync_side.h"
#include "engine/repo/repo.h"

namespace plumwick::desktop::cmd_page {

inline constexpr int kLocalVersionsListed = 100;

// The newest local checkpoints of the page, newest first:
// [{"local", "at", "kind", "device": "this"}].
Result<json::Array> local_history(repo::Repo& repo, const std::string& page_id);
inline constexpr std::chrono::milliseconds kServerHistoryLimit{10'000};

// Appends one {"server", "at", "kind", "device", "user"} entry per version
// the sync side lists, in its order. The lookup runs on the runtime's
// blocking pool (joined at shutdown) and is waited for at most `limit`; a
// failure or a late answer adds nothing. Call with no lock held: the lookup
// locks the repository itself.
void append_server_history(Runtime& runtime, const std::shared_ptr<SyncSide>& side, const std::string& page_id,
                           json::Array& entries, std::chrono::milliseconds limit = kServerHistoryLimit);
// Sorts entries by "at", newest first, stable; an "at" that is no integer
// counts as 0.
void sort_history(json::Array& entries);
// The page object of one local checkpoint; "version not found" when there is
// none or it cannot be read.
Result<json::Value> version_preview(repo::Repo& repo, std::int64_t local);

}  // namespace plumwick::desktop::cmd_page
