// Page shares: a writer of a space grants single documents to users (every
// key version sealed for the user, and the signed grant) or takes a grant
// back. Members see a document's shares in the document list; the user a
// document is shared with sees it in /v2/me and, in the document list, the
// share's role and keys. A share follows its document when the document
// moves to another space.
#include <algorithm>
#include <map>

#include "crdt/json/json.h"
#include "engine/sync/testing/live_events.h"
#include "engine/sync/testing/route_groups.h"

namespace plumwick::sync_test {
namespace {

// Turns the stored object of key version to sealed key into a list. Text that is no object is an
// error, while an entry whose version is no integer or whose key is no string is left out.
Result<std::vector<proto::ShareKeyDto>> share_keys_of(const std::string& envelopes_text) {
  auto v = json::parse(envelopes_text);
  const json::Object* o = v ? v->as_object() : nullptr;
  if (!o) return std::unexpected(Error("state database: unreadable share envelopes"));
  std::vector<proto::ShareKeyDto> out;
  for (const auto& [version, wrapped] : *o) {
    auto n = strict_int(version);
    if (n && wrapped.is_string()) out.push_back({*n, *wrapped.string_ptr()});
  }
  // Sorted by number: as text, version "10" would come before "2".
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.v < b.v; });
  return out;
}

// The join hides the shares of deleted documents without removing their rows. Shares added in the
// same millisecond are put in a fixed order by the rowid.
Result<std::string> shared_with(StateDb& db, const std::string& user) {
  std::vector<proto::SharedDoc> out;
  for (const DbRow& r : PW_TRY(db.rows("SELECT s.doc_id, s.space_id, s.role, s.added_by, s.added_at FROM shares s "
                                       "JOIN docs d ON d.space_id = s.space_id AND d.id = s.doc_id AND d.deleted = 0 "
                                       "WHERE s.user_id = ? ORDER BY s.added_at, s.rowid",
                                       {user})))
    out.push_back({text_of(r[0]), text_of(r[1]), text_of(r[2]), text_of(r[3]), int_of(r[4])});
  return proto::to_text(out);
}

Response share_forbidden() { return Response::error(403, "role_forbidden", "role_forbidden"); }

}  // namespace

// A second grant of the same document to the same user replaces the role, the envelopes and the
// proof, but keeps `added_by` and `added_at`: granted by one editor at 100 and by another at 200,
// the row still names the first and 100, and so keeps its place in listings. Envelopes are
// replaced as a whole: versions 1 and 2 followed by a grant with 3 leave only 3.
Result<void> put_share(StateDb& db, const std::string& space, const proto::GrantDto& grant, const std::string& by) {
  json::Object envelopes;
  for (const auto& [version, wrapped] : grant.envelopes) envelopes.insert(version, wrapped);
  return db.exec("INSERT INTO shares (space_id, doc_id, user_id, role, added_by, added_at, envelopes, proof) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (space_id, doc_id, user_id) DO UPDATE SET "
                 "role = excluded.role, envelopes = excluded.envelopes, proof = excluded.proof",
                 {space, grant.doc_id, grant.user_id, grant.role, by, now_ms(),
                  json::to_text(json::Value(std::move(envelopes))),
                  grant.proof ? DbValue(proto::to_text(*grant.proof)) : DbValue(nullptr)});
}

namespace {

// One share row (user_id, role, added_by, added_at, proof, envelopes) shown
// in a listed document.
Result<void> show_share(const DbRow& r, const std::string& viewer, bool member, proto::DocInfo& doc) {
  // The two parts are independent: a member who also holds a share gets the full list and their
  // own role and keys, a guest only the latter.
  if (member) {
    proto::DocShareDto s{doc.id, text_of(r[0]), text_of(r[1]), text_of(r[2]), int_of(r[3]), std::nullopt};
    // A share stored without a proof is listed without one; a stored proof that cannot be read
    // fails the whole listing.
    if (!is_null(r[4])) s.proof = PW_TRY(proto::read<proto::ShareProof>(text_of(r[4])));
    if (!doc.shares) doc.shares.emplace();
    doc.shares->push_back(std::move(s));
  }
  // Sealed keys are given out only for the viewer's own row.
  if (text_of(r[0]) == viewer) {
    doc.share_role = text_of(r[1]);
    doc.share_keys = PW_TRY(share_keys_of(text_of(r[5])));
  }
  return {};
}

}  // namespace

Result<void> add_share_view(StateDb& db, const std::string& space, const std::string& viewer, bool member,
                            proto::DocInfo& doc) {
  auto rows = PW_TRY(db.rows("SELECT user_id, role, added_by, added_at, proof, envelopes FROM shares "
                             "WHERE space_id = ? AND doc_id = ? ORDER BY added_at, rowid",
                             {space, doc.id}));
  for (const DbRow& r : rows) PW_TRY(show_share(r, viewer, member, doc));
  return {};
}

