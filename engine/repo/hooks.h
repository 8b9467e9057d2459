// What the repository needs from its surroundings: clocks, a log sink, the
// writer of a space's name and icon, and the database projection. Each has a
// plain default.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/database/database.h"
#include "crdt/json/json.h"

namespace plumwick {
class DocState;
class Editor;
}  // namespace plumwick

namespace plumwick::repo {

class Repo;

// Row id -> the row ids one relation property holds in that row.
using RelationLinks = std::map<std::string, std::set<std::string>>;
// Unique-ID property id -> (row id -> the number that row must be given).
using UniqueIdFixes = std::map<std::string, std::map<std::string, std::int64_t>>;

// The database projection of database pages and what the repairs after sync
// read of databases. The projection defaults do nothing; the readers default
// to reading the documents themselves, without a cache.
class DatabaseProjection {
 public:
  virtual ~DatabaseProjection() = default;
  // Builds the projection of every database once (sets the built flag).
  virtual void rebuild(Repo&) {}
  // Writes one saved page's part of the projection.
  virtual void write_db(Repo&, const std::string& /*doc_id*/, DocState& /*state*/) {}
  // Drops what is cached of a purged document (its rows went with it).
  virtual void forget_doc(Repo&, const std::string& /*doc_id*/) {}

  // The schema of a database page the page index holds; none otherwise.
  virtual std::optional<DbSchema> db_schema(Repo& repo, const std::string& db_id);
  // Every row of the database (live rows only, none while the database is
  // in the trash) with the ids its relation property `prop_id` holds.
  virtual RelationLinks relation_links(Repo& repo, const std::string& db_id, const std::string& prop_id);
  // Rows whose unique ID is missing or taken by an earlier row (by creation
  // time, then id), with their new numbers. A non-empty result marks the
  // database dirty while the repository's mark-dirty flag is set.
  virtual UniqueIdFixes unique_id_fixes(Repo& repo, const std::string& db_id, const std::vector<PropDef>& props);
  // Drops a cached unique-ID result of the database.
  virtual void forget_unique_ids(Repo&, const std::string& /*db_id*/) {}
};

struct RepoHooks {
  // Milliseconds since the Unix epoch (0 before 1970).
  std::function<std::int64_t()> wall_ms;
  // A monotonic clock in milliseconds, for the flush due rules.
  std::function<std::int64_t()> mono_ms;
  // Warnings: a target ("plumwick_engine::repo") and a message.
  std::function<void(std::string_view, std::string_view)> log;
  // Writes a space's name and icon into its space document. The default
  // sets ["s", "name"] and ["s", "icon"].
  std::function<void(Editor&, const std::optional<std::string>&, const std::optional<json::Value>&)>
      write_space_meta;
  std::shared_ptr<DatabaseProjection> database;
};

}  // namespace plumwick::repo
