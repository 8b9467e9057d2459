// The pages of the account that could not be brought up to date, with the
// reason: a change of the page that stayed unverifiable after it was
// fetched again, or an earlier change of an author that never arrived. The
// sync status lists them. One entry per page (the latest reason), at most
// kMaxUnsynced, in the key-value entry "sync2.unsynced" as JSON.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "engine/proto/status.h"
#include "engine/repo/repo.h"

namespace plumwick::sync {

inline constexpr std::size_t kMaxUnsynced = 100;

std::vector<proto::UnsyncedPage> unsynced_pages(repo::Repo& repo);
Result<void> report_unsynced(repo::Repo& repo, proto::UnsyncedPage page);

}  // namespace plumwick::sync
