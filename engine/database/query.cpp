/*
 * Turns a JSON request into a DbQuery and answers it from the projection. db_query first brings
 * the projection up to date and drops clock-dependent rows that are out of date, then takes each
 * row id through shared_row, the work total, the filters, the time window and the search. The rows
 * that pass are sorted and grouped while still shared with the cache, and copied into the result
 * only after the cut to the limit. The chosen view, the property lookup and the group property
 * point into one local schema, which is why it is moved into the result last.
 */
#include "engine/database/query.h"

#include "engine/database/rows.h"
#include "engine/db/numbers.h"
#include "engine/db/rollups.h"
#include "engine/repo/repo.h"

namespace plumwick::db::query {

namespace {

// A number that is not an integer counts as missing, so a window starting at 1.5 is dropped
// instead of rounded.
std::optional<std::int64_t> strict_i64(const json::Value* v) {
  if (!v || !v->is_integer()) return std::nullopt;
  return v->as_i64();
}


std::string type_text(const formula::Type& t) {
  using Tag = formula::Type::Tag;
  switch (t.tag) {
    case Tag::number: return "number";
    case Tag::boolean: return "checkbox";
    case Tag::date: return "date";
    case Tag::person: return "person";
    case Tag::page: return "relation";
    default: return "text";
  }
}

}  // namespace

// Only "db" is required. A "view", "sorts", "search", "window" or "limit" of the wrong JSON type
// is skipped as if absent, so a limit given as the string "10" leaves the query unlimited instead
// of failing it.
std::optional<DbQuery> query_from_json(const json::Value& value) {
  const json::Object* o = value.as_object();
  if (!o) return std::nullopt;
  const json::Value* db = o->find("db");
  if (!db || !db->is_string()) return std::nullopt;
  DbQuery q;
  q.db = std::string(*db->as_string());
  if (const json::Value* v = o->find("view"); v && v->is_string()) q.view = std::string(*v->as_string());
  if (const json::Value* f = o->find("filter"); f && !f->is_null()) q.filter = database::parse_filter(f, 1);
  if (const json::Value* s = o->find("sorts"); s && s->is_array()) q.sorts = database::parse_sorts(s);
  if (const json::Value* g = o->find("group"); g && !g->is_null()) q.group = database::parse_group(g);
  if (const json::Value* s = o->find("search"); s && s->is_string()) q.search = std::string(*s->as_string());
  if (const json::Value* w = o->find("window"); w && w->is_object()) {
    const json::Object& wo = *w->as_object();
    const auto from = strict_i64(wo.find("from"));
    const auto to = strict_i64(wo.find("to"));
    const json::Value* prop = wo.find("prop");
    // The window counts only as a whole: without both bounds and the property it is ignored, while
    // "end" may be missing.
    if (from && to && prop && prop->is_string()) {
      QueryWindow window{*from, *to, std::string(*prop->as_string()), std::nullopt};
      if (const json::Value* end = wo.find("end"); end && end->is_string()) window.end = std::string(*end->as_string());
      q.window = std::move(window);
    }
  }
  if (const json::Value* l = o->find("limit"); l && l->is_integer())
    if (auto n = l->as_u64()) q.limit = *n;
  return q;
}

std::vector<std::pair<std::string, std::string>> computed_types(const std::vector<PropDef>& props,
                                                                const std::vector<FormulaProp>& formulas) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const PropDef& p : props) {
    if (p.type == "rollup") {
      // The type follows from the rollup's function alone; the property it reads is not consulted
      // here.
      const auto kind = rollups::result_kind(prop_cfg::rollup_fn(p));
      out.emplace_back(p.id, kind == rollups::ResultKind::number ? "number"
                             : kind == rollups::ResultKind::date ? "date"
                                                                 : "text");
    } else if (p.type == "formula") {
      // A formula without a compiled form, whether blank or in error, stays "text".
      std::string type = "text";
      for (const FormulaProp& f : formulas)
        if (f.prop.id == p.id && f.compiled) type = type_text(f.result);
      out.emplace_back(p.id, std::move(type));
    }
  }
  return out;
}

std::vector<std::pair<std::string, formula::FormulaError>> formula_errors(const std::vector<FormulaProp>& formulas) {
  std::vector<std::pair<std::string, formula::FormulaError>> out;
  for (const FormulaProp& f : formulas)
    if (f.error) out.emplace_back(f.prop.id, *f.error);
  return out;
}

