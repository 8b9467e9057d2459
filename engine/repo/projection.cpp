// The relational mirror of documents: space rows and tags, the favourites of
// the per-user document, and a page's row, full-text entry, links, tags and
// attachment rows, the page index and change notices.
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "crdt/path.h"
#include "engine/repo/page_view.h"
#include "engine/repo/projection_values.h"
#include "engine/repo/repo.h"

namespace plumwick::repo {

namespace {

std::optional<std::string> icon_text(const std::optional<store::Icon>& icon) {
  if (!icon) return std::nullopt;
  return store::icon_to_json_text(*icon);
}

std::optional<std::string> cover_text(const std::optional<Cover>& cover) {
  if (!cover) return std::nullopt;
  json::Object o;
  if (cover->kind == Cover::Kind::preset) {
    o.set("preset", cover->value);
  } else {
    o.set("att", cover->value);
    o.set("y", std::isfinite(cover->y) ? json::Value(cover->y) : json::Value(nullptr));
  }
  return json::to_text(json::Value(std::move(o)));
}

struct TagDef {
  std::string id, name;
  std::optional<std::string> parent;
};

bool tree_changed(const store::PageRow* old, const store::PageRow& now) {
  if (!old) return true;
  return old->title != now.title || old->icon != now.icon || old->parent != now.parent ||
         old->sort_key != now.sort_key || old->trashed_at != now.trashed_at || old->is_db != now.is_db;
}

// Runs `body` in savepoint "w"; a failure rolls it back.
template <class F>
Result<void> framed(store::Db& db, F&& body) {
  return store::in_savepoint(db, std::forward<F>(body));
}

}  // namespace

Result<void> Repo::project_doc(const std::string& doc_id, const std::string& kind, const std::string& space_id,
                               DocState& state, std::optional<std::int64_t> updated_at,
                               std::optional<std::string> updated_by) {
  if (kind == "space") {
    std::optional<std::string> name;
    if (const json::Value* n = state.value_at(Path{"s", "name"}); n && n->is_string())
      name = std::string(*n->as_string());
    const std::optional<std::string> icon = icon_text(icon_value(state.value_at(Path{"s", "icon"})));
    std::vector<TagDef> tags;
    for (auto& [id, v] : path::entries_under(state.reg, "tagdef")) {
      if (!v.is_object()) continue;
      const json::Value* n = v.find("name");
      if (!n || !n->is_string()) continue;
      const json::Value* p = v.find("parent");
      std::optional<std::string> parent;
      if (p && p->is_string()) parent = std::string(*p->as_string());
      tags.push_back(TagDef{id, std::string(*n->as_string()), parent});
    }
    std::sort(tags.begin(), tags.end(), [](const TagDef& a, const TagDef& b) { return a.id < b.id; });
    PW_TRY(framed(conn_, [&]() -> Result<void> {
      PW_TRY(conn_.run("UPDATE space SET name = ?1, icon = ?2 WHERE id = ?3", name, icon, space_id));
      PW_TRY(conn_.run("DELETE FROM tag WHERE space_id = ?1", space_id));
      for (const TagDef& t : tags)
        PW_TRY(conn_.run("INSERT OR REPLACE INTO tag(id, space_id, name, parent_id) VALUES (?1, ?2, ?3, ?4)", t.id,
                        space_id, t.name, t.parent));
      return {};
    }));
    notify_change(RepoChange::tree());
    return {};
  }

  if (kind == "user") {
    if (doc_id != user_doc_id(user_id_)) return {};
    user_view_ = meta::user_doc_entries(state);
    const std::vector<std::string> favorites = user_view_->favorites;
    PW_TRY(framed(conn_, [&]() -> Result<void> {
      PW_TRY(conn_.run("DELETE FROM favorite"));
      for (std::size_t i = 0; i < favorites.size(); ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "%08zu", i);
        PW_TRY(conn_.run("INSERT OR REPLACE INTO favorite(page_id, sort_key) VALUES (?1, ?2)", favorites[i],
                        std::string(key)));
      }
      return {};
    }));
    notify_change(RepoChange::tree());
    return {};
  }

  if (kind != "page") return {};

  const PageReadView view = read_view(state);
  const std::optional<std::int64_t> legacy = legacy_updated(state);
  PW_TRY(ensure_page_index());
  std::optional<store::PageRow> old;
  if (const store::PageRow* r = page_index_.row(doc_id)) old = *r;
  std::int64_t at;
  std::optional<std::string> by;
  if (updated_at) {
    at = *updated_at;
    by = std::move(updated_by);
  } else if (old) {
    at = old->updated_at;
    by = old->updated_by;
  } else {
    at = now_ms();
  }
  PageProjection p = page_projection(doc_id, view, legacy, space_id, at, by);
  const store::PageRow& row = p.row;
  const std::optional<std::string> db_id =
      row.parent.kind == store::ParentRef::Kind::db ? std::optional<std::string>(row.parent.id) : std::nullopt;
  const auto b = [](bool x) { return static_cast<std::int64_t>(x ? 1 : 0); };

