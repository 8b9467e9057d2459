/*
 * Turns each request on a view into writes under the "view" path of the database page. The
 * functions load the schema, check or place the view against schema.views, and only then call
 * edit_page, so a refused request writes nothing. A view's position is its key `k`, which
 * order_key_after computes from the other views' placements, so a move writes one key and leaves
 * the neighbours alone.
 */
#include "engine/database/view_ops.h"

#include <vector>

#include "crdt/database/database_write.h"
#include "engine/database/edit_frame.h"
#include "engine/db/conversion.h"
#include "engine/db/order_keys.h"
#include "engine/repo/repo.h"

namespace plumwick::db::ops {

namespace {

// Pairs each view's id with its order key, in schema order. move_view leaves out the view being
// moved, so its old position plays no part in the new key.
std::vector<Placement> placements(const DbSchema& schema, std::string_view leave_out = {}) {
  std::vector<Placement> out;
  out.reserve(schema.views.size());
  for (const DbView& v : schema.views)
    if (v.id != leave_out) out.emplace_back(v.id, v.k);
  return out;
}

// The result points into schema.views, so it is valid only while that schema lives unchanged.
const DbView* live_view(const DbSchema& schema, std::string_view id) {
  for (const DbView& v : schema.views)
    if (v.id == id) return &v;
  return nullptr;
}

const PropDef* first_of_type(const DbSchema& schema, std::string_view type) {
  for (const PropDef& p : schema.props)
    if (p.type == type) return &p;
  return nullptr;
}

Result<void> require_live(const DbSchema& schema, const std::string& view_id) {
  if (!live_view(schema, view_id)) return err_code("not_found", repo::fill(kNoView, view_id));
  return {};
}

// The layout options and grouping a new view of the type starts with.
void layout_defaults(DbView& view, const DbSchema& schema) {
  const PropDef* date = first_of_type(schema, "date");
  if (view.type == "calendar" || view.type == "timeline") {
    // Without a date property the "date" option is left out, yet "cal" or "scale" is still set.
    if (date) view.opts.insert("date", date->id);
    if (view.type == "calendar")
      view.opts.insert("cal", "month");
    else
      view.opts.insert("scale", "week");
  } else if (view.type == "gallery") {
    view.opts.insert("cover", "page_cover");
    view.opts.insert("card", "medium");
  } else if (view.type == "board") {
    view.opts.insert("cover", "none");
    // The type must match exactly, so a multi_select does not count and such a board starts
    // ungrouped.
    if (const PropDef* select = first_of_type(schema, "select")) {
      ViewGroup g;
      g.prop = select->id;
      view.group = std::move(g);
    }
  }
}

}  // namespace

Result<std::string> create_view(repo::Repo& repo, const std::string& db_id, const std::string& type,
                                const std::string& name, const std::optional<std::string>& after) {
  const std::string id = new_short_id();
  const DbSchema schema = PW_TRY(load_schema(repo, db_id));
  // The final `true` puts the view last when `after` is absent; move_view passes `false`, which
  // puts it first.
  DbView view = database::new_view(id, name, type, order_key_after(placements(schema), after, true));
  layout_defaults(view, schema);
  PW_TRY(edit_page(repo, db_id, [&](Editor& e) { return database::write_view(e, id, view); }));
  return id;
}

Result<void> update_view(repo::Repo& repo, const std::string& db_id, const DbView& view) {
  const DbSchema schema = PW_TRY(load_schema(repo, db_id));
  std::optional<DbView> old;
  // With no live view under this id `old` stays empty, and the record's fields are written as a
  // new view.
  if (const DbView* stored = live_view(schema, view.id)) old = *stored;
  DbView record = view;
  record.del = false;
  return edit_page(repo, db_id, [&](Editor& e) { return database::update_view(e, record, old ? &*old : nullptr); });
}

Result<void> delete_view(repo::Repo& repo, const std::string& db_id, const std::string& view_id) {
  const DbSchema schema = PW_TRY(load_schema(repo, db_id));
  // The count is tested before the id, so with one view left even an unknown id gets the last-view
  // error.
  if (schema.views.size() < 2) return err_code("invalid_field", std::string(kLastView));
  PW_TRY(require_live(schema, view_id));
  return edit_page(repo, db_id, [&](Editor& e) -> Result<void> {
    // Only the flag is written; the view's other fields are not touched.
    e.push_op(Path{"view", view_id, "del"}, json::Value(true));
    return {};
  });
}

Result<std::string> duplicate_view(repo::Repo& repo, const std::string& db_id, const std::string& view_id) {
  const std::string id = new_short_id();
  const DbSchema schema = PW_TRY(load_schema(repo, db_id));
  const DbView* source = live_view(schema, view_id);
  if (!source) return err_code("not_found", repo::fill(kNoView, view_id));
  DbView copy = *source;
  copy.id = id;
  copy.k = order_key_after(placements(schema), view_id, true);
  PW_TRY(edit_page(repo, db_id, [&](Editor& e) { return database::write_view(e, id, copy); }));
  return id;
}

Result<void> move_view(repo::Repo& repo, const std::string& db_id, const std::string& view_id,
                       const std::optional<std::string>& after) {
  const DbSchema schema = PW_TRY(load_schema(repo, db_id));
  PW_TRY(require_live(schema, view_id));
  // Since the view itself is left out, naming it as `after` matches nothing and sends it to the
  // end: moving a after a in a, b, c gives b, c, a.
  const std::string key = order_key_after(placements(schema, view_id), after, false);
  return edit_page(repo, db_id, [&](Editor& e) -> Result<void> {
    e.push_op(Path{"view", view_id, "k"}, json::Value(key));
    return {};
  });
}

}  // namespace plumwick::db::ops
