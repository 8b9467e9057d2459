// The one-time move of the previous generation's workspace (version 0.8.x)
// into this application's first account.
//
// The old program kept one workspace in its own folder (the legacy home): a
// "workspace.db", its local key as "lk.ref" or "lk.key", an "attachments"
// folder and "desk-ui.properties" with interface settings. At the first start
// without any account, `first_account_step` copies it into a new account (or
// creates a fresh empty one). The legacy home is only read, never changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "crdt/json/json.h"
#include "engine/app/app_env.h"

namespace plumwick::legacy {

struct ImportSummary {
  json::Object settings;        // interface settings mapped from "desk-ui.properties"
  std::uint64_t pages = 0;      // pages outside the trash (0 when the count fails)
  std::uint64_t attachments = 0;
  bool has_account = false;     // the database holds a sync account record
  bool keyring = false;         // the key came as a keyring reference ("lk.ref")
};

// Copies the legacy workspace into `target` (an account folder). The first
// failure ends it; the legacy home is never written.
Result<ImportSummary> import_0_8(const std::filesystem::path& legacy_home, const std::filesystem::path& target);

// The settings that the lines of "desk-ui.properties" give (known keys only).
json::Object read_properties(std::string_view text);

// "file:PATH?mode=ro" with PATH percent-encoded, so that "?", "#" or "%" in a
// folder name cannot change what SQLite opens.
std::string readonly_uri(const std::filesystem::path& path);

// Runs at start-up right after the purge of removed accounts: with no account
// listed, imports the legacy workspace once (or creates a fresh account).
// Never fails; outcomes are logged.
void first_account_step(app::AppEnv& env, const std::optional<std::filesystem::path>& legacy_home,
                        std::int64_t now_ms);
// The same with the legacy home of the environment (PLUMWICK_LEGACY_HOME, ...).
void first_account_step(app::AppEnv& env);

}  // namespace plumwick::legacy
