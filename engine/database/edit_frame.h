// The frame every database operation runs in.
//
// An operation on an existing database:
//
//   DbSchema schema = PW_TRY(ops::load_schema(repo, db_id));   // projection up, cached schema
//   ... check the arguments against `schema`, return the operation's message ...
//   PW_TRY(ops::edit_page(repo, doc_id, [&](Editor& e) -> Result<void> { ... }));
//
// `load_schema` brings the SQL projection of databases up once per
// repository and reads the schema from the database cache ("base de datos
// {}" when the id names no readable database). `edit_page` runs the edit as
// one editor transaction on the page's open editor (then flushed at once) or
// on a new editor over the stored state (then kept in the document cache);
// the save writes the document row, one outbox row per change and the page's
// projection, which also refreshes the cached schema, so nothing is reloaded
// afterwards. All checks come before the first edit: an edit that records
// nothing writes nothing. `run` is the whole frame in one call.
//
// An operation that makes a page takes `new_page_id` and `edit_new_page`
// (the document row is inserted, then the first edit is saved). Operations
// that change several documents save each one on its own; the ones that must
// not leave part of their documents written wrap their saves in
// `all_or_nothing` (engine/database/all_or_nothing.h).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/error.h"
#include "crdt/database/database.h"
#include "crdt/page/editor.h"

namespace plumwick::repo {
class Repo;
}  // namespace plumwick::repo

namespace plumwick::db::ops {

inline constexpr std::string_view kNoDatabase = "base de datos {}";
inline constexpr std::string_view kIdTaken = "ya existe {}";

// The operation's changes, recorded through the transaction's editor.
using EditStep = std::function<Result<void>(Editor&)>;
// An operation's checks of its arguments against the schema.
using SchemaCheck = std::function<Result<void>(const DbSchema&)>;

// The projection of databases, built or checked once per repository (the
// page index is loaded with it).
void ensure_projection(repo::Repo& repo);
// The schema as the database cache holds it; none when the id names no
// readable database (not indexed, not a database, deleted, no schema).
std::optional<DbSchema> db_schema(repo::Repo& repo, const std::string& db_id);
// The projection brought up, then the schema; "base de datos {}" without one.
Result<DbSchema> load_schema(repo::Repo& repo, const std::string& db_id);

// The edit as one transaction on a page of the index, saved with its outbox
// rows and projection. "página {}" for a page the index does not hold,
// "página de solo lectura" when the user may not change it, "no existe el
// doc {}" / "doc {} borrado" for a missing or deleted document.
Result<void> edit_page(repo::Repo& repo, const std::string& doc_id, const EditStep& edit);

// A new random page id; "ya existe {}" when the index or the document table
// already has it.
Result<std::string> new_page_id(repo::Repo& repo);
// "ya existe {}" unless the id is unused.
Result<void> require_unused(repo::Repo& repo, const std::string& id);
// The document row of a new page in the space, then its first edit saved.
Result<void> edit_new_page(repo::Repo& repo, const std::string& doc_id, const std::string& space_id,
                           const EditStep& edit);

// load_schema, check, edit_page.
Result<void> run(repo::Repo& repo, const std::string& db_id, const std::string& doc_id, const SchemaCheck& check,
                 const EditStep& edit);

}  // namespace plumwick::db::ops
