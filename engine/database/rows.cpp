/*
 * Computes database rows from stored records and caches them. shared_row is the centre: it returns
 * the cached row or builds one in a fixed order, stored cells first, then relations, rollups and
 * formulas, since each stage reads the results of the one before. Rollups and formulas can call
 * shared_row for rows of other databases, so it recurses; the cache's in_progress set and depth
 * counter stop cycles and deep chains. Loading another database can evict cache entries, so
 * references into the cache must not be used across such a load. Clock-dependent rows are kept for
 * one minute at most once drop_stale_volatile is called.
 */
#include "engine/database/rows.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "engine/db/formula/eval.h"
#include "engine/db/numbers.h"
#include "engine/db/rollups.h"
#include "engine/repo/repo.h"
#include "engine/store/trash_check.h"

namespace plumwick::db {

namespace {

// The result points into `schema` and lives only as long as it does.
const PropDef* prop_by_id(const DbSchema& schema, std::string_view id) {
  for (const PropDef& p : schema.props)
    if (p.id == id) return &p;
  return nullptr;
}

std::optional<std::string> cfg_text(const PropDef& p, std::string_view key) {
  const json::Value* v = p.cfg.find(key);
  auto s = v ? v->as_string() : std::nullopt;
  return s ? std::optional<std::string>(std::string(*s)) : std::nullopt;
}

// Integers come back exactly; other numbers go through a double and are clamped to the 64-bit
// range. A missing or non-numeric value gives none, which unique_numbers treats as a row without a
// number.
std::optional<std::int64_t> stored_number(const RowRecord& r, const std::string& prop_id) {
  auto it = r.values.values.find(prop_id);
  if (it == r.values.values.end() || !it->second.is_number()) return std::nullopt;
  if (auto i = it->second.as_i64()) return *i;
  return saturating_i64(it->second.as_f64().value_or(0));
}

// Looks at the direct parent only, so a page nested deeper inside the database is not a row of it.
bool is_row_of(repo::Repo& repo, const std::string& page_id, const std::string& db_id) {
  const store::PageRow* r = repo.page_index().row(page_id);
  return r && r->parent == store::ParentRef::db(db_id);
}

// Whole minutes, rounded down: 119,999 ms is minute 1 and 120,000 ms is minute 2.
std::int64_t minute_of(std::int64_t ms) { return ms / 60'000; }

// The row accessor of formula evaluation for one computed row.
class RowContext final : public formula::RowAccess {
 public:
  // The cells are read while the formulas run and changed only afterwards.
  RowContext(repo::Repo& repo, Projection& projection, std::string db_id, std::string row_id, const DbSchema& schema,
             const std::vector<std::pair<std::string, CellValue>>& cells, std::int64_t now)
      : repo_(repo),
        projection_(projection),
        db_id_(std::move(db_id)),
        row_id_(std::move(row_id)),
        schema_(schema),
        cells_(cells),
        now_(now) {}

  // Rollup cells already hold their results here, while formula cells are still placeholders:
  // shared_row stores formula results only after the last formula has run. An unknown key gives an
  // empty value.
  formula::Value value(std::string_view key) override {
    for (const auto& [id, cell] : cells_)
      if (id == key) return convert(cell, prop_by_id(schema_, id));
    return {};
  }
  std::int64_t now() override { return now_; }
  std::string time_zone() override { return std::string(dates::zone_name(projection_.cache().zone)); }
  std::string row_id() override { return row_id_; }
  std::optional<std::string> person_name(const std::string& person_id) override {
    return db::person_name(repo_, person_id);
  }
  // Reads a property, by its name, from a row that may belong to another database. A page that is
  // unknown, in the trash or not a database row gives an empty value, and so does an unknown name.
  // If two properties share the name, the first in schema order is taken.
  formula::Value page_property(std::string_view page_id, std::string_view name) override {
    const std::string id(page_id);
    const store::PageRow* r = repo_.page_index().row(id);
    if (!r || repo_.page_index().in_trash(id) || r->parent.kind != store::ParentRef::Kind::db) return {};
    const std::string other_db = r->parent.id;
    const auto schema = projection_.schema(repo_, other_db);
    if (!schema) return {};
    const PropDef* prop = nullptr;
    for (const PropDef& p : schema->props)
      if (p.name == name) {
        prop = &p;
        break;
      }
    if (!prop) return {};
    // Records that this row was computed from page `id`. It is done before the read, so the link
    // exists even when that page yields no row now.
    cache::add_dependent(projection_.cache(), id, row_id_);
    const auto row = shared_row(repo_, projection_, other_db, id);
    if (!row) return {};
    for (const auto& [pid, cell] : row->values)
      if (pid == prop->id) return convert(cell, prop);
    return {};
  }

 private:
  // Page titles are resolved through the page index, but person names are not filled in here;
  // formulas ask for those through person_name.
  formula::Value convert(const CellValue& cell, const PropDef* prop) {
    const values::NameLookup pages = [this](const std::string& id) { return page_title(repo_, id); };
    return cell_to_value(cell, prop, projection_.cache().zone, values::no_names(), pages);
  }

  repo::Repo& repo_;
  Projection& projection_;
  std::string db_id_;
  std::string row_id_;
  const DbSchema& schema_;
  const std::vector<std::pair<std::string, CellValue>>& cells_;
  std::int64_t now_;
};

// One value per formula property: the check's error, empty for a blank
// expression, else the evaluation, each within its own work limit. `work`
// adds up the units the evaluations spent.
std::vector<std::pair<std::string, formula::Value>> evaluate_formulas(const std::vector<FormulaProp>& formulas,
                                                                      RowContext& ctx, std::uint64_t& work) {
  std::vector<std::pair<std::string, formula::Value>> out;
  for (const FormulaProp& f : formulas) {
    // An error becomes the cell's value, so one broken formula does not stop the others or the
    // row.
    if (f.error) {
      out.emplace_back(f.prop.id, formula::Value::of_error(*f.error));
    } else if (!f.compiled) {
      out.emplace_back(f.prop.id, formula::Value{});
    } else {
      // Counted afresh for each formula, then added: formulas spending 300 and 500 units raise
      // `work` by 800.
      std::uint64_t spent = 0;
      out.emplace_back(f.prop.id, formula::evaluate(*f.compiled, ctx, &spent));
      work += spent;
    }
  }
  return out;
}

// This row's twin ids: rows of the other database whose twin property
// holds this row.
std::set<std::string> twin_ids(repo::Repo& repo, Projection& projection, const std::string& other_db,
                               const std::string& twin_prop, const std::string& row_id) {
  // The rows must be loaded before the entry is taken, because loading can change what the cache
  // holds.
  projection.load_values(repo, other_db);
  DbCacheEntry& other = projection.cache().entry(other_db);
  if (!other.rows) return {};
  if (!other.row_index) other.row_index.emplace();
  auto index = other.row_index->find(twin_prop);
  // The stored links are reversed once per twin property and kept in the entry. If row A links to
  // X and Y, and row B to X, the index holds X with {A, B} and Y with {A}, so later lookups need
  // no scan of the other database.
  if (index == other.row_index->end()) {
    std::map<std::string, std::set<std::string>> built;
    for (const auto& [id, record] : *other.rows)
      if (auto set = record.values.sets.find(twin_prop); set != record.values.sets.end())
        for (const std::string& target : set->second) built[target].insert(id);
    index = other.row_index->emplace(twin_prop, std::move(built)).first;
  }
  std::set<std::string> out;
  // The index is built from stored records, so each id is checked against the page index again; a
  // page that is no longer a row of that database is left out.
  if (auto found = index->second.find(row_id); found != index->second.end())
    for (const std::string& id : found->second)
      if (is_row_of(repo, id, other_db)) out.insert(id);
  return out;
}

// The relation cell from the row's stored links (`stored`) and, for a twin
// pair, the rows of the other database that link back.
CellValue relation_cell(repo::Repo& repo, Projection& projection, const std::string& db_id, const PropDef& p,
                        std::set<std::string> stored, const std::string& row_id) {
  const auto twin = cfg_text(p, "twin");
  const auto other_db = cfg_text(p, "db");
  if (!twin || !other_db) return CellValue::of_set(CellValue::Kind::relation, std::move(stored));
  const auto other_schema = projection.schema(repo, *other_db);
  const PropDef* q = other_schema ? prop_by_id(*other_schema, *twin) : nullptr;
  // Both properties must be relations that name each other and the other's database. A one-sided
  // setting is treated as a plain relation, so links are not pulled in from a property that does
  // not point back.
  const bool pair = q && p.type == "relation" && q->type == "relation" && cfg_text(*q, "db") == db_id &&
                    cfg_text(*q, "twin") == p.id;
  if (!pair) return CellValue::of_set(CellValue::Kind::relation, std::move(stored));
  const std::set<std::string> twins = twin_ids(repo, projection, *other_db, *twin, row_id);
  // std::includes needs sorted ranges, which std::set provides. With {A, C} stored and {A} linking
  // back, the stored links stand as they are, C included.
  if (std::includes(stored.begin(), stored.end(), twins.begin(), twins.end()))
    return CellValue::of_set(CellValue::Kind::relation, std::move(stored));
  // The other side knows links this row has not stored: {A} stored and {A, B} linking back gives
  // {A, B}. The database is marked dirty because its stored links are behind what is shown.
  repo.mark_db_dirty(db_id);
  stored.insert(twins.begin(), twins.end());
  return CellValue::of_set(CellValue::Kind::relation, std::move(stored));
}

formula::Value rollup_value(repo::Repo& repo, Projection& projection, const DbSchema& schema, const PropDef& p,
                            const std::vector<std::pair<std::string, CellValue>>& cells, const std::string& row_id) {
  const auto rel = cfg_text(p, "rel");
  const PropDef* rel_prop = rel ? prop_by_id(schema, *rel) : nullptr;
  const auto target_db = rel_prop ? cfg_text(*rel_prop, "db") : std::nullopt;
  const auto target_schema = target_db ? projection.schema(repo, *target_db) : nullptr;
  const auto target_id = cfg_text(p, "prop");
  const PropDef* target = target_schema && target_id ? prop_by_id(*target_schema, *target_id) : nullptr;
  // A target exists only if the relation property, its database, that schema and the target
  // property were found, so the dereferences below rely on this check.
  if (!target) return {};
  std::vector<std::string> related;
  store::TrashCheck in_trash(repo.page_index());
  // Reads the finished relation cell, including links merged from the twin side, so relation cells
  // must be complete before any rollup runs.
  for (const auto& [id, cell] : cells)
    if (id == rel_prop->id && cell.kind == CellValue::Kind::relation)
      for (const std::string& r : cell.items)
        if (!in_trash(r)) related.push_back(r);
  std::vector<CellValue> inputs;
  for (const std::string& r : related) {
    cache::add_dependent(projection.cache(), r, row_id);
    std::optional<CellValue> input;
    if (auto row = shared_row(repo, projection, *target_db, r))
      for (const auto& [id, cell] : row->values)
        if (id == target->id) input = cell;
    // A related row that cannot be computed still adds an empty value, so three related pages give
    // three inputs even when one has no row.
    inputs.push_back(input ? std::move(*input) : values::empty_value(target->type));
  }
  const values::NameLookup people = [&](const std::string& id) { return person_name(repo, id); };
  const values::NameLookup pages = [&](const std::string& id) { return page_title(repo, id); };
  return rollups::compute(cfg_text(p, "fn").value_or("show"), inputs, *target, projection.cache().zone, people,
                          pages);
}

}  // namespace

// The current user's name is kept under its own key, other people's under "name." and their id. An
// empty name counts as none.
std::optional<std::string> person_name(repo::Repo& repo, const std::string& person_id) {
  auto name = person_id == repo.user_id() ? repo.kv_get("user_name") : repo.kv_get("name." + person_id);
  if (!name || name->empty()) return std::nullopt;
  return name;
}

std::optional<std::string> page_title(repo::Repo& repo, const std::string& page_id) {
  const store::PageRow* r = repo.page_index().row(page_id);
  if (!r) return std::nullopt;
  return r->title;
}

// None for other property types, which lets shared_row fall through to the stored value.
std::optional<CellValue> stamp_cell(const PropDef& prop, const RowStamps& stamps) {
  if (prop.type == "created_by") return CellValue::of_user(stamps.created_by);
  if (prop.type == "edited_by") return CellValue::of_user(stamps.edited_by);
  if (prop.type == "created_time") return CellValue::of_timestamp(stamps.created_at);
  if (prop.type == "edited_time") return CellValue::of_timestamp(stamps.edited_at);
  return std::nullopt;
}

std::vector<std::string> row_ids(repo::Repo& repo, Projection& projection, const std::string& db_id) {
  DbCache& cache = projection.cache();
  DbCacheEntry& e = cache.entry(db_id);
  // The list is good only for the generation it was read in; once rows_gen moves on it is read
  // again. Callers get a copy, so they can loop over it while computing rows changes the cache.
  if (e.row_list && e.row_list->second == cache.rows_gen) return e.row_list->first;
  std::vector<std::string> rows = repo.database_rows(db_id);
  e.row_list = std::pair{rows, cache.rows_gen};
  return rows;
}

// Finds the rows whose stored unique number is missing, not positive or already taken, and gives
// them new ones. The result is cached, even when empty, and returned by reference into the cache
// entry, so it must not be used after that entry may have been evicted.
const repo::UniqueIdFixes& unique_numbers(repo::Repo& repo, Projection& projection, const std::string& db_id,
                                          const std::vector<PropDef>& props) {
  DbCache& cache = projection.cache();
  if (DbCacheEntry* e = cache.find(db_id); e && e->unique_ids) return *e->unique_ids;
  repo::UniqueIdFixes out;
  std::vector<const PropDef*> uid_props;
  for (const PropDef& p : props)
    if (p.type == "unique_id") uid_props.push_back(&p);
  if (!uid_props.empty()) {
    projection.load_values(repo, db_id);
    const std::vector<std::string> rows = row_ids(repo, projection, db_id);
    DbCacheEntry& e = cache.entry(db_id);
    for (const PropDef* p : uid_props) {
      std::vector<std::tuple<std::int64_t, std::string, std::optional<std::int64_t>>> items;
      // The maximum over the whole list is found before any number is given, so new numbers lie
      // above the stored ones.
      std::optional<std::int64_t> largest;
      for (const std::string& id : rows) {
        const store::PageRow* r = repo.page_index().row(id);
        std::optional<std::int64_t> n;
        if (e.rows)
          if (auto it = e.rows->find(id); it != e.rows->end()) n = stored_number(it->second, p->id);
        if (n) largest = std::max(largest.value_or(*n), *n);
        items.emplace_back(r ? r->created_at : 0, id, n);
      }
      // Oldest first, with the id deciding ties, so the earliest row keeps a disputed number and
      // the outcome does not depend on the order of the row list.
      std::sort(items.begin(), items.end(),
                [](const auto& a, const auto& b) { return std::tie(std::get<0>(a), std::get<1>(a)) <
                                                          std::tie(std::get<0>(b), std::get<1>(b)); });
      // With A and B both holding 1, C holding none and D holding 5, in that order of age, A keeps
      // 1, B gets 6, C gets 7 and D keeps 5.
      std::set<std::int64_t> used;
      std::int64_t next = std::max<std::int64_t>(largest.value_or(0), 0);
      std::map<std::string, std::int64_t> fixes;
      for (const auto& [at, id, n] : items) {
        if (n && *n > 0 && used.insert(*n).second) continue;
        // Past the largest signed 64-bit number there is none to give.
        if (next == std::numeric_limits<std::int64_t>::max()) continue;
        fixes[id] = ++next;
      }
      if (!fixes.empty()) out[p->id] = std::move(fixes);
    }
  }
  // The numbers handed out exist only in the cache so far, so the database is marked as differing
  // from what is stored.
  if (!out.empty()) repo.mark_db_dirty(db_id);
  return cache.entry(db_id).unique_ids.emplace(std::move(out));
}

repo::UniqueIdFixes Projection::unique_id_fixes(repo::Repo& repo, const std::string& db_id,
                                                const std::vector<PropDef>& props) {
  return unique_numbers(repo, *this, db_id, props);
}

// Drops the computed rows of a database with volatile formulas once the clock has entered another
// minute: rows computed at 10:00:59 are stale at 10:01:00. Databases without such formulas keep
// their rows.
void drop_stale_volatile(repo::Repo& repo, Projection& projection, const std::string& db_id) {
  DbCache& cache = projection.cache();
  DbCacheEntry* e = cache.find(db_id);
  if (!e || !e->has_volatile || e->derived.empty()) return;
  if (e->derived_minute == minute_of(repo.now_ms())) return;
  // The ids are collected first, so the list handed to invalidate does not depend on the map it
  // may change.
  std::vector<std::string> ids;
  for (const auto& [id, row] : e->derived) ids.push_back(id);
  cache.invalidate(std::move(ids));
  e->derived_minute.reset();
}

// The entry point when only the row's id is known: the database comes from the page's parent.
// Unlike shared_row it brings the projection up to date and drops stale volatile rows itself.
std::optional<DbRow> db_row(repo::Repo& repo, Projection& projection, const std::string& row_id) {
  projection.ensure_current(repo);
  if (!repo.ensure_page_index()) return std::nullopt;
  const store::PageRow* page = repo.page_index().row(row_id);
  if (!page || page->parent.kind != store::ParentRef::Kind::db) return std::nullopt;
  const std::string db_id = page->parent.id;
  drop_stale_volatile(repo, projection, db_id);
  return compute_row(repo, projection, db_id, row_id);
}

// Same as shared_row but returns a copy, which the caller may change without touching the cached
// row.
std::optional<DbRow> compute_row(repo::Repo& repo, Projection& projection, const std::string& db_id,
                                 const std::string& row_id) {
  auto row = shared_row(repo, projection, db_id, row_id);
  if (!row) return std::nullopt;
  return *row;
}

// Returns the cached row, or computes and caches it; null when the page or the schema is missing.
// It does not check the age of volatile rows, so callers run drop_stale_volatile beforehand, as
// db_query and db_row do.
std::shared_ptr<const DbRow> shared_row(repo::Repo& repo, Projection& projection, const std::string& db_id,
                                        const std::string& row_id) {
  DbCache& cache = projection.cache();
  if (DbCacheEntry* e = cache.find(db_id))
    if (auto it = e->derived.find(row_id); it != e->derived.end()) return it->second.row;
  if (!repo.ensure_page_index()) return nullptr;
  const store::PageRow* index_row = repo.page_index().row(row_id);
  if (!index_row) return nullptr;
  // Copied because the computation below reaches into other databases, and a pointer into the page
  // index should not have to survive that.
  const store::PageRow page = *index_row;
  const std::shared_ptr<const DbSchema> schema = projection.schema(repo, db_id);
  if (!schema) return nullptr;
  // A row met again while it is being computed, or one nested too deep for
  // the stack, gets its stored cells only and is not kept.
  const bool inserted = cache.in_progress.insert(row_id).second;
  const bool reentered = !inserted || cache.depth >= kMaxRowNesting;

  // The stored record and the unique numbers are read in place: everything
  // taken from them is taken before a related database loads, which could
  // evict this one.
  const repo::UniqueIdFixes& numbers = unique_numbers(repo, projection, db_id, schema->props);
  // Stands in for a row that is not projected yet, so the code below can read empty values without
  // a null check. It is static so the reference stays valid.
  static const RowRecord kNoRecord;
  const RowRecord* found = projection.find_row(repo, db_id, row_id);
  const RowRecord& record = found ? *found : kNoRecord;

  RowStamps stamps;
  stamps.created_by = page.created_by;
  stamps.created_at = page.created_at;
  // The editor and the edit time are chosen by the same test, so they come from one source: the
  // record if it has an edit time, otherwise the page.
  stamps.edited_by = record.edited_at ? record.edited_by : page.updated_by;
  stamps.edited_at = record.edited_at.value_or(page.updated_at);

  std::vector<std::pair<std::string, CellValue>> cells;
  cells.reserve(schema->props.size());
  // Relation cells wait for the stored links of their properties.
  std::vector<std::pair<std::size_t, std::set<std::string>>> links;
  for (const PropDef& p : schema->props) {
    CellValue cell;
    if (p.type == "formula" || p.type == "rollup") {
      cell = CellValue::of(CellValue::Kind::computed);
    } else if (p.type == "relation") {
      auto it = record.values.sets.find(p.id);
      // The index is taken before the cell is appended, so it is this property's position in both
      // `cells` and the schema. The links are copied, since `record` may be gone when they are
      // used.
      links.emplace_back(cells.size(), it != record.values.sets.end() ? it->second : std::set<std::string>{});
    } else if (p.type == "unique_id") {
      cell = values::read_cell(p, record.values, record.title);
      // A number given by unique_numbers replaces the stored one, which was missing, not positive
      // or a repeat.
      if (auto prop = numbers.find(p.id); prop != numbers.end())
        if (auto n = prop->second.find(row_id); n != prop->second.end()) cell.uid = n->second;
    } else if (auto stamp = stamp_cell(p, stamps)) {
      cell = std::move(*stamp);
    } else {
      cell = values::read_cell(p, record.values, record.title);
    }
    cells.emplace_back(p.id, std::move(cell));
  }
  // Copied now because resolving relations can load other databases and evict the record.
  RichText title = record.title;
  std::string preview = record.preview;
  std::optional<std::string> image = record.image;
  std::optional<Cover> cover = record.cover;
  // From here on `record` and `numbers` may dangle.
  for (auto& [i, stored] : links)
    cells[i].second = relation_cell(repo, projection, db_id, schema->props[i], std::move(stored), row_id);

  std::uint64_t work = 0;
  // A reentered row skips rollups and formulas; their cells keep the blank computed placeholder,
  // which is what the row that asked for it sees.
  if (!reentered) {
    ++cache.depth;
    // Rollups go before formulas so that a formula can use a rollup's result from the same row.
    for (std::size_t i = 0; i < schema->props.size(); ++i)
      if (schema->props[i].type == "rollup")
        cells[i].second = CellValue::of_computed(rollup_value(repo, projection, *schema, schema->props[i], cells, row_id));
    const auto formulas = cache::formulas(cache, db_id, schema->props);
    if (!formulas->empty()) {
      RowContext ctx(repo, projection, db_id, row_id, *schema, cells, repo.now_ms());
      // The results are collected in full before the first cell is overwritten, because `ctx`
      // reads `cells` by reference during evaluation.
      for (auto& [id, value] : evaluate_formulas(*formulas, ctx, work))
        for (auto& [cid, cell] : cells)
          if (cid == id) cell = CellValue::of_computed(std::move(value));
    }
    --cache.depth;
  }

  auto made = std::make_shared<DbRow>();
  DbRow& row = *made;
  if (page.icon)
    row.icon = page.icon->kind == store::Icon::Kind::emoji ? Icon::emoji(page.icon->value)
                                                           : Icon::attachment(page.icon->value);
  row.id = row_id;
  row.db = db_id;
  row.title = std::move(title);
  row.values = std::move(cells);
  row.key = page.sort_key;
  row.preview = std::move(preview);
  row.image = std::move(image);
  row.cover = std::move(cover);
  row.created_at = page.created_at;
  row.updated_at = page.updated_at;

  // Covers this row's own formulas; rows read along the way carry their own count. db_query adds
  // these up, also for rows taken from the cache.
  row.work = work;

  // Only the call that set the mark removes it. If a reentered call did so, the outer computation
  // of the same row would lose its protection against cycles.
  if (inserted) cache.in_progress.erase(row_id);
  if (!reentered) {
    // The entry is looked up again, since the one seen at the start may have been evicted
    // meanwhile.
    DbCacheEntry& e = cache.entry(db_id);
    // The minute belongs to the first row put into an empty map. Rows added later share it, so the
    // whole set goes stale by its oldest member.
    if (e.derived.empty()) e.derived_minute = minute_of(repo.now_ms());
    e.derived[row_id].row = made;
  }
  // A reentered row is returned but not cached, so its blank computed cells are not served to
  // later readers.
  return made;
}

}  // namespace plumwick::db
