/*
 * Writes a database page's meta, then the schema into the same editor; the writability check runs
 * first so that a refusal leaves nothing half written.
 */
#include "engine/import/table.h"

#include "engine/repo/repo.h"

namespace plumwick::imports::database {

Result<void> write_database_page_meta(Editor& e, const repo::NewPageMeta& m, const TableDatabase& table,
                                      const std::vector<PropDef>& props, const std::vector<DbView>& views) {
  PW_TRY(e.writable());
  repo::Repo::write_new_page_meta(e, m);
  return plumwick::database::write_schema(e, table.target, props, views);
}

}  // namespace plumwick::imports::database
