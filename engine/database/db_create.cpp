/*
 * Creates database pages and manages their templates. A new database gets its whole schema inside
 * the page's creating edit, so it is set up in one step. A template is two documents' worth of
 * change, a page under the database and an entry in the database's own page, tied together by a
 * page id chosen beforehand.
 */
#include "engine/database/db_create.h"

#include "crdt/database/database_write.h"
#include "crdt/units/fractional.h"
#include "engine/database/all_or_nothing.h"
#include "engine/database/edit_frame.h"
#include "engine/db/conversion.h"
#include "engine/repo/repo.h"
#include "engine/repo/templates.h"
#include "engine/repo/trash.h"

namespace plumwick::db::ops {

Result<std::string> create_database(repo::Repo& repo, const NewDatabaseRequest& request) {
  ensure_projection(repo);
  const std::string view_id = new_short_id();
  return repo.create_page_with(request.parent, std::nullopt, request.after, std::nullopt, request.title,
                               [&](Editor& e, const repo::NewPageMeta& meta) -> Result<void> {
                                 // Parent, sort key, title and creation stamp come from the
                                 // metadata that create_page_with settled, not from the request,
                                 // because the page may be placed elsewhere than asked.
                                 NewDatabase db;
                                 db.sort = meta.sort;
                                 db.title_prop_name = request.title_prop_name;
                                 db.view_id = view_id;
                                 db.view_name = request.view_name;
                                 db.inline_db = request.inline_db;
                                 db.parent = meta.parent;
                                 db.created_at = meta.created_at;
                                 db.created_by = meta.created_by;
                                 db.title = meta.title;
                                 return e.begin_edit([&] { return database::init_schema(db, e); });
                               });
}

Result<std::string> create_template(repo::Repo& repo, const std::string& db_id, const std::string& name) {
  const DbSchema schema = PW_TRY(load_schema(repo, db_id));
  // The id is fixed before any save because the entry must name the page and all_or_nothing needs
  // every document listed up front.
  const std::string page_id = PW_TRY(new_page_id(repo));
  DbTemplate tpl;
  tpl.id = new_short_id();
  tpl.name = name;
  tpl.page = page_id;
  std::optional<std::string_view> lower;
  // The last template's key is the lower bound and there is no upper one, so the new entry sorts
  // after it. With no templates both bounds are open.
  if (!schema.templates.empty()) lower = schema.templates.back().k;
  tpl.k = repo::key_or_a0(fractional::key_between(lower, std::nullopt));

  PW_TRY(all_or_nothing(repo, {page_id, db_id}, [&]() -> Result<void> {
    PW_TRY(repo.create_page_with(ParentRef{ParentKind::db, db_id}, page_id, std::nullopt, std::nullopt, name,
                                 [](Editor& e, const repo::NewPageMeta& meta) -> Result<void> {
                                   e.begin_edit([&] { repo::write_template_meta(e, meta); });
                                   return {};
                                 }));
    return edit_page(repo, db_id, [&](Editor& e) -> Result<void> {
      e.push_op(Path{"tpl", tpl.id}, json::Value(database::template_to_json(tpl)));
      return {};
    });
  }));
  return tpl.id;
}

Result<void> delete_template(repo::Repo& repo, const std::string& db_id, const std::string& template_id) {
  const DbSchema schema = PW_TRY(load_schema(repo, db_id));
  std::optional<std::string> page;
  // The page id comes from the schema read before the removal; an id that is not listed leaves it
  // empty and no page is deleted.
  for (const DbTemplate& t : schema.templates)
    if (t.id == template_id) page = t.page;
  // The entry goes first, so the template list does not name a page that has already been deleted.
  PW_TRY(edit_page(repo, db_id, [&](Editor& e) -> Result<void> {
    e.push_op(Path{"tpl", template_id}, json::Value(nullptr));
    return {};
  }));
  if (page) PW_TRY(repo::delete_page_forever(repo, *page));
  return {};
}

}  // namespace plumwick::db::ops
