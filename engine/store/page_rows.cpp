#include "engine/store/page_rows.h"

#include <algorithm>
#include <cstdio>

#include "engine/crypto/compress.h"
#include "engine/store/change_dictionary.h"
#include "engine/store/text.h"

namespace plumwick::store {

namespace {

std::optional<std::string> icon_text(const std::optional<Icon>& icon) {
  if (!icon) return std::nullopt;
  return icon_to_json_text(*icon);
}

// The texts of the first column; rows that do not read are skipped.
Result<IdSet> id_set(Db& db, std::string_view sql) {
  IdSet out;
  auto q = PW_TRY(db.prepare(sql));
  while (PW_TRY(q.step())) {
    Row r = q.row();
    std::string id = r.text(0);
    if (r.ok()) out.insert(std::move(id));
  }
  return out;
}

// A page row's insert, before what it does where the row is there.
constexpr std::string_view kPageRowInsert =
    "INSERT INTO page(id, space_id, parent_kind, parent_id, parent_stamp, sort_key, title, icon, cover, "
    "trashed_at, created_at, created_by, updated_at, updated_by, is_db, db_id, is_template, reminder_at, "
    "reminder_done, snippet, has_open_task, has_done_task, has_image, thumb_att, snippet_rest, snippet_base) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, "
    "?22, ?23, ?24, CASE WHEN ?27 = 0 THEN coalesce(?28, pw_pack(?25)) ELSE ?26 END, nullif(?27, 0)) ";

}  // namespace

std::string_view snippet_rest(std::string_view snippet) {
  return snippet.substr(prefix_chars(snippet, kSnippetHeadChars).size());
}

Result<std::int64_t> write_page_row(Db& db, const PageRow& row, const std::optional<std::string>& cover,
                                    DictionaryCache* dictionary, const DeflatedAgainst& rest_against,
                                    const std::optional<Bytes>* rest_alone, bool* inserted) {
  const std::optional<std::string> db_id =
      row.parent.kind == ParentRef::Kind::db ? std::optional<std::string>(row.parent.id) : std::nullopt;
  const auto b = [](bool x) { return static_cast<std::int64_t>(x ? 1 : 0); };
  // The snippet's head, what listings show, stays plain; the rest, read only
  // for search hits, is kept deflated where that pays, against the page's
  // first queued change when there is a long one.
  const std::string_view rest = snippet_rest(row.snippet);
  const std::string_view head = std::string_view(row.snippet).substr(0, row.snippet.size() - rest.size());
  std::optional<std::string> rest_text;
  std::optional<Blob> rest_packed;  // the rest deflated by itself ahead, as "pw_pack" makes it
  Bytes rest_based;
  std::int64_t base_id = 0;  // outbox ids start at 1
  if (!rest.empty() && against_oldest_change(db, row.id, rest_against)) {
    rest_based = *rest_against.bytes;
    base_id = rest_against.outbox_id;
  } else if (const std::shared_ptr<const ChangeDictionary> base =
                 rest.empty() ? nullptr : change_dictionary(db, row.id, dictionary)) {
    rest_based = crypto::deflate(crypto::as_bytes(rest), kSnippetRestLevel, base->data);
    base_id = base->outbox_id;
  } else if (!rest.empty() && rest_alone && *rest_alone) {
    rest_packed = as_blob(**rest_alone);
  } else if (!rest.empty()) {
    rest_text = std::string(rest);
  }
  const auto bound = [&](Query& q) {
    return q.bind_all(row.id, row.space_id, std::string(row.parent.kind_text()), row.parent.id, row.parent_stamp,
                      row.sort_key, row.title, icon_text(row.icon), cover, row.trashed_at, row.created_at,
                      row.created_by, row.updated_at, row.updated_by, b(row.is_db), db_id, b(row.is_template),
                      row.reminder_at, b(row.reminder_done), head, b(row.has_open_task),
                      b(row.has_done_task), b(row.has_image), row.thumb_att, rest_text, as_blob(rest_based),
                      base_id, rest_packed);
  };
  if (inserted) {
    // A row that is not there yet: inserted, its rowid the one just given.
    // A row that is there is left for the upsert below.
    static const std::string insert_new = std::string(kPageRowInsert) + "ON CONFLICT(id) DO NOTHING";
    auto q = PW_TRY(db.cached(insert_new));
    PW_TRY(bound(q));
    PW_TRY(q.run());
    *inserted = db.changes() == 1;
    if (*inserted) return db.last_insert_rowid();
  }
  {
    // An upsert keeps the row's rowid, which is the docid of its full-text
    // row, so that row is found and replaced by docid.
    static const std::string upsert = std::string(kPageRowInsert) +
        "ON CONFLICT(id) DO UPDATE SET space_id = excluded.space_id, parent_kind = excluded.parent_kind, "
        "parent_id = excluded.parent_id, parent_stamp = excluded.parent_stamp, sort_key = excluded.sort_key, "
        "title = excluded.title, icon = excluded.icon, cover = excluded.cover, trashed_at = excluded.trashed_at, "
        "created_at = excluded.created_at, created_by = excluded.created_by, updated_at = excluded.updated_at, "
        "updated_by = excluded.updated_by, is_db = excluded.is_db, db_id = excluded.db_id, "
        "is_template = excluded.is_template, reminder_at = excluded.reminder_at, "
        "reminder_done = excluded.reminder_done, snippet = excluded.snippet, "
        "has_open_task = excluded.has_open_task, has_done_task = excluded.has_done_task, "
        "has_image = excluded.has_image, thumb_att = excluded.thumb_att, snippet_rest = excluded.snippet_rest, "
        "snippet_base = excluded.snippet_base";
    auto q = PW_TRY(db.cached(upsert));
    PW_TRY(bound(q));
    PW_TRY(q.run());
  }
  const auto docid = query_int(db, "SELECT rowid FROM page WHERE id = ?1", row.id);
  if (!docid) return err("fila de página sin rowid");
  return *docid;
}

namespace {

// The stored full-text row of `docid`, if any: its page id and content.
struct StoredPageText {
  std::optional<std::string> page_id, content;
  bool readable = false;
};
Result<std::optional<StoredPageText>> stored_page_text(Db& db, std::int64_t docid) {
  auto q = PW_TRY(db.cached("SELECT page_id, content FROM page_fts WHERE docid = ?1"));
  PW_TRY(q.bind_all(docid));
  if (!PW_TRY(q.step())) return std::nullopt;
  Row r = q.row();
  StoredPageText out{r.opt_text(0), r.opt_text(1)};
  out.readable = r.ok();
  return out;
}

Result<void> insert_page_text(Db& db, std::int64_t docid, std::string_view page_id, std::string_view text) {
  return db.run("INSERT INTO page_fts(docid, page_id, content) VALUES (?1, ?2, ?3)", docid, page_id, text);
}

}  // namespace

Result<void> write_page_text(Db& db, std::int64_t docid, std::string_view page_id, std::string_view text) {
  // A page with no entry yet (every new one) has nothing to delete.
  if (const auto stored = PW_TRY(stored_page_text(db, docid))) {
    if (stored->readable && stored->page_id == page_id && stored->content == text) return {};
    PW_TRY(db.run("DELETE FROM page_fts WHERE docid = ?1", docid));
  }
  return insert_page_text(db, docid, page_id, text);
}

Result<bool> add_page_text(Db& db, std::int64_t docid, std::string_view page_id, std::string_view text) {
  auto q = PW_TRY(db.cached("SELECT 1 FROM page_fts WHERE docid = ?1"));
  PW_TRY(q.bind_all(docid));
  if (PW_TRY(q.step())) return false;
  PW_TRY(insert_page_text(db, docid, page_id, text));
  return true;
}

Result<void> replace_page_links(Db& db, std::string_view page_id, std::span<const PageLink> links) {
  PW_TRY(db.run("DELETE FROM page_link WHERE src = ?1", page_id));
  return insert_page_links(db, page_id, links);
}

namespace {

// The most links one statement inserts.
constexpr std::size_t kLinksPerInsert = 16;

// The insert of `n` links of one page (1 to kLinksPerInsert): the page as
// ?1, then each link's block, target and kind. Only the count shapes it.
const std::string& links_insert(std::size_t n) {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out(kLinksPerInsert + 1);
    std::string sql = "INSERT OR IGNORE INTO page_link(src, block_id, dst, kind) VALUES ";
    for (std::size_t i = 1; i <= kLinksPerInsert; ++i) {
      const std::size_t at = 2 + (i - 1) * 3;
      if (i > 1) sql += ", ";
      sql += "(?1, ?" + std::to_string(at) + ", ?" + std::to_string(at + 1) + ", ?" + std::to_string(at + 2) + ")";
      out[i] = sql;
    }
    return out;
  }();
  return texts[n];
}

}  // namespace

