// The per-account database cache: at most 12 databases with their schema,
// their rows as the projection holds them, their formula properties and the
// derived cells computed from them, plus the projection's own bookkeeping
// (time zone, which databases are projected, which pages are in the trash,
// change counters) and the index of which pages' derived cells depend on
// which pages.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "crdt/database/database.h"
#include "engine/db/dates.h"
#include "engine/db/formula/compile.h"
#include "engine/db/formula/types.h"
#include "engine/db/projection.h"
#include "engine/db/rows.h"
#include "engine/db/values.h"

namespace plumwick::db {

inline constexpr std::size_t kCachedDatabases = 12;

// One formula property of a database: its record, and why it cannot be
// evaluated when its check failed. A blank expression has neither a
// formula nor an error.
struct FormulaProp {
  PropDef prop;
  std::string expr;
  std::shared_ptr<const formula::CompiledFormula> compiled;
  std::optional<formula::FormulaError> error;
  formula::Type result = formula::Type::of(formula::Type::Tag::empty);
};

// The computed row, kept while nothing it depends on changes.
struct DerivedCells {
  std::shared_ptr<const DbRow> row;
};

struct DbCacheEntry {
  // The schema once read; null with `schema_read` set is the answer that
  // the id names no database, kept until a page with that id is written.
  std::shared_ptr<const DbSchema> schema;
  bool schema_read = false;
  std::optional<std::map<std::string, RowRecord>> rows;  // none until loaded
  std::shared_ptr<const std::vector<FormulaProp>> formulas;
  bool has_volatile = false;
  std::map<std::string, DerivedCells> derived;
  std::optional<std::int64_t> derived_minute;  // epoch minute of the first derived value
  // Twin property id -> (page id -> rows of this database whose twin
  // property holds that page).
  std::optional<std::map<std::string, std::map<std::string, std::set<std::string>>>> row_index;
  std::optional<std::pair<std::vector<std::string>, std::uint64_t>> row_list;  // rows, rows_gen taken at
  std::optional<std::map<std::string, std::map<std::string, std::int64_t>>> unique_ids;
  std::uint64_t last_used = 0;

  void drop_formulas_and_derived() {
    formulas.reset();
    has_volatile = false;
    derived.clear();
    derived_minute.reset();
  }
};

class DbCache {
 public:
  explicit DbCache(dates::Zone zone) : zone(zone) {}

  // The entry, created empty when missing (evicting the least recently used
  // of 12); stamps its use.
  DbCacheEntry& entry(const std::string& db_id);
  // The entry when cached; no stamp.
  DbCacheEntry* find(const std::string& db_id);
  // Drops the derived cells of the pages and, transitively, of every page
  // that depends on them.
  void invalidate(std::vector<std::string> ids);
  // Every entry drops its formulas and derived cells; the dependents index
  // is emptied.
  void drop_all_derived();
  // Everything cached goes (the bookkeeping stays).
  void clear();

  dates::Zone zone;
  bool ensured = false;
  std::set<std::string> projected;
  std::set<std::string> trashed;
  std::uint64_t proj_gen = 0;
  std::uint64_t rows_gen = 0;
  std::map<std::string, DbCacheEntry> entries;
  std::uint64_t tick = 0;
  std::map<std::string, std::set<std::string>> dependents;
  // Rows being computed, and how deep the computation is nested.
  std::set<std::string> in_progress;
  std::size_t depth = 0;
};

namespace cache {

// Whether a formula text reads the clock (now() or today()).
bool is_volatile(std::string_view expr);
// The database's formula properties compiled against its properties, in
// schema order; sets the entry's volatile flag.
std::shared_ptr<const std::vector<FormulaProp>> formulas(DbCache& cache, const std::string& db_id,
                                                         const std::vector<PropDef>& props);
// Records that the dependent's derived cells read the used page.
void add_dependent(DbCache& cache, const std::string& used, const std::string& dependent);

}  // namespace cache
}  // namespace plumwick::db
