// The workspace database "workspace.db": one SQLite file per account.
//
// `open_workspace_store` opens (or creates) the file with the connection
// settings every open applies, gives a new file the frozen schema-4 script and
// brings any older file to the current version through the numbered
// migrations. A file at the current version or above is used unchanged.
// Every connection it opens has the functions the full-text table stores
// its content through (engine/store/packed.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "common/error.h"
#include "engine/store/sqlite.h"

namespace plumwick::store {

inline constexpr std::int64_t kSchemaVersion = 8;

struct Migration {
  std::int64_t version;
  std::string_view statement;
};

// The frozen schema script (schema 4) and the migrations after it, in order.
extern const std::string_view kSchema4;
std::span<const Migration> migrations();

Result<Db> open_workspace_store(const std::filesystem::path& path);

// Reads "PRAGMA user_version".
Result<std::int64_t> user_version(Db& db);

}  // namespace plumwick::store
