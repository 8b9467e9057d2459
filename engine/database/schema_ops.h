// The operations on a database's properties and their select options. Each
// reads the cached schema, checks its arguments against it, then writes the
// database page through the edit frame (engine/database/edit_frame.h).
// Names, types and configurations are stored as given.
#pragma once

#include <optional>
#include <string>

#include "common/error.h"
#include "crdt/json/json.h"

namespace plumwick::repo {
class Repo;
}  // namespace plumwick::repo

namespace plumwick::db::ops {

inline constexpr std::string_view kNoProperty = "propiedad {}";
inline constexpr std::string_view kTitleNotDeleted = "el título no se borra";

// A new property after `after` (last without it, or when it names no
// property but the title); gives its id.
Result<std::string> add_prop(repo::Repo& repo, const std::string& db_id, const std::string& name,
                             const std::string& type, json::Object cfg, const std::optional<std::string>& after);
// The property's whole name and configuration replaced; on a new name the
// database's formulas that name it are rewritten in the same transaction.
Result<void> update_prop(repo::Repo& repo, const std::string& db_id, const std::string& prop_id,
                         const std::string& name, json::Object cfg);
// The property's entry removed (rows, options and views keep what they hold).
Result<void> delete_prop(repo::Repo& repo, const std::string& db_id, const std::string& prop_id);
// The property placed after `after`, first without it, last when `after`
// names no other property.
Result<void> move_prop(repo::Repo& repo, const std::string& db_id, const std::string& prop_id,
                       const std::optional<std::string>& after);
// A relation from the database to `target`, with a twin property there when
// `twin_name` is given; both databases are saved together or not at all.
// Gives the id of the property in the database.
Result<std::string> add_relation(repo::Repo& repo, const std::string& db_id, const std::string& name,
                                 const std::string& target, const std::optional<std::string>& twin_name);

struct OptionRequest {
  std::string id{};  // empty: a new id
  std::string name{};
  std::string color = "default";
  std::optional<std::string> k{};  // empty or none: the option's own, else after the last
};
// Creates or rewrites one select option of the property; gives its id.
Result<std::string> set_option(repo::Repo& repo, const std::string& db_id, const std::string& prop_id,
                               const OptionRequest& option);
// The option's entry removed; rows keep the values that name it.
Result<void> delete_option(repo::Repo& repo, const std::string& db_id, const std::string& prop_id,
                           const std::string& option_id);

}  // namespace plumwick::db::ops
