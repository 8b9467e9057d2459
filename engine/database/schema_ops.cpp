/*
 * Changes a database's properties and select options by recording operations under the "schema"
 * path of its page. An operation loads the schema, works out the new definition in a local copy,
 * and only then calls edit_page with a callback that records it, so a failed load or lookup ends
 * the call before that edit begins. A removal is recorded as a null value at the entry's path.
 * Adding a relation composes the simpler operations inside one all-or-nothing group.
 */
#include "engine/database/schema_ops.h"

#include <algorithm>

#include "crdt/units/fractional.h"
#include "engine/database/all_or_nothing.h"
#include "engine/database/edit_frame.h"
#include "engine/db/conversion.h"
#include "engine/db/prop_edits.h"
#include "engine/repo/cells.h"
#include "engine/repo/repo.h"

namespace plumwick::db::ops {

namespace {

// The pointer leads into `schema.props`, so it holds only while that schema lives unchanged; null
// when no property has the id.
const PropDef* schema_prop(const DbSchema& schema, std::string_view id) {
  auto it = std::find_if(schema.props.begin(), schema.props.end(), [&](const PropDef& p) { return p.id == id; });
  return it == schema.props.end() ? nullptr : &*it;
}

// Gives a copy, which callers may alter freely without touching the loaded schema.
Result<PropDef> require_prop(const DbSchema& schema, const std::string& id) {
  const PropDef* p = schema_prop(schema, id);
  if (!p) return err_code("not_found", repo::fill(kNoProperty, id));
  return *p;
}

// Writes the entire definition at the property's path, so `prop` must carry every field that is to
// be kept.
Result<void> write_prop(repo::Repo& repo, const std::string& db_id, const PropDef& prop) {
  return edit_page(repo, db_id, [&](Editor& e) -> Result<void> {
    e.push_op(Path{"schema", prop.id}, json::Value(database::prop_to_json(prop)));
    return {};
  });
}

}  // namespace

Result<std::string> add_prop(repo::Repo& repo, const std::string& db_id, const std::string& name,
                             const std::string& type, json::Object cfg, const std::optional<std::string>& after) {
  PropDef prop;
  prop.id = new_short_id();
  const DbSchema schema = PW_TRY(load_schema(repo, db_id));
  prop.name = name;
  prop.type = type;
  // The final `true` puts the property last when `after` is absent; move_prop passes `false` to
  // get first.
  prop.k = order_key_after(order_pairs(schema.props), after, true);
  prop.cfg = std::move(cfg);
  PW_TRY(write_prop(repo, db_id, prop));
  return prop.id;
}

// Starting from the stored definition keeps the type and order key; only name and configuration
// are replaced.
Result<void> update_prop(repo::Repo& repo, const std::string& db_id, const std::string& prop_id,
                         const std::string& name, json::Object cfg) {
  const DbSchema schema = PW_TRY(load_schema(repo, db_id));
  PropDef prop = PW_TRY(require_prop(schema, prop_id));
  const std::string old_name = prop.name;
  prop.name = name;
  prop.cfg = std::move(cfg);
  std::vector<PropDef> formulas;
  if (old_name != name) formulas = formulas_after_rename(schema.props, prop_id, old_name, name);
  return edit_page(repo, db_id, [&](Editor& e) -> Result<void> {
    database::write_prop_schema(e, prop_id, prop, formulas);
    return {};
  });
}

Result<void> delete_prop(repo::Repo& repo, const std::string& db_id, const std::string& prop_id) {
  if (prop_id == "title") return err_code("invalid", std::string(kTitleNotDeleted));
  PW_TRY(load_schema(repo, db_id));
  return edit_page(repo, db_id, [&](Editor& e) -> Result<void> {
    e.push_op(Path{"schema", prop_id}, json::Value(nullptr));
    return {};
  });
}

Result<void> move_prop(repo::Repo& repo, const std::string& db_id, const std::string& prop_id,
                       const std::optional<std::string>& after) {
  const DbSchema schema = PW_TRY(load_schema(repo, db_id));
  PropDef prop = PW_TRY(require_prop(schema, prop_id));
  // The moved property is left out of the pairs, so its new key is chosen among its neighbours
  // alone.
  prop.k = order_key_after(order_pairs_without(schema.props, prop_id), after, false);
  return write_prop(repo, db_id, prop);
}

// Each side's configuration names the other's id, so the twin case takes three writes: the
// property without a twin, the twin pointing back at `id`, then the property again with the twin's
// id. The last write repeats the same name, so no formula is rewritten.
Result<std::string> add_relation(repo::Repo& repo, const std::string& db_id, const std::string& name,
                                 const std::string& target, const std::optional<std::string>& twin_name) {
  std::string id;
  PW_TRY(all_or_nothing(repo, {db_id, target}, [&]() -> Result<void> {
    id = PW_TRY(add_prop(repo, db_id, name, "relation", relation_cfg(target, std::nullopt), std::nullopt));
    if (!twin_name) return {};
    const std::string twin = PW_TRY(add_prop(repo, target, *twin_name, "relation", relation_cfg(db_id, id), std::nullopt));
    return update_prop(repo, db_id, id, name, relation_cfg(target, twin));
  }));
  return id;
}

Result<std::string> set_option(repo::Repo& repo, const std::string& db_id, const std::string& prop_id,
                               const OptionRequest& request) {
  SelectOption option;
  option.id = request.id.empty() ? new_short_id() : request.id;
  option.name = request.name;
  option.color = request.color;
  const DbSchema schema = PW_TRY(load_schema(repo, db_id));
  const PropDef prop = PW_TRY(require_prop(schema, prop_id));
  // The order key comes from the request, else from the existing option, so renaming or
  // recolouring does not move it. Name and colour always come from the request: one that leaves
  // out the colour sets "default".
  if (request.k && !request.k->empty()) {
    option.k = *request.k;
  } else if (const SelectOption* existing = database::find_option(prop, option.id)) {
    option.k = existing->k;
  } else {
    // With no options, or a last one without a key, `lower` stays empty and the new key has no
    // bound on either side.
    std::optional<std::string_view> lower;
    if (!prop.options.empty() && !prop.options.back().k.empty()) lower = prop.options.back().k;
    option.k = repo::key_or_a0(fractional::key_between(lower, std::nullopt));
  }
  PW_TRY(edit_page(repo, db_id, [&](Editor& e) -> Result<void> {
    e.push_op(Path{"schema", prop_id, "opt", option.id}, json::Value(database::option_to_json(option)));
    return {};
  }));
  return option.id;
}

Result<void> delete_option(repo::Repo& repo, const std::string& db_id, const std::string& prop_id,
                           const std::string& option_id) {
  PW_TRY(load_schema(repo, db_id));
  return edit_page(repo, db_id, [&](Editor& e) -> Result<void> {
    // The null goes to this option's path only; the property and its other options are not
    // rewritten.
    e.push_op(Path{"schema", prop_id, "opt", option_id}, json::Value(nullptr));
    return {};
  });
}

}  // namespace plumwick::db::ops
