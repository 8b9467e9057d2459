// Making whole pages of databases: a new database (title property and one
// table view), and the template pages of a database with their entries in
// its template list.
#pragma once

#include <optional>
#include <string>

#include "common/error.h"
#include "crdt/page/typed_values.h"

namespace plumwick::repo {
class Repo;
}  // namespace plumwick::repo

namespace plumwick::db::ops {

struct NewDatabaseRequest {
  ParentRef parent{};  // a space, a page or a database
  std::string title{};
  bool inline_db = false;
  std::optional<std::string> after{};  // the sibling it follows; last without
  std::string title_prop_name{};
  std::string view_name{};
};

// A new database page; gives its id. Under a page the index does not hold
// it goes into the personal space.
Result<std::string> create_database(repo::Repo& repo, const NewDatabaseRequest& request);
// A template page under the database and its entry after the last one; the
// two are saved together or not at all. Gives the template's id.
Result<std::string> create_template(repo::Repo& repo, const std::string& db_id, const std::string& name);
// The template's entry removed and, when the database listed it, its page
// deleted for good.
Result<void> delete_template(repo::Repo& repo, const std::string& db_id, const std::string& template_id);

}  // namespace plumwick::db::ops
