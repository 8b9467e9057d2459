// Repairs of databases after changes from other devices: relation
// properties adopt the twin another database names for them, two-way links
// get their missing back-links once both rows have settled, and rows without
// a unique ID of their own are numbered. Every repair is an ordinary edit.
#include <algorithm>
#include <limits>
#include <tuple>

#include "engine/repo/cells.h"
#include "engine/repo/repo.h"

namespace plumwick::repo {

namespace {

// Five minutes in milliseconds. A missing back-link is written only when both rows were last
// updated at least this long ago.
constexpr std::int64_t kSettleMs = 300'000;

bool is_relation(const PropDef& p) { return p.type == "relation"; }

// The pointer leads into `schema.props`, so it is valid only while that schema lives and its list
// is unchanged.
const PropDef* prop_by_id(const DbSchema& schema, std::string_view id) {
  for (const PropDef& p : schema.props)
    if (p.id == id) return &p;
  return nullptr;
}

// The configuration `prop` may adopt from `twin` of database `target`: only
// for a relation into `target` that names no twin yet.
std::optional<json::Object> adoptable_twin(const DbSchema& own, const PropDef& twin, std::string_view target) {
  // `twin` must itself name a property of `own`. That property then has to exist, be a relation
  // into `target` and have no twin, or nothing is adopted.
  const auto named = prop_cfg::twin(twin);
  if (!named) return std::nullopt;
  const PropDef* p = prop_by_id(own, *named);
  if (!p || !is_relation(*p) || prop_cfg::db(*p) != target || prop_cfg::twin(*p)) return std::nullopt;
  // The configuration is built from nothing, so it holds just these two keys, and a caller that
  // assigns it replaces whatever the property had before.
  return json::Object().set("db", std::string(target)).set("twin", twin.id);
}

// Four references must agree: each property names the other's database and the other's ID. One
// side naming the other is not enough, since back-links would then be written for a relation that
// does not answer.
bool is_twin_pair(std::string_view d, const PropDef& p, std::string_view t, const PropDef& q) {
  return is_relation(p) && is_relation(q) && prop_cfg::db(p) == t && prop_cfg::db(q) == d &&
         prop_cfg::twin(p) == q.id && prop_cfg::twin(q) == p.id;
}

const json::Value* value_of(const DocState& state, const Path& path) { return state.get(path); }

}  // namespace

// ---- What the repairs read, by default straight from the documents ---------

std::optional<DbSchema> DatabaseProjection::db_schema(Repo& repo, const std::string& db_id) {
  // The index has to be ready before a row is looked up in it. An unknown ID, a page that is no
  // database and a document that does not load all give nullopt, which the repairs take as a
  // reason to skip.
  if (!repo.ensure_page_index()) return std::nullopt;
  const store::PageRow* row = repo.page_index().row(db_id);
  if (!row || !row->is_db) return std::nullopt;
  const DocState* state = repo.load_doc_state(db_id);
  if (!state) return std::nullopt;
  return database::schema_of(*state);
}

RelationLinks DatabaseProjection::relation_links(Repo& repo, const std::string& db_id, const std::string& prop_id) {
  RelationLinks out;
  for (const std::string& row : repo.database_rows(db_id)) {
    // The entry is created before the document is loaded, so a row without links, or one that
    // cannot be loaded, still appears with an empty set.
    std::set<std::string>& linked = out[row];
    const DocState* state = repo.load_doc_state(row);
    if (!state) continue;
    // A link is a register of its own at prop / property ID / linked page ID with the value true.
    // Any other value at such a path does not count as a link.
    for (const auto& [path, r] : state->reg())
      if (path.size() == 3 && path[0] == "prop" && path[1] == prop_id && r.value == json::Value(true))
        linked.insert(path[2]);
  }
  return out;
}

// Works in two passes per property: the first finds the largest number in use, the second hands
// out numbers above it. For rows holding 3, 3 and nothing, in order of creation, the first keeps 3
// and the others get 4 and 5.
UniqueIdFixes DatabaseProjection::unique_id_fixes(Repo& repo, const std::string& db_id,
                                                  const std::vector<PropDef>& props) {
  UniqueIdFixes out;
  std::vector<std::pair<std::int64_t, std::string>> rows;
  for (const std::string& id : repo.database_rows(db_id)) {
    const store::PageRow* r = repo.page_index().row(id);
    rows.emplace_back(r ? r->created_at : 0, id);
  }
  // Sorted by creation time and then by ID, so the oldest holder of a duplicated number keeps it
  // and the outcome does not depend on the order in which rows were listed.
  std::sort(rows.begin(), rows.end());
  for (const PropDef& p : props) {
    if (p.type != "unique_id") continue;
    std::vector<std::optional<std::int64_t>> numbers;
    // Starting at 0 makes 1 the first number given out, even when the numbers found are all
    // negative.
    std::int64_t largest = 0;
    for (const auto& [at, id] : rows) {
      std::optional<std::int64_t> n;
      if (const DocState* state = repo.load_doc_state(id)) n = meta::integer(value_of(*state, Path{"prop", p.id}));
      if (n) largest = std::max(largest, *n);
      numbers.push_back(n);
    }
    std::set<std::int64_t> held;
    std::map<std::string, std::int64_t> fixes;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::optional<std::int64_t> n = numbers[i];
      // A row keeps its number only if it is positive and no earlier row holds it; `insert`
      // reports false for a repeat.
      if (n && *n > 0 && held.insert(*n).second) continue;
      // Past the largest number the count cannot go on: leave the row.
      if (largest == std::numeric_limits<std::int64_t>::max()) continue;
      fixes[rows[i].second] = ++largest;
    }
    if (!fixes.empty()) out[p.id] = std::move(fixes);
  }
  if (!out.empty()) repo.mark_db_dirty(db_id);
  return out;
}

