/*
 * Maps an imported table onto the schema of its database page. write_database_page_meta writes the
 * page's own metadata and then calls write_table_schema, which turns the import's target variant
 * into a SchemaTarget and passes the properties and views on unchanged.
 */
#include "engine/repo/import_table.h"

#include <type_traits>

#include "crdt/database_write.h"
#include "engine/repo/repo.h"

namespace plumwick {

namespace database {

Result<void> write_table_schema(Editor& editor, const io::database::NewDatabase& table,
                                const std::vector<PropDef>& props, const std::vector<DbView>& views) {
  const SchemaTarget target = std::visit(
      [](const auto& t) {
        using T = std::decay_t<decltype(t)>;
        // Just an existing page has blocks to clear, so this branch alone carries
        // remove_block_types.
        if constexpr (std::is_same_v<T, io::database::ExistingPage>) {
          return SchemaTarget{SchemaTarget::ExistingPage{t.inline_db, t.remove_block_types}};
        } else {
          return SchemaTarget{SchemaTarget::NewPage{t.inline_db}};
        }
      },
      table.target);
  return write_schema(editor, target, props, views);
}

}  // namespace database

namespace repo {

Result<void> Repo::write_database_page_meta(Editor& e, const NewPageMeta& m, const io::database::NewDatabase& table,
                                            const std::vector<PropDef>& props, const std::vector<DbView>& views) {
  // Checked ahead of the metadata, so a read-only editor fails before anything is written.
  PW_TRY(e.writable());
  write_new_page_meta(e, m);
  return database::write_table_schema(e, table, props, views);
}

}  // namespace repo
}  // namespace plumwick