// Does for a list of documents what add_share_view() does for one, with a single query for the
// space instead of one per document.
Result<void> add_share_views(StateDb& db, const std::string& space, const std::string& viewer, bool member,
                             std::vector<proto::DocInfo>& docs) {
  if (docs.empty()) return {};
  auto rows = PW_TRY(db.rows("SELECT user_id, role, added_by, added_at, proof, envelopes, doc_id FROM shares "
                             "WHERE space_id = ? ORDER BY added_at, rowid",
                             {space}));
  if (rows.empty()) return {};
  // Filled in query order, so each document's shares stay sorted by `added_at`. The pointers lead
  // into `rows`, which must not change while the map is in use.
  std::map<std::string, std::vector<const DbRow*>, std::less<>> by_doc;
  for (const DbRow& r : rows) by_doc[text_of(r[6])].push_back(&r);
  for (proto::DocInfo& doc : docs)
    if (auto held = by_doc.find(doc.id); held != by_doc.end())
      for (const DbRow* r : held->second) PW_TRY(show_share(*r, viewer, member, doc));
  return {};
}

// No share gives an empty optional and a failed query an error. Whether the document is deleted is
// not looked at.
Result<std::optional<std::string>> share_role(StateDb& db, const std::string& space, const std::string& doc,
                                              const std::string& user) {
  auto r = PW_TRY(db.row("SELECT role FROM shares WHERE space_id = ? AND doc_id = ? AND user_id = ?", {space, doc, user}));
  if (!r) return std::optional<std::string>{};
  return std::optional<std::string>(text_of((*r)[0]));
}

Result<void> share_tables(StateDb& db) {
  return db.exec(R"(
    CREATE TABLE IF NOT EXISTS shares (
      space_id TEXT NOT NULL, doc_id TEXT NOT NULL, user_id TEXT NOT NULL, role TEXT NOT NULL,
      added_by TEXT NOT NULL, added_at INTEGER NOT NULL, envelopes TEXT NOT NULL, proof TEXT,
      PRIMARY KEY (space_id, doc_id, user_id));
  )");
}

void share_routes(Router& router, Context& ctx) {
  StateDb& db = *ctx.db;
  ctx.shared_json = [&db](const std::string& user) {
    auto text = shared_with(db, user);
    return text ? *text : std::string("[]");
  };

  router.add("POST", "/v2/spaces/{space}/shares", [&ctx, &db](const Request& r) {
    const Caller c = SRV_AUTH(ctx, r);
    const SpaceAccess a = SPACE_ACCESS(db, r, c);
    if (role_rank(a.role) < role_rank("editor")) return share_forbidden();
    auto body = SRV_BODY(proto::GrantsRequest, r);
    // Every grant is checked before the first is stored. `users` takes each name once, so a user
    // granted three documents is listed once for the notification.
    std::vector<std::string> users;
    for (const proto::GrantDto& g : body.grants) {
      if (!SRV_TRY(db.row("SELECT 1 FROM docs WHERE space_id = ? AND id = ? AND deleted = 0", {a.space.id, g.doc_id})))
        return Response::error(404, "not_found", "document " + g.doc_id + " is not in this space");
      if (!SRV_TRY(published_keys(db, g.user_id))) return Response::error(404, "not_found", "user not found");
      for (const auto& [version, wrapped] : g.envelopes)
        if (!strict_int(version)) return Response::error(400, "bad_request", "envelope versions are integers");
      if (std::find(users.begin(), users.end(), g.user_id) == users.end()) users.push_back(g.user_id);
    }
    // One transaction, so either all grants are stored or none; users are told afterwards, when a
    // fresh read finds the rows.
    SRV_TRY(transaction(db, [&]() -> Result<void> {
      for (const proto::GrantDto& g : body.grants) PW_TRY(put_share(db, a.space.id, g, c.user_id));
      return {};
    }));
    ctx.hub.notify(users, "shares");
    return Response::empty();
  });

  router.add("DELETE", "/v2/spaces/{space}/docs/{doc}/shares/{user}", [&ctx, &db](const Request& r) {
    const Caller c = SRV_AUTH(ctx, r);
    const SpaceAccess a = SPACE_ACCESS(db, r, c);
    if (role_rank(a.role) < role_rank("editor")) return share_forbidden();
    const std::string& user = r.params.at("user");
    SRV_TRY(db.exec("DELETE FROM shares WHERE space_id = ? AND doc_id = ? AND user_id = ?",
                    {a.space.id, r.params.at("doc"), user}));
    // The count is that of the delete just run, so no other write may come between. Removing a
    // share a second time gives 404 and notifies nobody.
    if (db.changes() == 0) return Response::error(404, "not_found", "not_found");
    notify_user(ctx, user, "shares");
    return Response::empty();
  });
}

}  // namespace plumwick::sync_test
