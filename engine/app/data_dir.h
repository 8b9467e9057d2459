// Where the application keeps its data: the data folder, the previous
// generation's folder, and the purge of removed accounts.
//
// Data folder: PLUMWICK_DATA_DIR when it holds more than white space (used as
// given); otherwise BASE/"Quorvex Systems"/"Plumwick"/"v3", where BASE is
// LOCALAPPDATA when set, else $XDG_DATA_HOME (absolute), else ~/.local/share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/error.h"

namespace plumwick::app {

// Creates DIR and its missing parents, each new folder readable by this
// user only (the data holds workspaces and key files). Existing folders keep
// their permissions.
bool create_private_dirs(const std::filesystem::path& dir);

// Makes DIR a folder of this user that nobody else can read or write: made
// as by create_private_dirs, or an existing folder of this user closed to
// 0700. A link, a file or a folder of another user is refused.
Result<void> ensure_private_dir(const std::filesystem::path& dir);

// Pure: reads the environment, creates nothing.
std::filesystem::path resolve_data_dir();

// The previous generation's folder: PLUMWICK_LEGACY_HOME as given, else
// BASE/"Plumwick" (BASE as above, LOCALAPPDATA or the XDG data folder).
std::optional<std::filesystem::path> legacy_home();

// True when FOLDER/"workspace.db" exists and is a regular file.
bool legacy_store_exists(const std::filesystem::path& folder);

inline constexpr int64_t kRemovedKeepMs = 2'592'000'000;  // 30 days

// Deletes the folders in DATA/"removed" whose name ends in "-MILLIS" (or is
// all MILLIS) older than now_ms minus 30 days. Never fails.
void purge_removed(const std::filesystem::path& data_dir, int64_t now_ms);

// Reads a signed 64-bit decimal: optional "+" or "-", digits only.
std::optional<int64_t> parse_i64(std::string_view text);

int64_t unix_now_ms();

}  // namespace plumwick::app