Result<std::optional<DbQueryResult>> db_query(repo::Repo& repo, Projection& projection, const DbQuery& query) {
  projection.ensure_current(repo);
  std::optional<DbSchema> schema = projection.db_schema(repo, query.db);
  if (!schema) return std::optional<DbQueryResult>();
  DbCache& cache = projection.cache();
  drop_stale_volatile(repo, projection, query.db);

  DbQueryResult result;
  const DbView* view = nullptr;
  // A missing or unknown view id falls back to the first view of the schema; with no views at all,
  // only the request's own filter, sorts and group apply.
  for (const DbView& v : schema->views)
    if (query.view && v.id == *query.view) view = &v;
  if (!view && !schema->views.empty()) view = &schema->views.front();
  if (view) result.view = *view;

  const auto formulas = cache::formulas(cache, query.db, schema->props);
  const PropLookup props = [&](const std::string& id) -> const PropDef* {
    for (const PropDef& p : schema->props)
      if (p.id == id) return &p;
    return nullptr;
  };

  std::optional<ViewFilter> filter;
  const bool view_filter = view && view->filter;
  if (view_filter && query.filter) {
    // Both filters have to hold, so a request can narrow what the view shows but not widen it.
    filter = ViewFilter{ViewFilter::Kind::all, {*view->filter, *query.filter}, "", "", std::nullopt};
  } else if (view_filter) {
    filter = view->filter;
  } else if (query.filter) {
    filter = query.filter;
  }

  // The clock is read once for the filters, so two rows of one answer are not judged against
  // different times.
  const std::int64_t now = repo.now_ms();
  const dates::Zone zone = cache.zone;
  // The computed rows are shared with the cache; only the rows that are
  // answered are copied.
  std::vector<std::shared_ptr<const DbRow>> kept;
  std::uint64_t work = 0;
  for (const std::string& id : row_ids(repo, projection, query.db)) {
    auto row = shared_row(repo, projection, query.db, id);
    if (!row) continue;
    // Work is added before the filters run, so rows that end up hidden count too. With the default
    // limit, twenty rows of 1,000,000 units each still pass and one unit more fails the query.
    work += row->work;
    if (work > query.work_limit)
      return std::unexpected(Error(std::string(kQueryLimitCode),
                                   "las fórmulas de la base de datos " + query.db + " superan el trabajo de una consulta"));
    if (filter && !eval_filter(&*filter, *row, props, now, zone)) continue;
    if (query.window && !in_window(*row, *query.window, zone)) continue;
    if (!is_blank(query.search) && !matches_search(*row, schema->props, query.search)) continue;
    kept.push_back(std::move(row));
  }
  // The raw pointers are what gets sorted and cut; `kept` owns the rows and must outlive them,
  // because the cache may let go of its share.
  std::vector<const DbRow*> rows;
  rows.reserve(kept.size());
  for (const auto& r : kept) rows.push_back(r.get());
  // Sorts given in the request replace the view's, even when the list is empty; the two are not
  // combined.
  const std::vector<ViewSort>& sorts = query.sorts ? *query.sorts : view ? view->sorts : std::vector<ViewSort>{};
  sort_rows(rows, sorts, props, zone);

  std::optional<ViewGroup> group = query.group ? query.group : view ? view->group : std::nullopt;
  // Grouping sees the full sorted list, before the cut, and gets the limit separately. A group on
  // a property the schema lacks leaves `groups` unset.
  if (group)
    if (const PropDef* gp = props(group->prop)) {
      const LabelContext labels{repo.user_id(), repo.kv_get("user_name").value_or("")};
      result.groups = group_rows(rows, *group, *gp, query.limit, zone, labels);
    }

  if (const store::PageRow* page = repo.page_index().row(query.db)) result.title = page->title;
  result.computed_types = computed_types(schema->props, *formulas);
  result.formula_errors = formula_errors(*formulas);
  // Taken before the cut: with 50 matching rows and a limit of 10, total is 50 and ten rows are
  // returned.
  result.total = rows.size();
  if (query.limit && *query.limit < rows.size()) rows.resize(*query.limit);
  result.rows.reserve(rows.size());
  for (const DbRow* r : rows) result.rows.push_back(*r);
  result.schema = std::move(*schema);
  return std::optional<DbQueryResult>(std::move(result));
}

}  // namespace plumwick::db::query
