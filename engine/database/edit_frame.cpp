/*
 * Gives database operations one order of work: bring the projection up, read the schema, check,
 * then edit in a single transaction. Schema reads go through the repository's database hook when
 * there is one and straight to the document otherwise, so the operations need not know which
 * applies.
 */
#include "engine/database/edit_frame.h"

#include "crdt/units/ids.h"
#include "engine/repo/repo.h"

namespace plumwick::db::ops {

void ensure_projection(repo::Repo& repo) {
  if (const auto& projection = repo.hooks().database) {
    projection->rebuild(repo);
  } else if (auto loaded = repo.ensure_page_index(); !loaded) {
    // A failed index load is only a warning here, since this function returns nothing. Code that
    // needs the error calls ensure_page_index itself, as require_unused does.
    repo.warn("plumwick_engine::database", "índice de páginas: " + loaded.error().message);
  }
}

std::optional<DbSchema> db_schema(repo::Repo& repo, const std::string& db_id) {
  if (const auto& projection = repo.hooks().database) return projection->db_schema(repo, db_id);
  repo::DatabaseProjection reader;  // the uncached reader of the document
  return reader.db_schema(repo, db_id);
}

Result<DbSchema> load_schema(repo::Repo& repo, const std::string& db_id) {
  ensure_projection(repo);
  std::optional<DbSchema> schema = db_schema(repo, db_id);
  if (!schema) return err_code("not_found", repo::fill(kNoDatabase, db_id));
  return std::move(*schema);
}

namespace {

Result<void> one_transaction(Editor& e, const EditStep& edit) {
  return e.begin_edit([&] { return edit(e); });
}

}  // namespace

Result<void> edit_page(repo::Repo& repo, const std::string& doc_id, const EditStep& edit) {
  return repo.edit(doc_id, repo::EditOptions::on_page(), [&](Editor& e) { return one_transaction(e, edit); });
}

Result<void> require_unused(repo::Repo& repo, const std::string& id) {
  PW_TRY(repo.ensure_page_index());
  // Either the index or the document table holding the id is enough for a conflict.
  if (repo.page_index().row(id) || repo.doc_meta(id)) return err_code("conflict", repo::fill(kIdTaken, id));
  return {};
}

Result<std::string> new_page_id(repo::Repo& repo) {
  std::string id = ids::new_uuid();
  // A taken id ends in an error; no second id is tried.
  PW_TRY(require_unused(repo, id));
  return id;
}

Result<void> edit_new_page(repo::Repo& repo, const std::string& doc_id, const std::string& space_id,
                           const EditStep& edit) {
  return repo.edit(doc_id, repo::EditOptions::creating(repo::CreateDoc{space_id, "page"}),
                   [&](Editor& e) { return one_transaction(e, edit); });
}

Result<void> run(repo::Repo& repo, const std::string& db_id, const std::string& doc_id, const SchemaCheck& check,
                 const EditStep& edit) {
  const DbSchema schema = PW_TRY(load_schema(repo, db_id));
  // The schema belongs to `db_id` while the edit goes to `doc_id`, which may be another page. A
  // failed check returns before any editor is involved.
  PW_TRY(check(schema));
  return edit_page(repo, doc_id, edit);
}

}  // namespace plumwick::db::ops