  PW_TRY(framed(conn_, [&]() -> Result<void> {
    {
      // An upsert keeps the row's rowid, which is the docid of its full-text
      // row, so that row is found and replaced by docid.
      auto q = PW_TRY(conn_.cached(
          "INSERT INTO page(id, space_id, parent_kind, parent_id, parent_stamp, sort_key, title, icon, cover, "
          "trashed_at, created_at, created_by, updated_at, updated_by, is_db, db_id, is_template, reminder_at, "
          "reminder_done, snippet, has_open_task, has_done_task, has_image, thumb_att) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, "
          "?22, ?23, ?24) "
          "ON CONFLICT(id) DO UPDATE SET space_id = excluded.space_id, parent_kind = excluded.parent_kind, "
          "parent_id = excluded.parent_id, parent_stamp = excluded.parent_stamp, sort_key = excluded.sort_key, "
          "title = excluded.title, icon = excluded.icon, cover = excluded.cover, trashed_at = excluded.trashed_at, "
          "created_at = excluded.created_at, created_by = excluded.created_by, updated_at = excluded.updated_at, "
          "updated_by = excluded.updated_by, is_db = excluded.is_db, db_id = excluded.db_id, "
          "is_template = excluded.is_template, reminder_at = excluded.reminder_at, "
          "reminder_done = excluded.reminder_done, snippet = excluded.snippet, "
          "has_open_task = excluded.has_open_task, has_done_task = excluded.has_done_task, "
          "has_image = excluded.has_image, thumb_att = excluded.thumb_att"));
      PW_TRY(q.bind_all(row.id, row.space_id, std::string(row.parent.kind_text()), row.parent.id, row.parent_stamp,
                        row.sort_key, row.title, icon_text(row.icon), cover_text(view.cover), row.trashed_at,
                        row.created_at, row.created_by, row.updated_at, row.updated_by, b(row.is_db), db_id,
                        b(row.is_template), row.reminder_at, b(row.reminder_done), row.snippet,
                        b(row.has_open_task), b(row.has_done_task), b(row.has_image), row.thumb_att));
      PW_TRY(q.run());
    }
    const auto docid = store::query_int(conn_, "SELECT rowid FROM page WHERE id = ?1", doc_id);
    if (!docid) return err("fila de página sin rowid");
    // Rewriting a full-text row tokenizes its old and its new text: skip it
    // when the text is the one already indexed.
    bool indexed = false;
    {
      auto q = PW_TRY(conn_.cached("SELECT page_id, content FROM page_fts WHERE docid = ?1"));
      PW_TRY(q.bind_all(*docid));
      if (PW_TRY(q.step())) {
        store::Row r = q.row();
        const std::optional<std::string> page = r.opt_text(0);
        const std::optional<std::string> content = r.opt_text(1);
        indexed = r.ok() && page == doc_id && content == p.search_text;
      }
    }
    if (!indexed) {
      PW_TRY(conn_.run("DELETE FROM page_fts WHERE docid = ?1", *docid));
      PW_TRY(conn_.run("INSERT INTO page_fts(docid, page_id, content) VALUES (?1, ?2, ?3)", *docid, doc_id,
                      p.search_text));
    }
    PW_TRY(conn_.run("DELETE FROM page_link WHERE src = ?1", doc_id));
    for (const PageLink& l : p.links)
      PW_TRY(conn_.run("INSERT OR IGNORE INTO page_link(src, block_id, dst, kind) VALUES (?1, ?2, ?3, ?4)", doc_id,
                      l.block_id, l.dst, l.kind));
    PW_TRY(conn_.run("DELETE FROM page_tag WHERE page_id = ?1", doc_id));
    for (const std::string& t : p.tags)
      PW_TRY(conn_.run("INSERT OR IGNORE INTO page_tag(page_id, tag_id) VALUES (?1, ?2)", doc_id, t));
    PW_TRY(conn_.run("DELETE FROM attachment WHERE page_id = ?1", doc_id));
    for (const auto& [id, a] : view.att)
      PW_TRY(conn_.run("INSERT OR REPLACE INTO attachment(id, page_id, blob_id, blob_key, chunks, name, mime, size, "
                      "sha256, width, height, store, drive_id) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
                      id, doc_id, a.blob, a.key, a.chunks, a.name, a.mime, a.size, a.sha256, a.w, a.h, a.store,
                      a.drive_file_id));
    return {};
  }));

  const bool tree = tree_changed(old ? &*old : nullptr, row);
  page_index_.put_page(row);
  if (tree) notify_change(RepoChange::tree());
  notify_change(RepoChange::page(doc_id));
  if (hooks_.database) {
    if (!db_projection_built_) {
      hooks_.database->rebuild(*this);
      db_projection_built_ = true;
    }
    hooks_.database->write_db(*this, doc_id, state);
  }
  return {};
}

}  // namespace plumwick::repo
