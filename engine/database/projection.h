// The database projection as the repository's `DatabaseProjection`: after a
// page is saved its part of db_prop and db_value is rewritten, a purged
// page leaves the cache (its rows go with the purge), and the first use of
// an opened repository checks the stamp ("1|" and the zone's name) and
// rebuilds everything when it differs.
// The database cache is kept consistent with every write.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/database/cache.h"
#include "engine/repo/hooks.h"

namespace plumwick::db {

inline constexpr int kProjectionVersion = 1;

class Projection final : public repo::DatabaseProjection {
 public:
  explicit Projection(dates::Zone zone) : cache_(zone) {}

  DbCache& cache() { return cache_; }

  // Brings the projection up to date once per repository.
  void ensure_current(repo::Repo& repo);
  // Rewrites one saved page's part of the projection.
  void write_page(repo::Repo& repo, const std::string& page_id, DocState& state);
  // Drops what the cache holds of a purged page (the purge deleted its rows).
  void forget_page(repo::Repo& repo, const std::string& page_id);
  // Makes sure the database's rows are loaded into its entry.
  void load_values(repo::Repo& repo, const std::string& db_id);
  // A copy of a cached row; an empty record when the row is not projected.
  RowRecord row(repo::Repo& repo, const std::string& db_id, const std::string& row_id);
  // The cached row itself, null when the row is not projected. It stays
  // valid only until another database is loaded (which can evict this one)
  // or the database's rows change.
  const RowRecord* find_row(repo::Repo& repo, const std::string& db_id, const std::string& row_id);
  // The stamp of the current format and zone.
  std::string stamp() const;

  void rebuild(repo::Repo& repo) override { ensure_current(repo); }
  void write_db(repo::Repo& repo, const std::string& doc_id, DocState& state) override {
    write_page(repo, doc_id, state);
  }
  void forget_doc(repo::Repo& repo, const std::string& doc_id) override { forget_page(repo, doc_id); }
  std::optional<DbSchema> db_schema(repo::Repo& repo, const std::string& db_id) override;
  // The stored schema shared with the cache, without a copy; null for none.
  std::shared_ptr<const DbSchema> schema(repo::Repo& repo, const std::string& db_id);
  void forget_unique_ids(repo::Repo& repo, const std::string& db_id) override;
  repo::UniqueIdFixes unique_id_fixes(repo::Repo& repo, const std::string& db_id,
                                      const std::vector<PropDef>& props) override;

 private:
  // One page written; false when a statement failed.
  bool write_page_checked(repo::Repo& repo, const std::string& page_id, DocState& state);

  DbCache cache_;
};

// A projection in the named zone; the empty name (or one that names no
// zone) means the machine's zone, UTC when that cannot be found.
std::shared_ptr<Projection> make_projection(std::string_view zone_name = {});
// The repository's projection when it has this one installed.
Projection* projection_of(repo::Repo& repo);

}  // namespace plumwick::db