Result<void> insert_page_links(Db& db, std::string_view page_id, std::span<const PageLink> links) {
  // In statements of up to kLinksPerInsert rows: a page's links in one step
  // of one statement, the rows as separate inserts would make them.
  while (!links.empty()) {
    const std::size_t n = std::min(links.size(), kLinksPerInsert);
    auto q = PW_TRY(db.cached(links_insert(n)));
    PW_TRY(q.bind(1, page_id));
    for (std::size_t i = 0; i < n; ++i) {
      const int at = static_cast<int>(2 + i * 3);
      PW_TRY(q.bind(at, links[i].block_id));
      PW_TRY(q.bind(at + 1, links[i].dst));
      PW_TRY(q.bind(at + 2, links[i].kind));
    }
    PW_TRY(q.run());
    links = links.subspan(n);
  }
  return {};
}

Result<void> replace_page_tags(Db& db, std::string_view page_id, std::span<const std::string> tag_ids) {
  PW_TRY(db.run("DELETE FROM page_tag WHERE page_id = ?1", page_id));
  return insert_page_tags(db, page_id, tag_ids);
}

Result<void> insert_page_tags(Db& db, std::string_view page_id, std::span<const std::string> tag_ids) {
  for (const std::string& t : tag_ids)
    PW_TRY(db.run("INSERT OR IGNORE INTO page_tag(page_id, tag_id) VALUES (?1, ?2)", page_id, t));
  return {};
}

