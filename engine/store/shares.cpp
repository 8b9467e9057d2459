/*
 * Reads and replaces the share tables and creates a page's comments document. The `doc_share`
 * readers that run a query share one row loop, `read_share_rows`, and differ in how they treat
 * failure: the list-returning reads keep what they had, while the map-returning one passes the
 * error on. Each write of several rows runs in a savepoint, so a failure part way undoes its
 * earlier statements too.
 */
#include "engine/store/shares.h"

#include "crdt/units/ids.h"
#include "engine/store/id_list.h"
#include "engine/store/kv.h"
#include "engine/store/sync_rows.h"

namespace plumwick::store {

namespace {

// The rows of a statement over (doc_id, user_id, role, added_by, added_at),
// each given to `each`; a row that does not read is skipped. The failure of
// a step ends it.
template <class Each>
Result<void> read_share_rows(Query& q, Each&& each) {
  while (true) {
    auto has = PW_TRY(q.step());
    if (!has) return {};
    Row r = q.row();
    DocShareRow s;
    s.doc_id = r.text(0);
    s.user_id = r.text(1);
    s.role = r.text(2);
    s.added_by = r.text(3);
    s.added_at = r.integer(4);
    if (r.ok()) each(std::move(s));
  }
}

}  // namespace

std::vector<DocShareRow> query_doc_shares(Db& db, ShareScope scope, std::string_view id) {
  // The space scope goes through `doc`, so shares of a document that has no `doc` row are not
  // found by it.
  std::string_view sql =
      scope == ShareScope::document
          ? "SELECT doc_id, user_id, role, added_by, added_at FROM doc_share WHERE doc_id = ?1"
          : "SELECT s.doc_id, s.user_id, s.role, s.added_by, s.added_at FROM doc_share s JOIN doc d ON d.id = "
            "s.doc_id WHERE d.space_id = ?1";
  std::vector<DocShareRow> out;
  auto q = db.cached(sql);
  // An empty list can mean no shares or a failed read; `doc_shares_of` tells the two apart.
  if (!q || !q->bind(1, id)) return out;
  (void)read_share_rows(*q, [&](DocShareRow s) { out.push_back(std::move(s)); });
  return out;
}

Result<std::map<std::string, std::vector<DocShareRow>, std::less<>>> doc_shares_of(Db& db,
                                                                                  const std::vector<std::string>& docs) {
  std::map<std::string, std::vector<DocShareRow>, std::less<>> out;
  if (docs.empty()) return out;
  Query q = PW_TRY(db.cached(
      "SELECT doc_id, user_id, role, added_by, added_at FROM doc_share WHERE doc_id IN (SELECT value FROM "
      "json_each(?1))"));
  // The ids travel as one bound value that json_each unpacks, so the statement text, and with it
  // the cached statement, is the same for any number of ids. An id listed twice still yields its
  // rows once.
  PW_TRY(q.bind(1, id_list(docs)));
  PW_TRY(read_share_rows(q, [&](DocShareRow s) {
    // The entry is made on a document's first row, so a document without shares has no key in the
    // map.
    std::vector<DocShareRow>& rows = out[s.doc_id];
    rows.push_back(std::move(s));
  }));
  return out;
}

std::vector<std::pair<std::string, std::vector<DocShareRow>>> page_share_rows(Db& db,
                                                                              const std::vector<std::string>& doc_ids) {
  std::vector<std::pair<std::string, std::vector<DocShareRow>>> out;
  out.reserve(doc_ids.size());
  for (const std::string& id : doc_ids) out.emplace_back(id, query_doc_shares(db, ShareScope::document, id));
  return out;
}

Result<void> replace_doc_shares(Db& db, std::string_view doc_id, const std::vector<DocShareRow>& shares) {
  return in_savepoint(db, [&]() -> Result<void> {
    PW_TRY(db.run("DELETE FROM doc_share WHERE doc_id = ?1", doc_id));
    // The key is (doc_id, user_id): if `shares` names one user twice, the later entry replaces the
    // earlier.
    for (const DocShareRow& s : shares)
      PW_TRY(db.run("INSERT OR REPLACE INTO doc_share(doc_id, user_id, role, added_by, added_at) VALUES (?1, ?2, ?3, "
                    "?4, ?5)",
                    doc_id, s.user_id, s.role, s.added_by, s.added_at));
    return {};
  });
}

std::vector<SharedDocRow> list_shared_docs(Db& db) {
  std::vector<SharedDocRow> out;
  auto q = db.prepare("SELECT doc_id, space_id, role, added_by, added_at FROM shared_doc");
  if (!q) return out;
  while (true) {
    auto has = q->step();
    if (!has || !*has) break;
    Row r = q->row();
    SharedDocRow s;
    s.doc_id = r.text(0);
    s.space_id = r.text(1);
    s.role = r.text(2);
    // Unlike in `doc_share`, these two columns may be NULL, hence the optional reads.
    s.added_by = r.opt_text(3);
    s.added_at = r.opt_integer(4);
    if (r.ok()) out.push_back(std::move(s));
  }
  return out;
}

Result<void> replace_shared_docs(Db& db, const std::vector<SharedDocRow>& docs) {
  return in_savepoint(db, [&]() -> Result<void> {
    PW_TRY(db.run("DELETE FROM shared_doc"));
    for (const SharedDocRow& s : docs)
      PW_TRY(db.run("INSERT OR REPLACE INTO shared_doc(doc_id, space_id, role, added_by, added_at) VALUES (?1, ?2, ?3, "
                    "?4, ?5)",
                    s.doc_id, s.space_id, s.role, s.added_by, s.added_at));
    return {};
  });
}

Result<bool> ensure_comments_doc(Db& db, RepoIndex& index, std::string_view page_id) {
  const PageRow* page = index.row(page_id);
  if (!page) return false;
  std::string id = ids::comments_doc_id(page_id);
  if (doc_meta(db, id)) return false;
  // The two writes must stand or fall together: were the `doc` row kept without its "cmtpage:"
  // entry, the next call would find the row, return false and never add the entry.
  PW_TRY(in_savepoint(db, [&]() -> Result<void> {
    // Columns not named take their schema defaults, such as '{}' for `vv` and 1 for `next_ctr`.
    PW_TRY(db.run("INSERT INTO doc(id, space_id, kind, key_ver) VALUES (?1, ?2, 'comments', 0)", id, page->space_id));
    return kv_set(db, "cmtpage:" + id, std::string(page_id));
  }));
  return true;
}

}  // namespace plumwick::store
