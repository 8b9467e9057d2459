// Readying pages for a share or a page invitation: attachments still
// sealed with the space's keys get an id and key of their own, pages
// without a comment thread get one, and one pass brings what changed to the
// server. The answer is what the share covers: the pages registered on the
// server, then their comment threads that are.
#pragma once

#include <string>
#include <vector>

#include "engine/sync/team_commands/support.h"

namespace plumwick::sync::team_ops {

// The page alone, or with `subpages` every page below it too.
boost::asio::awaitable<SyncResult<std::vector<std::string>>> prepare_pages_for_sharing(Account account,
                                                                                       std::string space,
                                                                                       std::string page,
                                                                                       bool subpages);

}  // namespace plumwick::sync::team_ops
