// Page creation and document purge.
#include <algorithm>
#include <system_error>

#include "engine/repo/repo.h"
#include "engine/store/attachments.h"
#include "engine/store/checkpoints.h"
#include "engine/store/db_projection.h"
#include "engine/store/kv.h"
#include "engine/store/outbox.h"
#include "engine/store/page_rows.h"

namespace plumwick::repo {

// A space is its own answer; a page parent gives the space of its index row, and one the index
// does not hold falls back to the personal space.
std::string Repo::space_of_parent(const store::ParentRef& parent) {
  if (parent.kind == store::ParentRef::Kind::space) return parent.id;
  if (const store::PageRow* row = page_index_.row(parent.id)) return row->space_id;
  return personal_space_;
}

Result<std::string> Repo::create_page(const store::ParentRef& parent, const std::optional<std::string>& title,
                                      const std::optional<std::string>& icon, const std::optional<std::string>& after,
                                      const std::vector<BlockRecord>& blocks) {
  const std::optional<store::Icon> ic = icon ? std::optional(store::Icon::emoji(*icon)) : std::nullopt;
  return create_page_with(parent, std::nullopt, after, ic, title.value_or(""),
                          [&](Editor& e, const NewPageMeta& m) -> Result<void> {
                            write_new_page_meta(e, m);
                            // The blocks go in after the meta, and a failed insert is returned
                            // from the callback as its error.
                            if (!blocks.empty()) PW_TRY(e.insert_blocks(std::nullopt, std::nullopt, blocks));
                            return {};
                          });
}

Result<std::string> Repo::create_page_doc(const store::ParentRef& parent, const std::optional<std::string>& page_id,
                                          std::optional<std::int64_t> at,
                                          const std::function<void(Editor&)>& copy_meta) {
  return create_page_with(
      parent, page_id, std::nullopt, std::nullopt, "",
      [&](Editor& e, const NewPageMeta& m) -> Result<void> {
        write_new_page_meta(e, m);
        // Runs after the new page's meta is written, so what it sets comes on top of those values.
        // It may be an empty function.
        if (copy_meta) copy_meta(e);
        return {};
      },
      at);
}

// Works in three stages: read what the deletions would take away, delete the rows in one
// savepoint, then remove files and in-memory traces. A failure up to the end of the savepoint
// returns with the files, the open document and the caches untouched.
Result<void> Repo::purge_doc(const std::string& id, bool tombstone) {
  const std::optional<DocMeta> meta = doc_meta(id);
  // Read before the page's rows go, because afterwards nothing would tell which files it used.
  const std::vector<std::string> hashes = PW_TRY(store::attachment_digests(conn_, id));
  PW_TRY(store::in_savepoint(conn_, [&]() -> Result<void> {
    PW_TRY(store::delete_outbox_of(conn_, id));
    PW_TRY(store::delete_page_rows(conn_, id));
    PW_TRY(store::delete_checkpoints_of(conn_, id));
    PW_TRY(store::kv_delete(conn_, {"visited:" + id, "cpreq:" + id, "ftsdue:" + id}));
    // Its database values and properties go in the same write, so that no
    // failure or crash leaves them behind without their page.
    PW_TRY(store::db_projection::delete_values(conn_, id));
    PW_TRY(store::db_projection::delete_props(conn_, id));
    if (meta) {
      // A tombstone needs both the flag and a key_ver above 0: with key_ver 0 the document is
      // deleted outright even when a tombstone was asked for.
      if (tombstone && meta->key_ver > 0)
        PW_TRY(store::tombstone_doc(conn_, id));
      else
        PW_TRY(store::delete_doc(conn_, id));
    }
    return {};
  }));
  for (const std::string& h : hashes) {
    auto users = store::attachment_users(conn_, h);
    // Counted after the deletion, so this page no longer counts itself. Content another page still
    // uses, or whose count failed, keeps its file.
    if (!users || *users != 0) continue;
    // Digests come from documents other members write: only a well-formed
    // one names a file, inside the attachment folder.
    if (auto file = store::attachment_file(attachments_dir_, h)) {
      std::error_code ec;
      // The rows are already gone, so a file that cannot be removed does not fail the purge.
      std::filesystem::remove(*file, ec);
    }
  }
  open_docs_.erase(id);
  doc_cache_.erase(id);
  std::erase(cache_fifo_, id);
  counters_.erase(id);
  if (ensure_page_index()) page_index_.remove_page(id);
  if (hooks_.database) hooks_.database->forget_doc(*this, id);
  notify_change(RepoChange::tree());
  return {};
}

}  // namespace plumwick::repo
