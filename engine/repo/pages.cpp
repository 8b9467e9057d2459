// Page creation and document purge.
#include <algorithm>
#include <system_error>

#include "crdt/fractional.h"
#include "engine/repo/repo.h"
#include "engine/store/attachments.h"

namespace plumwick::repo {

namespace {

json::Value parent_json(const store::ParentRef& p) {
  return json::Value(json::Object().set("t", std::string(p.kind_text())).set("id", p.id));
}

}  // namespace

std::string Repo::space_of_parent(const store::ParentRef& parent) {
  if (parent.kind == store::ParentRef::Kind::space) return parent.id;
  if (const store::PageRow* row = page_index.row(parent.id)) return row->space_id;
  return personal_space;
}

std::string Repo::child_sort_key(const store::ParentRef& parent, const std::string& after) {
  // The key between the sibling and the live child that follows it.
  const std::vector<std::string> kids = page_index.children(parent);
  const store::PageRow* prev = page_index.row(after);
  auto it = std::find(kids.begin(), kids.end(), after);
  if (!prev || it == kids.end()) return store::append_sort_key(page_index, parent);
  std::optional<std::string_view> next;
  if (++it != kids.end())
    if (const store::PageRow* n = page_index.row(*it)) next = n->sort_key;
  auto key = fractional::key_between(std::string_view(prev->sort_key), next);
  if (!key) key = fractional::key_between(std::string_view(prev->sort_key), std::nullopt);
  return key ? *key : store::append_sort_key(page_index, parent);
}

Result<std::string> Repo::create_page(const store::ParentRef& parent, const std::optional<std::string>& title,
                                      const std::optional<std::string>& icon, const std::optional<std::string>& after,
                                      const std::vector<BlockRecord>& blocks) {
  PW_TRY(ensure_page_index());
  const std::string id = ids::new_uuid();
  if (page_index.row(id) || doc_meta(id)) return err_code("conflict", fill("ya existe {}", id));
  const std::string space = space_of_parent(parent);
  const std::string sort = after ? child_sort_key(parent, *after) : store::append_sort_key(page_index, parent);
  const std::int64_t now = now_ms();
  Result<void> inner = PW_TRY(edit_doc(id, CreateDoc{space, "page"}, std::nullopt, [&](Editor& e) -> Result<void> {
    return e.begin_edit([&]() -> Result<void> {
      e.push_op(Path{"m", "parent"}, parent_json(parent));
      e.push_op(Path{"m", "sort"}, json::Value(sort));
      e.push_op(Path{"m", "created"}, json::Value(json::Object().set("at", now).set("by", user_id)));
      if (icon) e.push_op(Path{"m", "icon"}, json::Value(json::Object().set("emoji", *icon)));
      if (title && !title->empty()) e.insert_text(EditTarget::title(), Utf16Offset(0), *title);
      if (!blocks.empty()) PW_TRY(e.insert_blocks(std::nullopt, std::nullopt, blocks));
      return {};
    });
  }));
  PW_TRY(std::move(inner));
  return id;
}

Result<std::string> Repo::create_page_doc(const store::ParentRef& parent, const std::optional<std::string>& page_id,
                                          std::optional<std::int64_t> at,
                                          const std::function<void(Editor&)>& copy_meta) {
  PW_TRY(ensure_page_index());
  const std::string id = page_id ? *page_id : ids::new_uuid();
  if (page_index.row(id) || doc_meta(id)) return err_code("conflict", fill("ya existe {}", id));
  const std::string space = space_of_parent(parent);
  const std::string sort = store::append_sort_key(page_index, parent);
  const std::int64_t now = now_ms();
  PW_TRY(edit_doc(id, CreateDoc{space, "page"}, at, [&](Editor& e) {
    e.begin_edit([&] {
      e.push_op(Path{"m", "parent"}, parent_json(parent));
      e.push_op(Path{"m", "sort"}, json::Value(sort));
      e.push_op(Path{"m", "created"}, json::Value(json::Object().set("at", now).set("by", user_id)));
      if (copy_meta) copy_meta(e);
    });
  }));
  return id;
}

Result<void> Repo::purge_doc(const std::string& id, bool tombstone) {
  const std::optional<DocMeta> meta = doc_meta(id);
  std::vector<std::string> hashes;
  {
    auto q = PW_TRY(conn.prepare("SELECT sha256 FROM attachment WHERE page_id = ?1"));
    PW_TRY(q.bind(1, id));
    while (PW_TRY(q.step())) {
      store::Row r = q.row();
      auto h = r.opt_text(0);
      if (r.ok() && h) hashes.push_back(*h);
    }
  }
  const auto fts_docid = store::query_int(conn, "SELECT rowid FROM page WHERE id = ?1", id);
  PW_TRY(store::in_savepoint(conn, [&]() -> Result<void> {
    PW_TRY(conn.run("DELETE FROM outbox WHERE doc_id = ?1", id));
    // The full-text row shares the page row's rowid; delete it by docid.
    if (fts_docid) PW_TRY(conn.run("DELETE FROM page_fts WHERE docid = ?1", *fts_docid));
    PW_TRY(conn.run("DELETE FROM page WHERE id = ?1", id));
    PW_TRY(conn.run("DELETE FROM page_link WHERE src = ?1", id));
    PW_TRY(conn.run("DELETE FROM page_tag WHERE page_id = ?1", id));
    PW_TRY(conn.run("DELETE FROM attachment WHERE page_id = ?1", id));
    PW_TRY(conn.run("DELETE FROM checkpoint WHERE doc_id = ?1", id));
    PW_TRY(conn.run("DELETE FROM kv WHERE key = ?1 OR key = ?2", "visited:" + id, "cpreq:" + id));
    if (meta) {
      if (tombstone && meta->key_ver > 0)
        PW_TRY(conn.run("UPDATE doc SET deleted = 1, state = NULL WHERE id = ?1", id));
      else
        PW_TRY(conn.run("DELETE FROM doc WHERE id = ?1", id));
    }
    return {};
  }));
  for (const std::string& h : hashes) {
    auto users = store::query_int(conn, "SELECT COUNT(*) FROM attachment WHERE sha256 = ?1", h);
    if (!users || *users != 0) continue;
    // Digests come from documents other members write: only a well-formed
    // one names a file, inside the attachment folder.
    if (auto file = store::attachment_file(attachments_dir, h)) {
      std::error_code ec;
      std::filesystem::remove(*file, ec);
    }
  }
  open_docs.erase(id);
  doc_cache.erase(id);
  std::erase(cache_fifo, id);
  counters_.erase(id);
  if (ensure_page_index()) page_index.remove_page(id);
  if (hooks.database) hooks.database->forget_doc(*this, id);
  notify_change(RepoChange::tree());
  return {};
}

}  // namespace plumwick::repo