Result<void> replace_page_attachments(Db& db, std::string_view page_id,
                                      const std::map<std::string, AttachmentMeta>& atts) {
  PW_TRY(db.run("DELETE FROM attachment WHERE page_id = ?1", page_id));
  return insert_page_attachments(db, page_id, atts);
}

Result<void> insert_page_attachments(Db& db, std::string_view page_id,
                                     const std::map<std::string, AttachmentMeta>& atts) {
  for (const auto& [id, a] : atts)
    PW_TRY(db.run("INSERT OR REPLACE INTO attachment(id, page_id, blob_id, blob_key, chunks, name, mime, size, "
                  "sha256, width, height, store, drive_id) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
                  id, page_id, a.blob, a.key, a.chunks, a.name, a.mime, a.size, a.sha256, a.w, a.h, a.store,
                  a.drive_file_id));
  return {};
}

Result<void> delete_page_rows(Db& db, std::string_view page_id) {
  // The full-text row shares the page row's rowid; delete it by docid.
  if (const auto docid = query_int(db, "SELECT rowid FROM page WHERE id = ?1", page_id))
    PW_TRY(db.run("DELETE FROM page_fts WHERE docid = ?1", *docid));
  PW_TRY(db.run("DELETE FROM page WHERE id = ?1", page_id));
  PW_TRY(db.run("DELETE FROM page_link WHERE src = ?1", page_id));
  PW_TRY(db.run("DELETE FROM page_tag WHERE page_id = ?1", page_id));
  return db.run("DELETE FROM attachment WHERE page_id = ?1", page_id);
}

Result<void> set_page_space(Db& db, std::string_view page_id, std::string_view space_id) {
  return db.run("UPDATE page SET space_id = ?1 WHERE id = ?2", space_id, page_id);
}

Result<void> replace_favorites(Db& db, const std::vector<std::string>& page_ids) {
  PW_TRY(db.run("DELETE FROM favorite"));
  for (std::size_t i = 0; i < page_ids.size(); ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "%08zu", i);
    PW_TRY(db.run("INSERT OR REPLACE INTO favorite(page_id, sort_key) VALUES (?1, ?2)", page_ids[i],
                  std::string(key)));
  }
  return {};
}

Result<std::vector<std::string>> attachment_digests(Db& db, std::string_view page_id) {
  std::vector<std::string> out;
  auto q = PW_TRY(db.prepare("SELECT sha256 FROM attachment WHERE page_id = ?1"));
  PW_TRY(q.bind(1, page_id));
  while (PW_TRY(q.step())) {
    Row r = q.row();
    auto h = r.opt_text(0);
    if (r.ok() && h) out.push_back(std::move(*h));
  }
  return out;
}

std::optional<std::int64_t> attachment_users(Db& db, std::string_view sha256) {
  return query_int(db, "SELECT COUNT(*) FROM attachment WHERE sha256 = ?1", sha256);
}

Result<IdSet> pages_with_attachment_kind(Db& db, AttachmentKind kind) {
  switch (kind) {
    case AttachmentKind::file:
      return id_set(db, "SELECT DISTINCT page_id FROM attachment WHERE mime NOT LIKE 'image/%'");
    case AttachmentKind::audio:
      return id_set(db, "SELECT DISTINCT page_id FROM attachment WHERE mime LIKE 'audio/%'");
  }
  return IdSet{};
}

Result<IdSet> pages_with_links(Db& db) { return id_set(db, "SELECT DISTINCT src FROM page_link"); }

