/*
 * Creates database rows and changes their place among their siblings. add_row collects what the
 * new page needs (template content, unique numbers, title, sort key, creator) before it writes
 * anything, then creates the page and, if the request has cell values, sets them in the same
 * all_or_nothing step. move_row touches nothing but the page's sort key. Unique numbers depend on
 * the projection and its cache, so the projection is brought up to date first.
 */
#include "engine/database/row_ops.h"

#include <algorithm>

#include "crdt/database/database_write.h"
#include "crdt/page/doc_state.h"
#include "engine/database/all_or_nothing.h"
#include "engine/database/cell_ops.h"
#include "engine/database/edit_frame.h"
#include "engine/database/projection.h"
#include "engine/repo/repo.h"
#include "engine/store/db_projection.h"

namespace plumwick::db::ops {

namespace {

// The template page's content as it is now; none for an unknown template
// or a deleted page.
std::optional<RowTemplate> template_content(repo::Repo& repo, const DbSchema& schema, const std::string& template_id) {
  auto tpl = std::find_if(schema.templates.begin(), schema.templates.end(),
                          [&](const DbTemplate& t) { return t.id == template_id; });
  if (tpl == schema.templates.end()) return std::nullopt;
  // An open document is preferred over the stored one, so edits made in its editor are included.
  // The function works on its own state, not on the editor's.
  std::optional<DocState> state;
  if (const repo::OpenDoc* open = repo.open_doc(tpl->page)) {
    state = open->editor.state;
  } else {
    // A load error and a missing document end the same way: no template content, and add_row goes
    // on without it.
    auto loaded = repo.load_doc(tpl->page);
    if (!loaded || !*loaded) return std::nullopt;
    // This has to come before the move below, which empties `loaded`.
    repo.cache_doc(tpl->page, **loaded);
    state = std::move(**loaded);
  }
  RowTemplate out;
  out.page = state->refresh();
  out.values = database::row_values(*state);
  return out;
}

// One more than the largest number the projection stores or the database
// cache has given for the property; 1 when none is positive.
std::int64_t next_unique_id(repo::Repo& repo, const std::string& db_id, const std::string& prop_id) {
  std::optional<std::int64_t> largest;
  if (auto stored = store::db_projection::largest_number(repo.db(), db_id, prop_id)) largest = *stored;
  // The cache can hold numbers that unique_numbers gave to rows whose stored number was missing or
  // repeated. Without them a new row could take a number already given: stored 7 and cached 9 must
  // give 10.
  if (Projection* projection = projection_of(repo))
    if (DbCacheEntry* e = projection->cache().find(db_id); e && e->unique_ids)
      if (auto prop = e->unique_ids->find(prop_id); prop != e->unique_ids->end())
        for (const auto& [row, n] : prop->second) largest = std::max(largest.value_or(n), n);
  // Negative numbers are lifted to 0, so numbering starts at 1. At the top of the range the value
  // is returned unchanged, since adding one would overflow.
  const std::int64_t base = std::max<std::int64_t>(largest.value_or(0), 0);
  return base == std::numeric_limits<std::int64_t>::max() ? base : base + 1;
}

}  // namespace

Result<std::string> add_row(repo::Repo& repo, const std::string& db_id, const NewRow& request) {
  ensure_projection(repo);
  const DbSchema schema = PW_TRY(load_schema(repo, db_id));
  NewRowPage row;
  if (request.template_id) row.tpl = template_content(repo, schema, *request.template_id);
  for (const PropDef& p : schema.props)
    if (p.type == "unique_id") row.unique_ids.emplace_back(p.id, next_unique_id(repo, db_id, p.id));
  // The requested title wins; the template's title, reduced to plain text, only fills an empty
  // one.
  row.title = request.title;
  if (row.title.empty() && row.tpl) row.title = rich_text::plain_text(row.tpl->page.title);
  if (row.tpl) row.icon = row.tpl->page.icon;

  const std::string id = PW_TRY(new_page_id(repo));
  const store::PageRow* db_page = repo.page_index().row(db_id);
  const std::string space = db_page ? db_page->space_id : repo.personal_space();
  row.parent = store::ParentRef::db(db_id);
  row.sort = request.after ? repo.child_sort_key(row.parent, request.after, std::nullopt)
                           : store::append_sort_key(repo.page_index(), row.parent);
  row.created_at = std::max<std::int64_t>(repo.now_ms(), 0);
  row.created_by = repo.user_id();

  auto create = [&]() -> Result<void> {
    return edit_new_page(repo, id, space, [&](Editor& e) { return database::write_row_page(row, e); });
  };
  if (request.values.empty()) {
    PW_TRY(create());
    return id;
  }
  // The new page and the twin rows named by the values are listed up front, as the documents the
  // combined step covers.
  std::vector<std::string> docs{id};
  for (const auto& [prop, value] : request.values)
    for (std::string& t : twin_rows_named(schema, prop, value)) docs.push_back(std::move(t));
  PW_TRY(all_or_nothing(repo, docs, [&]() -> Result<void> {
    // The page must exist before set_value can address it. An error from any value leaves the
    // lambda at once and reaches all_or_nothing as the failure of the whole step.
    PW_TRY(create());
    for (const auto& [prop, value] : request.values) PW_TRY(set_value(repo, id, prop, value));
    return {};
  }));
  return id;
}

Result<void> move_row(repo::Repo& repo, const std::string& row_id, const std::optional<std::string>& after) {
  PW_TRY(repo.ensure_page_index());
  const store::PageRow* page = repo.page_index().row(row_id);
  // Only a page whose direct parent is a database counts as a row; others get "not_found".
  if (!page || page->parent.kind != store::ParentRef::Kind::db) return err_code("not_found", repo::fill(kNotARow, row_id));
  const store::ParentRef parent = page->parent;
  const std::string key = repo.child_sort_key(parent, after, row_id);
  return edit_page(repo, row_id, [&](Editor& e) -> Result<void> {
    e.push_op(Path{"m", "sort"}, json::Value(key));
    return {};
  });
}

}  // namespace plumwick::db::ops
