// What the repository needs from its surroundings: clocks, a log sink, and
// the narrow interfaces through which later subsystems (the database
// projection, the space metadata writer) plug in. Each has a plain default.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "crdt/json.h"

namespace plumwick {
class DocState;
class Editor;
}  // namespace plumwick

namespace plumwick::repo {

class Repo;

// The database projection of database pages. The default does nothing.
class DatabaseProjection {
 public:
  virtual ~DatabaseProjection() = default;
  // Builds the projection of every database once (sets the built flag).
  virtual void rebuild(Repo&) {}
  // Writes one saved page's part of the projection.
  virtual void write_db(Repo&, const std::string& /*doc_id*/, DocState& /*state*/) {}
  // Drops a purged document's rows and cached values.
  virtual void forget_doc(Repo&, const std::string& /*doc_id*/) {}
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
