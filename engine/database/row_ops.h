// Rows of a database: adding one (optionally from a template, with its
// unique-id numbers, in a place among the other rows, with initial cell
// values) and moving one among its siblings.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "engine/db/values.h"

namespace plumwick::repo {
class Repo;
}  // namespace plumwick::repo

namespace plumwick::db::ops {

struct NewRow {
  std::string title{};
  std::vector<std::pair<std::string, CellValue>> values{};  // property id, value, in request order
  std::optional<std::string> after{};                     // the sibling row it follows; last without one
  std::optional<std::string> template_id{};
};

// The new row's id. With values, the row and every value are saved together
// or not at all: a refused value leaves no row behind.
Result<std::string> add_row(repo::Repo& repo, const std::string& db_id, const NewRow& row);
// The row right after `after` (first without it; last when `after` is not
// one of its siblings).
Result<void> move_row(repo::Repo& repo, const std::string& row_id, const std::optional<std::string>& after);

}  // namespace plumwick::db::ops