std::vector<std::string> Repo::database_rows(const std::string& db_id) {
  // A database that is unknown or in the trash has no rows here, so the repairs find nothing to
  // change in it.
  if (!ensure_page_index() || !page_index_.row(db_id) || page_index_.in_trash(db_id)) return {};
  std::vector<std::string> out;
  const store::ParentRef parent = store::ParentRef::db(db_id);
  for (const std::string& id : page_index_.all_children(parent)) {
    const store::PageRow* r = page_index_.row(id);
    // Only live pages whose direct parent is this database count as rows.
    if (r && r->parent == parent && r->live()) out.push_back(id);
  }
  return out;
}

// ---- The repairs ----------------------------------------------------------------

Result<std::size_t> Repo::reproject_database(const std::string& db_id) {
  // Used when no hook supplies a projection. It is static and so shared by every Repo that lacks
  // one.
  static DatabaseProjection plain;
  DatabaseProjection& dbs = hooks_.database ? *hooks_.database : plain;
  // The projection is rebuilt once per Repo, before the first question is put to it.
  if (!db_projection_built_) {
    dbs.rebuild(*this);
    db_projection_built_ = true;
  }
  const std::optional<DbSchema> schema = dbs.db_schema(*this, db_id);
  if (!schema) return std::size_t{0};
  const std::int64_t now = now_ms();
  std::size_t count = 0;
  // Every repair is written through here, so `count` is the number of edits made. A failing edit
  // ends the whole run with its error, and this function does not undo the earlier ones.
  const auto set = [&](const std::string& doc, Path path, json::Value value) -> Result<void> {
    PW_TRY(edit(doc, EditOptions::on_page(), [&](Editor& e) { e.push_op(std::move(path), std::move(value)); }));
    ++count;
    return {};
  };

  // Relations adopt the twin that a property of their target names.
  for (const PropDef& p : schema->props) {
    if (!is_relation(p)) continue;
    const auto target = prop_cfg::db(p);
    if (!target) continue;
    const std::optional<DbSchema> other = dbs.db_schema(*this, std::string(*target));
    if (!other) continue;
    for (const PropDef& q : other->props) {
      if (!is_relation(q) || prop_cfg::twin(q) != p.id) continue;
      std::optional<json::Object> cfg = adoptable_twin(*schema, q, *target);
      if (!cfg || prop_cfg::twin(p)) continue;
      // The copy keeps everything but the configuration, because the property is written back
      // whole under its ID.
      PropDef adopted = p;
      adopted.cfg = std::move(*cfg);
      PW_TRY(set(db_id, Path{"schema", p.id}, json::Value(database::prop_to_json(adopted))));
    }
  }

  // Two-way relations get the back-links one side lacks.
  const std::optional<DbSchema> now_schema = dbs.db_schema(*this, db_id);
  // The schema has been read a second time because the loop above may have given relations a twin,
  // and those pairs are to be linked in this same run.
  if (!now_schema) return count;
  for (const PropDef& p : now_schema->props) {
    if (!is_relation(p)) continue;
    const auto twin = prop_cfg::twin(p);
    const auto target = prop_cfg::db(p);
    if (!twin || !target) continue;
    const std::optional<DbSchema> other = dbs.db_schema(*this, std::string(*target));
    const PropDef* q = other ? prop_by_id(*other, *twin) : nullptr;
    if (!q || !is_twin_pair(db_id, p, *target, *q)) continue;
    const relation::RelationSide a{db_id, p.id, dbs.relation_links(*this, db_id, p.id)};
    const relation::RelationSide b{std::string(*target), q->id, dbs.relation_links(*this, std::string(*target), q->id)};
    // A set, because both directions can report the same gap: a relation that is its own twin
    // gives two identical sides.
    std::set<relation::LinkGap> gaps;
    relation::missing_back_links(gaps, a, b);
    relation::missing_back_links(gaps, b, a);
    for (const auto& [row, prop, linked] : gaps) {
      // "t" names the text of a property, never a set item; page ids are
      // never "t".
      if (linked == "t") continue;
      // A page the index does not know counts as updated at 0, which reads as settled long ago.
      const auto updated = [&](const std::string& id) {
        const store::PageRow* r = page_index_.row(id);
        return r ? r->updated_at : 0;
      };
      // A row edited two minutes ago gives 120,000, below the limit, so the gap is left and the
      // database marked dirty for a later run. The remaining gaps are still handled.
      if (now - updated(row) < kSettleMs || now - updated(linked) < kSettleMs) {
        dirty_dbs_.insert(db_id);
        continue;
      }
      PW_TRY(set(row, Path{"prop", prop, linked}, json::Value(true)));
    }
  }

  // Rows without a unique ID of their own are numbered.
  dbs.forget_unique_ids(*this, db_id);
  // Marking is off only while the fixes are worked out. The earlier value is put back, not simply
  // true, and before the writes below, so those run under the caller's setting.
  const bool mark = std::exchange(db_mark_dirty_, false);
  const UniqueIdFixes fixes = dbs.unique_id_fixes(*this, db_id, now_schema->props);
  db_mark_dirty_ = mark;
  for (const auto& [prop, rows] : fixes)
    for (const auto& [row, number] : rows) PW_TRY(set(row, Path{"prop", prop}, json::Value(number)));
  return count;
}

Result<std::size_t> Repo::reproject_dirty_databases() {
  // The loop walks its own copy of the IDs, so a database marked dirty again during its repair is
  // not visited twice in this pass.
  const std::set<std::string> ids = take_dirty_dbs();
  std::size_t total = 0;
  for (const std::string& id : ids) total += PW_TRY(reproject_database(id));
  return total;
}

}  // namespace plumwick::repo
