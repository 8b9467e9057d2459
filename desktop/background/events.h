// Events to the interface that the back end produces on its own: the
// workspace event "ws" from the repositories' change notices.
//
// The events thread waits for an account id on the change-notice channel,
// then gathers ids for 120 ms (each id once, in order of first arrival),
// takes each open account's pending notices out of its repository and emits
// one "ws" {account, tree, team, outbox, pages} per account that had any.
// On the way it decides whether the suite's dock must hear that the sticky
// notes changed: only for the account of the setting "stickyAccount" while
// "dockStickies" is on, when the tree changed or a page that is the sticky
// root or one of its notes was saved.
#pragma once

#include <chrono>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "crdt/json/json.h"
#include "engine/repo/repo.h"

namespace plumwick::desktop {

class AppState;

inline constexpr std::chrono::milliseconds kEventBatchWindow{120};

// The "ws" payload of one account's notices: "pages" holds {"id", "kind"}
// for each page notice ("stored", "remote", "peers" or "attachments"), each
// pair once, in the order first reported.
json::Value ws_payload(std::string_view account, const std::vector<repo::RepoChange>& notices);

// True when `page` is the sticky root or a page right below it.
bool is_sticky_page(repo::Repo& repo, const std::string& root, std::string_view page);
// The sticky-dock decision for one account's notices.
bool sticky_refresh_wanted(AppState& st, std::string_view account, const std::vector<repo::RepoChange>& notices);

// The body of the thread "plumwick-events"; returns when the channel closes.
void run_events_thread(AppState& st, std::chrono::milliseconds window = kEventBatchWindow);
Result<void> start_events_thread(AppState& st, std::chrono::milliseconds window = kEventBatchWindow);

}  // namespace plumwick::desktop