std::optional<IdSet> fts_match(Db& db, std::string_view expr) {
  // The id is read from the page row, a short one, rather than from the
  // full-text content row, which holds the whole text of the page.
  auto q = db.cached("SELECT p.id FROM page_fts f JOIN page p ON p.rowid = f.docid WHERE page_fts MATCH ?1");
  if (!q || !q->bind(1, expr)) return std::nullopt;
  IdSet out;
  while (true) {
    auto has = q->step();
    if (!has) return std::nullopt;
    if (!*has) break;
    Row r = q->row();
    std::string id = r.text(0);
    if (r.ok()) out.insert(std::move(id));
  }
  return out;
}

std::optional<std::vector<std::int64_t>> fts_docids(Db& db, std::string_view expr) {
  auto q = db.cached("SELECT docid FROM page_fts WHERE page_fts MATCH ?1");
  if (!q || !q->bind(1, expr)) return std::nullopt;
  std::vector<std::int64_t> out;
  while (true) {
    auto has = q->step();
    if (!has) return std::nullopt;
    if (!*has) break;
    Row r = q->row();
    const std::int64_t docid = r.integer(0);
    if (r.ok()) out.push_back(docid);
  }
  if (!std::is_sorted(out.begin(), out.end())) std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> page_id_at(Db& db, std::int64_t rowid) {
  return query_text(db, "SELECT id FROM page WHERE rowid = ?1", rowid);
}

std::optional<std::string> page_snippet(Db& db, const PageRow& page) {
  // By rowid when it is known: one lookup rather than the id's index and then
  // the row. A row written before the snippet was split holds it whole, with
  // no rest; a rest deflated against a queued change is inflated here.
  constexpr std::string_view kColumns =
      "SELECT snippet, CASE WHEN snippet_base IS NULL THEN pw_unpack(snippet_rest) END, snippet_base, "
      "CASE WHEN snippet_base IS NOT NULL THEN snippet_rest END FROM page ";
  auto q = page.rowid != 0 ? db.cached(std::string(kColumns) + "WHERE rowid = ?1 AND id = ?2")
                           : db.cached(std::string(kColumns) + "WHERE id = ?2");
  if (!q || !q->bind(1, page.rowid) || !q->bind(2, page.id)) return std::nullopt;
  auto has = q->step();
  if (!has || !*has) return std::nullopt;
  Row r = q->row();
  std::string out = r.text(0);
  const std::optional<std::string> rest = r.opt_text(1);
  const std::optional<std::int64_t> base = r.opt_integer(2);
  const std::optional<Bytes> based = r.opt_blob(3);
  if (!r.ok()) return std::nullopt;
  if (rest) out += *rest;
  if (base && based) {
    auto text = crypto::inflate_limited(*based, crypto::kStateInflateCap, dictionary_data(db, *base));
    if (!text) return std::nullopt;
    out.append(text->begin(), text->end());
  }
  return out;
}

namespace {

// Texts of one column; unreadable rows are skipped, a failed step ends.
std::vector<std::string> text_column(Db& db, std::string_view sql, std::string_view arg) {
  std::vector<std::string> out;
  auto q = db.prepare(sql);
  if (!q || !q->bind(1, arg)) return out;
  while (true) {
    auto has = q->step();
    if (!has || !*has) break;
    Row r = q->row();
    std::string v = r.text(0);
    if (r.ok()) out.push_back(std::move(v));
  }
  return out;
}

}  // namespace

std::vector<std::string> pages_of_tag(Db& db, std::string_view tag_id) {
  return text_column(db, "SELECT page_id FROM page_tag WHERE tag_id = ?1", tag_id);
}

Result<std::vector<std::string>> distinct_pages_of_tag(Db& db, std::string_view tag_id) {
  auto q = PW_TRY(db.prepare("SELECT DISTINCT page_id FROM page_tag WHERE tag_id = ?1"));
  PW_TRY(q.bind(1, tag_id));
  std::vector<std::string> pages;
  while (PW_TRY(q.step())) {
    Row r = q.row();
    std::string p = r.text(0);
    if (r.ok()) pages.push_back(std::move(p));
  }
  return pages;
}

Result<std::vector<LinkIn>> links_into(Db& db, std::string_view dst) {
  std::vector<LinkIn> out;
  auto q = PW_TRY(db.prepare("SELECT src, block_id, kind FROM page_link WHERE dst = ?1"));
  PW_TRY(q.bind(1, dst));
  while (PW_TRY(q.step())) {
    Row r = q.row();
    LinkIn l{r.text(0), r.text(1), r.text(2)};
    if (r.ok()) out.push_back(std::move(l));
  }
  return out;
}

}  // namespace plumwick::store
