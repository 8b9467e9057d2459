// A database saved as a CSV file: its table (column names, then one line of
// cell texts per row, as the cells display: option names, related pages'
// titles) written with a UTF-8 byte order mark, commas, quotes where needed
// and CR LF after every record.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/error.h"

namespace plumwick::repo {
class Repo;
}

namespace plumwick::exports {

// "base de datos {id}" when the id names no database.
Result<std::string> db_csv_text(repo::Repo& repo, const std::string& db_id, const std::optional<std::string>& view_id);
// The whole text is built first and then written in one go, replacing the
// file; a write failure names the path.
Result<void> export_db_csv_file(repo::Repo& repo, const std::string& db_id, const std::filesystem::path& destination);

}  // namespace plumwick::exports
