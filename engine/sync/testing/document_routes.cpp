// Documents, document keys, changes, snapshots, blob references and blob
// chunks of a space. Every space has one sequence: each registered, moved or
// deleted document and each accepted change takes the next number. A change
// is known by its document, actor and counter: sent again it is answered as
// a duplicate with its first number; a different change under the same
// three is rejected. Membership comes from `space_members`, which the space
// routes fill (and /admin/members for tests of these routes alone). A user
// a document is shared with reads that document's entry, changes and
// snapshots without being a member, and pushes changes to it when the
// share is "edit".
#include <algorithm>
#include <map>
#include <memory>

#include "engine/proto/changes.h"
#include "engine/proto/doc_keys.h"
#include "engine/proto/docs.h"
#include "engine/proto/snapshots.h"
#include "engine/sync/testing/live_events.h"
#include "engine/sync/testing/route_groups.h"

namespace plumwick::sync_test {
namespace {

// 16 << 20 is 16777216 bytes. It is compared with the `data` of a change or a snapshot, and a
// value of just that size still passes.
constexpr std::int64_t kObjectByteLimit = 16 << 20;
// 4 << 20 is 4194304 bytes, so with the sealing added a PUT may carry 4194332 bytes, and one byte
// more is answered 413.
constexpr std::int64_t kMaxBlobChunkBytes = 4 << 20;
// A stored chunk is sealed: its nonce and tag come on top of the chunk.
constexpr std::int64_t kMaxSealedChunkBytes = kMaxBlobChunkBytes + 28;
// Both the default and the upper bound of a changes page.
constexpr std::int64_t kMaxPage = 500;
// " IN" the documents of a space (first value) shared with a user (second).
constexpr std::string_view kSharedWith = " IN (SELECT doc_id FROM shares WHERE space_id = ? AND user_id = ?)";

Response not_member() { return Response::error(403, "not_member", "not a member of this space"); }

// Roles are refused by name: any text but these two may write, so a further read-only role has to
// be added here.
bool may_write(const std::string& role) { return role != "viewer" && role != "reader"; }

// A space that has taken no number yet has no row and stands at 0. The first number is 1, so a
// listing with `since` 0 leaves nothing out.
Result<std::int64_t> latest_seq(StateDb& db, const std::string& space) {
  auto found = PW_TRY(db.row("SELECT seq FROM space_seq WHERE space_id = ?", {space}));
  return found ? int_of((*found)[0]) : 0;
}

// The first call for a space inserts 1 and later ones add one; the second statement then reads the
// value back. Called inside a transaction that is rolled back, the number is given back too, so a
// failed request leaves no gap.
Result<std::int64_t> next_seq(StateDb& db, const std::string& space) {
  PW_TRY(db.exec("INSERT INTO space_seq (space_id, seq) VALUES (?, 1) "
                 "ON CONFLICT (space_id) DO UPDATE SET seq = seq + 1",
                 {space}));
  return latest_seq(db, space);
}

// Empty pieces are dropped: "a,,b" gives "a" and "b", and an empty text gives no entries. The loop
// steps past each comma and ends once `i` lies beyond the text.
std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= text.size() && !text.empty()) {
    std::size_t j = text.find(',', i);
    if (j == std::string::npos) j = text.size();
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// `doc_entry` reads these by position, so a column added or moved here needs the same change
// there.
constexpr std::string_view kDocColumns = "id, kind, key_version, deleted, seq, created_by";

// The key records of the documents of `space` listed after `since`, by
// document, each in version order: one statement for the whole list.
Result<std::map<std::string, std::vector<proto::KeyRecord>, std::less<>>> listed_keys(StateDb& db,
                                                                                      const std::string& space,
                                                                                      std::int64_t since) {
  std::map<std::string, std::vector<proto::KeyRecord>, std::less<>> out;
  // The join limits the keys to documents whose own `seq` lies after `since`, the same condition
  // the document listing uses. Sorting by version within a document gives each vector its order as
  // the rows are appended.
  auto rows = PW_TRY(db.rows("SELECT k.doc_id, k.record FROM doc_keys k JOIN docs d ON d.space_id = k.space_id AND "
                             "d.id = k.doc_id WHERE k.space_id = ? AND d.seq > ? ORDER BY k.doc_id, k.v",
                             {space, since}));
  for (const DbRow& k : rows) out[text_of(k[0])].push_back(PW_TRY(proto::read<proto::KeyRecord>(text_of(k[1]))));
  return out;
}

// A listed document's entry from its row of kDocColumns and its key records.
proto::DocInfo doc_entry(const DbRow& row, std::vector<proto::KeyRecord> keys) {
  proto::DocInfo d;
  d.id = text_of(row[0]);
  d.kind = text_of(row[1]);
  d.key_version = int_of(row[2]);
  d.deleted = int_of(row[3]) != 0;
  d.seq = int_of(row[4]);
  // A row without a creator leaves the member unset instead of giving an empty name.
  if (!is_null(row[5])) d.created_by = text_of(row[5]);
  d.wrapped_keys = std::move(keys);
  return d;
}

// The same entry for a single document, with its keys fetched by a statement of its own. A stored
// key record that cannot be read fails the whole entry.
Result<proto::DocInfo> doc_info(StateDb& db, const std::string& space, const DbRow& row) {
  std::vector<proto::KeyRecord> keys;
  auto rows = PW_TRY(db.rows("SELECT record FROM doc_keys WHERE space_id = ? AND doc_id = ? ORDER BY v",
                             {space, text_of(row[0])}));
  for (const DbRow& k : rows) keys.push_back(PW_TRY(proto::read<proto::KeyRecord>(text_of(k[0]))));
  return doc_entry(row, std::move(keys));
}

// Stores one key record; a version already stored is kept as it was.
Result<void> put_key(StateDb& db, const std::string& space, const std::string& doc, const proto::KeyRecord& k) {
  // The document's version only ever rises: with `key_version` 3, storing version 2 leaves 3 and
  // storing version 4 makes it 4. The document's row must exist before the call, or the update
  // finds nothing to raise.
  PW_TRY(db.exec("INSERT OR IGNORE INTO doc_keys (space_id, doc_id, v, record) VALUES (?, ?, ?, ?)",
                 {space, doc, k.v, proto::to_text(k)}));
  return db.exec("UPDATE docs SET key_version = MAX(key_version, ?) WHERE space_id = ? AND id = ?", {k.v, space, doc});
}

// Runs `body` in one transaction.
template <class F>
Response in_transaction(StateDb& db, F&& body) {
  // The status of the body's answer decides: 2xx commits, anything else rolls back. SRV_TRY inside
  // the body returns its 500 from the body, not from the handler, so a database failure halfway
  // also ends in the rollback. The body must not begin a transaction of its own.
  if (auto b = db.exec("BEGIN"); !b) return db_fault(b.error());
  Response r = body();
  if (r.status >= 200 && r.status < 300) {
    if (auto c = db.exec("COMMIT"); !c) {
      (void)db.exec("ROLLBACK");
      return db_fault(c.error());
    }
  } else {
    (void)db.exec("ROLLBACK");
  }
  return r;
}

// The outcome of one pushed change.
Result<proto::PushChangeResult> push_one(StateDb& db, const std::string& space, const proto::ChangeDto& c,
                                         std::int64_t now) {
  // A refused change is an ordinary result with status "rejected", while a database failure is an
  // error. The push route therefore stores the good changes beside a refused one, but undoes the
  // whole push when the database fails.
  proto::PushChangeResult out{c.doc, c.actor, c.ctr, "ok", {}, {}, {}};
  auto reject = [&](std::string code, std::string message) {
    out.status = "rejected";
    out.code = std::move(code);
    out.message = std::move(message);
    return out;
  };
  // The document is checked before the search for a duplicate: a change stored earlier and sent
  // again after its document was deleted is answered "doc_deleted", not "duplicate".
  auto doc = PW_TRY(db.row("SELECT deleted FROM docs WHERE space_id = ? AND id = ?", {space, c.doc}));
  if (!doc) return reject("unknown_doc", "document is not registered in this space");
  if (int_of((*doc)[0]) != 0) return reject("doc_deleted", "document is deleted");
  if (static_cast<std::int64_t>(c.data.size()) > kObjectByteLimit) return reject("too_large", "change too large");
  // Counter 0 is valid, but `n` must be at least 1.
  if (c.ctr < 0 || c.n <= 0) return reject("bad_request", "bad counter");
  // The members the server fills in are cleared before the change becomes text. A client that
  // sends back a change it received with `seq` 12 thus yields the same text as its first push, and
  // the comparison below sees a duplicate.
  proto::ChangeDto stored = c;
  stored.seq.reset();
  stored.at.reset();
  stored.roster_seq.reset();
  const std::string text = proto::to_text(stored);
  auto seen = PW_TRY(db.row("SELECT seq, body FROM changes WHERE space_id = ? AND doc = ? AND actor = ? AND ctr = ?",
                            {space, c.doc, c.actor, c.ctr}));
  if (seen) {
    // The whole text is compared, so a difference in any other member under the same document,
    // actor and counter is a conflict and the stored change stays as it was.
    if (text_of((*seen)[1]) != text) return reject("conflict", "another change has this actor and counter");
    out.status = "duplicate";
    out.seq = int_of((*seen)[0]);
    return out;
  }
  // Reached only by a change that will be stored; refused and duplicate changes take no number.
  const std::int64_t seq = PW_TRY(next_seq(db, space));
  // The roster position the change was taken at: its author's role there
  // decides whether it may write.
  DbValue roster_seq = nullptr;
  // Without a roster the column stays null, and the changes page then leaves `roster_seq` unset.
  if (auto head = PW_TRY(roster_head(db, space))) roster_seq = head->first;
  PW_TRY(db.exec("INSERT INTO changes (space_id, seq, doc, actor, ctr, body, at, roster_seq) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                 {space, seq, c.doc, c.actor, c.ctr, text, now, roster_seq}));
  out.seq = seq;
  return out;
}

}  // namespace

// May run at each start, since tables that exist are left alone. Some constraints carry rules of
// the routes: the unique key on `changes` backs the duplicate search in `push_one`, and the
// growing snapshot id is what "latest" is measured by.
Result<void> document_tables(StateDb& db) {
  return db.exec(R"(
    CREATE TABLE IF NOT EXISTS space_members (
      space_id TEXT NOT NULL, user_id TEXT NOT NULL, role TEXT NOT NULL, PRIMARY KEY (space_id, user_id));
    CREATE TABLE IF NOT EXISTS space_seq (space_id TEXT PRIMARY KEY, seq INTEGER NOT NULL);
    CREATE TABLE IF NOT EXISTS docs (
      space_id TEXT NOT NULL, id TEXT NOT NULL, kind TEXT NOT NULL, key_version INTEGER NOT NULL,
      deleted INTEGER NOT NULL DEFAULT 0, seq INTEGER NOT NULL, created_by TEXT, PRIMARY KEY (space_id, id));
    CREATE TABLE IF NOT EXISTS doc_keys (
      space_id TEXT NOT NULL, doc_id TEXT NOT NULL, v INTEGER NOT NULL, record TEXT NOT NULL,
      PRIMARY KEY (space_id, doc_id, v));
    CREATE TABLE IF NOT EXISTS changes (
      space_id TEXT NOT NULL, seq INTEGER NOT NULL, doc TEXT NOT NULL, actor TEXT NOT NULL, ctr INTEGER NOT NULL,
      body TEXT NOT NULL, at INTEGER NOT NULL, roster_seq INTEGER, PRIMARY KEY (space_id, seq),
      UNIQUE (space_id, doc, actor, ctr));
    CREATE TABLE IF NOT EXISTS snapshots (
      id INTEGER PRIMARY KEY AUTOINCREMENT, space_id TEXT NOT NULL, doc TEXT NOT NULL, kind TEXT NOT NULL,
      body TEXT NOT NULL, at INTEGER NOT NULL);
    CREATE TABLE IF NOT EXISTS blob_refs (
      space_id TEXT NOT NULL, doc TEXT NOT NULL, blobs TEXT NOT NULL, PRIMARY KEY (space_id, doc));
  )");
}

void document_routes(Router& router, Context& ctx) {
  // The handlers keep these references, so both objects must be set before the routes are added
  // and must not be replaced while the router is in use.
  StateDb& db = *ctx.db;
  BlobStore& blobs = *ctx.blobs;

  // The handler wrapper of every route here: the caller must be a member
  // of the space (and a writer when `write`).
  auto member = [&ctx, &db](bool write, auto handler) {
    // The refusals come in a fixed order: 401 for the token, 403 "not_member", then 403
    // "role_forbidden". The handler runs only after all of them passed, so the routes below need
    // no check of their own for the space in the path.
    return [&ctx, &db, write, handler](const Request& r) -> Response {
      const Caller c = SRV_AUTH(ctx, r);
      auto role = SRV_TRY(member_role(db, r.params.at("space"), c.user_id));
      if (!role) return not_member();
      if (write && !may_write(*role)) return Response::error(403, "role_forbidden", "role does not allow this");
      return handler(r, c);
    };
  };

  // The wrapper of the routes open to share holders too: a caller who is no
  // member but holds a share of one of the space's documents (an "edit"
  // share when `write`) is a guest (`guest` true), and the handler deals
  // only with the documents shared with them.
  auto shared = [&ctx, &db](bool write, auto handler) {
    return [&ctx, &db, write, handler](const Request& r) -> Response {
      const Caller c = SRV_AUTH(ctx, r);
      const std::string& space = r.params.at("space");
      auto role = SRV_TRY(member_role(db, space, c.user_id));
      // For a member the role alone decides; shares are looked up only for a caller who has none.
      // A viewer is refused a write here even when holding an "edit" share.
      if (role && write && !may_write(*role)) return Response::error(403, "role_forbidden", "role does not allow this");
      // Binding `write` as 0 makes the role condition true for any share, so reading needs some
      // share and writing an "edit" one. This proves a share of some document only; which document
      // it is remains for the handler to check.
      if (!role && !SRV_TRY(db.row("SELECT 1 FROM shares WHERE space_id = ? AND user_id = ? AND (? = 0 OR role = 'edit') "
                                   "LIMIT 1",
                                   {space, c.user_id, std::int64_t{write}})))
        return not_member();
      return handler(r, c, !role);
    };
  };

  // This route stands outside the wrappers: it takes the admin token instead of a device's, and
  // checks it before looking at the body.
  router.add("POST", "/admin/members", [&ctx, &db](const Request& r) {
    auto token = r.bearer();
    if (!token || sha256_hex(*token) != sha256_hex(ctx.admin_token))
      return Response::error(401, "unauthorized", "unauthorized");
    auto v = json::parse(r.body);
    // A body that is not JSON or not an object leaves `o` null, so each lookup finds nothing and
    // the one check below answers 400 for all these cases.
    const json::Object* o = v ? v->as_object() : nullptr;
    auto text = [&](std::string_view k) -> std::optional<std::string> {
      const json::Value* m = o ? o->find(k) : nullptr;
      if (!m || !m->is_string()) return std::nullopt;
      return *m->string_ptr();
    };
    auto space = text("space"), user = text("user"), role = text("role");
    if (!space || !user || !role) return Response::error(400, "bad_request", "space, user and role are needed");
    // Sending a user again replaces the role they had.
    SRV_TRY(db.exec("INSERT OR REPLACE INTO space_members (space_id, user_id, role) VALUES (?, ?, ?)",
                    {*space, *user, *role}));
    return Response::empty();
  });

  // ---- documents ---------------------------------------------------------

  router.add("GET", "/v2/spaces/{space}/docs",
             shared(false, [&db](const Request& r, const Caller& c, bool guest) -> Response {
               const std::int64_t since = SRV_QUERY_INT(r, "since", 0);
               const std::string& space = r.params.at("space");
               proto::DocsResponse out;
               out.latest_seq = SRV_TRY(latest_seq(db, space));
               // For a member `guest` is bound as 0, which makes the bracket true and lets all
               // rows through; for a guest only the shared documents remain. The last two values
               // are bound in both cases, since the placeholders of kSharedWith are always in the
               // statement.
               auto rows = SRV_TRY(db.rows("SELECT " + std::string(kDocColumns) +
                                               " FROM docs WHERE space_id = ? AND seq > ? AND (? = 0 OR id" +
                                               std::string(kSharedWith) + ") ORDER BY seq",
                                           {space, since, std::int64_t{guest}, space, c.user_id}));
               auto keys = SRV_TRY(listed_keys(db, space, since));
               out.docs.reserve(rows.size());
               for (const DbRow& row : rows) {
                 // The map may also hold keys of documents a guest may not see, because
                 // `listed_keys` does not filter by share. Looking up by listed row keeps those
                 // out of the answer. Each document is listed once, so its keys can be moved out.
                 auto held = keys.find(text_of(row[0]));
                 out.docs.push_back(doc_entry(row, held == keys.end() ? std::vector<proto::KeyRecord>{}
                                                                      : std::move(held->second)));
               }
               SRV_TRY(add_share_views(db, space, c.user_id, !guest, out.docs));
               return record(out);
             }));

  router.add("POST", "/v2/spaces/{space}/docs", member(true, [&db](const Request& r, const Caller& c) -> Response {
               auto body = SRV_BODY(proto::CreateDocsRequest, r);
               const std::string& space = r.params.at("space");
               // The documents are registered together or not at all: a failure at the third one
               // also undoes the first two and the numbers they took.
               return in_transaction(db, [&]() -> Response {
                 proto::CreateDocsResponse out;
                 for (const proto::NewDocDto& d : body.docs) {
                   // Deleted entries count as existing, since the search does not look at
                   // `deleted`. It also sees rows added earlier in this loop, so an id sent twice
                   // in one request is listed once as created and once as existing.
                   if (SRV_TRY(db.row("SELECT 1 FROM docs WHERE space_id = ? AND id = ?", {space, d.id}))) {
                     out.existing.push_back(d.id);
                     continue;
                   }
                   const std::int64_t seq = SRV_TRY(next_seq(db, space));
                   // The row goes in before `put_key`, which updates it.
                   SRV_TRY(db.exec("INSERT INTO docs (space_id, id, kind, key_version, seq, created_by) "
                                   "VALUES (?, ?, ?, ?, ?, ?)",
                                   {space, d.id, d.kind, d.key_record.v, seq, c.user_id}));
                   SRV_TRY(put_key(db, space, d.id, d.key_record));
                   out.created.push_back(d.id);
                 }
                 out.latest_seq = SRV_TRY(latest_seq(db, space));
                 return record(out);
               });
             }));

  router.add("DELETE", "/v2/spaces/{space}/docs/{doc}",
             member(true, [&db](const Request& r, const Caller&) -> Response {
               const std::string& space = r.params.at("space");
               const std::string& doc = r.params.at("doc");
               auto found = SRV_TRY(db.row("SELECT deleted FROM docs WHERE space_id = ? AND id = ?", {space, doc}));
               if (!found) return Response::error(404, "not_found", "not_found");
               // Deleting again gives the same empty answer but takes no number. The first
               // deletion keeps the row and moves it to a new `seq`, so a device that lists from
               // its last position learns of it.
               if (int_of((*found)[0]) == 0) {
                 const std::int64_t seq = SRV_TRY(next_seq(db, space));
                 SRV_TRY(db.exec("UPDATE docs SET deleted = 1, seq = ? WHERE space_id = ? AND id = ?", {seq, space, doc}));
               }
               return Response::empty();
             }));

  router.add("POST", "/v2/spaces/{space}/docs/{doc}/keys",
             member(true, [&ctx, &db](const Request& r, const Caller&) -> Response {
               auto key = SRV_BODY(proto::KeyRecord, r);
               const std::string& space = r.params.at("space");
               const std::string& doc = r.params.at("doc");
               if (!SRV_TRY(db.row("SELECT 1 FROM docs WHERE space_id = ? AND id = ?", {space, doc})))
                 return Response::error(404, "not_found", "not_found");
               // The key is stored before the notice goes out, so a device that asks at once finds
               // it.
               SRV_TRY(put_key(db, space, doc, key));
               notify_space(ctx, space, "keys");
               return Response::empty();
             }));

  // A move takes the document, its changes (renumbered in the destination's
  // sequence) and its snapshots to the other space, with the keys sealed
  // again for it; the source keeps a deleted entry, which a move back
  // replaces.
  router.add("POST", "/v2/spaces/{space}/docs/{doc}/move",
             member(true, [&db](const Request& r, const Caller& c) -> Response {
               auto body = SRV_BODY(proto::DocMoveRequest, r);
               const std::string& from = r.params.at("space");
               const std::string& doc = r.params.at("doc");
               const std::string& to = body.to_space;
               // The wrapper has checked the caller's role in the source only; the destination is
               // named in the body, so its membership and role are checked here, and before
               // anything is said about the document.
               auto role = SRV_TRY(member_role(db, to, c.user_id));
               if (!role) return not_member();
               if (!may_write(*role)) return Response::error(403, "role_forbidden", "role does not allow this");
               if (to == from) return Response::error(400, "bad_request", "document is already in that space");
               // Kind and creator are carried over to the new entry. A deleted document counts as
               // absent and cannot be moved.
               auto found = SRV_TRY(db.row("SELECT kind, created_by FROM docs WHERE space_id = ? AND id = ? AND deleted = 0",
                                           {from, doc}));
               if (!found) return Response::error(404, "doc_not_found", "document " + doc + " is not in this space");
               // Only a live copy stands in the way; a deleted entry is replaced below.
               if (SRV_TRY(db.row("SELECT 1 FROM docs WHERE space_id = ? AND id = ? AND deleted = 0", {to, doc})))
                 return Response::error(409, "conflict", "the destination has this document");
               return in_transaction(db, [&]() -> Response {
                 // A document moving back replaces the deleted entry it left there.
                 SRV_TRY(db.exec("DELETE FROM docs WHERE space_id = ? AND id = ?", {to, doc}));
                 // The entry takes its number before the changes do, so the document comes ahead
                 // of them in the destination's sequence. With the destination at 10, the source
                 // at 40 and two changes to move, the entry gets 11, the changes 12 and 13, and
                 // the deleted entry in the source 41.
                 const std::int64_t seq = SRV_TRY(next_seq(db, to));
                 SRV_TRY(db.exec("INSERT INTO docs (space_id, id, kind, key_version, seq, created_by) VALUES (?, ?, ?, ?, ?, ?)",
                                 {to, doc, (*found)[0], body.key_record.v, seq, (*found)[1]}));
                 for (const proto::KeyRecord& k : body.previous.value_or(std::vector<proto::KeyRecord>{}))
                   SRV_TRY(put_key(db, to, doc, k));
                 // `put_key` keeps the higher version, so the entry's `key_version` does not fall
                 // when older keys are stored along with the current one.
                 SRV_TRY(put_key(db, to, doc, body.key_record));
                 auto moved = SRV_TRY(db.rows("SELECT actor, ctr, body, at FROM changes WHERE space_id = ? AND doc = ? ORDER BY seq",
                                              {from, doc}));
                 // The changes are copied in their old order, each under a new number, with actor,
                 // counter, body and time as they were. `roster_seq` is left null, because the
                 // stored value was a position in the source space's roster.
                 for (const DbRow& ch : moved) {
                   const std::int64_t n = SRV_TRY(next_seq(db, to));
                   SRV_TRY(db.exec("INSERT INTO changes (space_id, seq, doc, actor, ctr, body, at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                                   {to, n, doc, ch[0], ch[1], ch[2], ch[3]}));
                 }
                 // Without this a later move back would meet its own old rows and break the unique
                 // key on document, actor and counter.
                 SRV_TRY(db.exec("DELETE FROM changes WHERE space_id = ? AND doc = ?", {from, doc}));
                 // Snapshots carry ids that do not depend on the space, so changing the space is
                 // enough and their order by age stays.
                 SRV_TRY(db.exec("UPDATE snapshots SET space_id = ? WHERE space_id = ? AND doc = ?", {to, from, doc}));
                 SRV_TRY(db.exec("UPDATE shares SET space_id = ? WHERE space_id = ? AND doc_id = ?", {to, from, doc}));
                 SRV_TRY(db.exec("DELETE FROM doc_keys WHERE space_id = ? AND doc_id = ?", {from, doc}));
                 // The source's entry stays as a deleted one under a fresh number, so devices that
                 // list the source from their last position see the document leave.
                 const std::int64_t gone = SRV_TRY(next_seq(db, from));
                 SRV_TRY(db.exec("UPDATE docs SET deleted = 1, seq = ? WHERE space_id = ? AND id = ?", {gone, from, doc}));
                 // The row was inserted in this same transaction, so it is there to be read.
                 auto row = SRV_TRY(db.row("SELECT " + std::string(kDocColumns) + " FROM docs WHERE space_id = ? AND id = ?",
                                           {to, doc}));
                 proto::DocInfo moved_doc = SRV_TRY(doc_info(db, to, *row));
                 SRV_TRY(add_share_view(db, to, c.user_id, true, moved_doc));
                 return record(moved_doc);
               });
             }));

  // ---- changes -----------------------------------------------------------

  // Each change stored goes out at once to the space's other live devices.
  router.add("POST", "/v2/spaces/{space}/changes",
             shared(true, [&ctx, &db](const Request& r, const Caller& caller, bool guest) -> Response {
               auto body = SRV_BODY(proto::PushChangesRequest, r);
               const std::string& space = r.params.at("space");
               const std::int64_t now = now_ms();
               // Filled inside the transaction but sent only after it: a change must not reach
               // other devices when the commit fails.
               std::vector<proto::ChangeDto> stored;
               Response res = in_transaction(db, [&]() -> Response {
                 proto::PushChangesResponse out;
                 for (const proto::ChangeDto& c : body.changes) {
                   // The wrapper let the guest in for holding an "edit" share of some document, so
                   // each change is checked against its own. No share at all also compares unequal
                   // to "edit". The refusal is a result for this change only, and the loop goes
                   // on.
                   if (guest && SRV_TRY(share_role(db, space, c.doc, caller.user_id)) != "edit") {
                     out.results.push_back(
                         {c.doc, c.actor, c.ctr, "rejected", {}, "role_forbidden", "the document is not shared for editing"});
                     continue;
                   }
                   out.results.push_back(SRV_TRY(push_one(db, space, c, now)));
                   // A duplicate went out when it was first stored and is not sent again.
                   if (out.results.back().status != "ok") continue;
                   stored.push_back(c);
                   // The members the server sets are filled in here, because `push_one` writes
                   // them to the row and not to the change it was given. What clients sent in them
                   // is overwritten or cleared.
                   stored.back().seq = out.results.back().seq;
                   stored.back().at = now;
                   stored.back().roster_seq.reset();
                   if (auto head = SRV_TRY(roster_head(db, space))) stored.back().roster_seq = head->first;
                 }
                 out.latest_seq = SRV_TRY(latest_seq(db, space));
                 return record(out);
               });
               // The status is 200 only after a successful commit; a failed one turns the answer
               // into a 500, and nothing is published.
               if (res.status == 200)
                 for (const proto::ChangeDto& c : stored) publish_change(ctx, space, caller.device_id, c);
               return res;
             }));

  router.add("GET", "/v2/spaces/{space}/changes",
             shared(false, [&db](const Request& r, const Caller& c, bool guest) -> Response {
               const std::int64_t since = SRV_QUERY_INT(r, "since", 0);
               // Out-of-range limits are moved to the nearest bound instead of refused: 0 becomes
               // 1 and 9999 becomes 500. A value that is not an integer is still a 400.
               const std::int64_t limit = std::clamp<std::int64_t>(SRV_QUERY_INT(r, "limit", kMaxPage), 1, kMaxPage);
               const std::string& space = r.params.at("space");
               // One row more than the page is asked for, just to learn whether more follow. With
               // a limit of 2 and three rows found, `has_more` is set and the third row is
               // dropped; with two rows found the page is the last.
               auto rows = SRV_TRY(db.rows("SELECT seq, body, at, roster_seq FROM changes WHERE space_id = ? AND seq > ? "
                                           "AND (? = 0 OR doc" + std::string(kSharedWith) + ") ORDER BY seq LIMIT ?",
                                           {space, since, std::int64_t{guest}, space, c.user_id, limit + 1}));
               proto::ChangesResponseV2 out;
               out.has_more = static_cast<std::int64_t>(rows.size()) > limit;
               if (out.has_more) rows.pop_back();
               for (const DbRow& row : rows) {
                 // The stored body was written without the server's members, so they are put back
                 // from the row's columns.
                 proto::ChangeDto c = SRV_TRY(proto::read<proto::ChangeDto>(text_of(row[1])));
                 c.seq = int_of(row[0]);
                 c.at = int_of(row[2]);
                 if (!is_null(row[3])) c.roster_seq = int_of(row[3]);
                 out.changes.push_back(std::move(c));
               }
               // While more follow, this is the number of the page's last change, from which the
               // next request can go on. On the last page it is the space's own number, which may
               // lie beyond the last change because documents take numbers too. `back()` is valid,
               // as `has_more` leaves at least one row.
               out.latest_seq = out.has_more ? *out.changes.back().seq : SRV_TRY(latest_seq(db, space));
               return record(out);
             }));

  // ---- blob chunks -------------------------------------------------------

  router.add("HEAD", "/v2/spaces/{space}/blobs/{blob}/{chunk}",
             member(false, [&blobs](const Request& r, const Caller&) -> Response {
               auto chunk = strict_int(r.params.at("chunk"));
               if (!chunk) return Response::error(400, "bad_request", "chunk is not an integer");
               // This lookup happens in the handler itself, without a `Hold`, unlike the transfers
               // below.
               const bool found = SRV_TRY(blobs.has(r.params.at("space"), r.params.at("blob"), *chunk));
               return Response{found ? 200 : 404, "application/octet-stream", "", false};
             }));

  router.add("PUT", "/v2/spaces/{space}/blobs/{blob}/{chunk}",
             member(true, [&blobs](const Request& r, const Caller&) -> Response {
               auto chunk = strict_int(r.params.at("chunk"));
               // Negative numbers are refused here, so no chunk is stored under one; a HEAD or GET
               // for such a number ends in a 404.
               if (!chunk || *chunk < 0) return Response::error(400, "bad_request", "chunk is not an integer");
               if (static_cast<std::int64_t>(r.body.size()) > kMaxSealedChunkBytes)
                 return Response::error(413, "too_large", "too_large");
               // The file work runs outside the server's lock, the space held.
               r.unlocked = [&blobs, hold = std::make_shared<BlobStore::Hold>(blobs.hold()),
                             space = r.params.at("space"), blob = r.params.at("blob"), chunk = *chunk,
                             body = std::string_view(r.body)]() -> Response {
                 // `body` is a view into the request, which therefore has to outlive this closure.
                 // The `Hold` was taken in the handler after the role check and lasts as long as
                 // the closure, so a removal of the space waits for this write. It sits in a
                 // shared pointer because a shared lock cannot be copied.
                 SRV_TRY(blobs.put(space, blob, chunk, body));
                 return Response::empty();
               };
               return Response::empty();
             }));

  router.add("GET", "/v2/spaces/{space}/blobs/{blob}/{chunk}",
             member(false, [&blobs](const Request& r, const Caller&) -> Response {
               auto chunk = strict_int(r.params.at("chunk"));
               if (!chunk) return Response::error(400, "bad_request", "chunk is not an integer");
               r.unlocked = [&blobs, hold = std::make_shared<BlobStore::Hold>(blobs.hold()),
                             space = r.params.at("space"), blob = r.params.at("blob"), chunk = *chunk,
                             room = std::move(r.answer_room)]() mutable -> Response {
                 // The closure is mutable so that it can give `room` away, which also means that
                 // it has its buffer for one run only.
                 auto found = SRV_TRY(blobs.get(space, blob, chunk, std::move(room)));
                 if (!found) return Response::error(404, "not_found", "not_found");
                 return Response{200, "application/octet-stream", std::move(*found), false};
               };
               return Response::empty();
             }));

  // ---- snapshots ---------------------------------------------------------

  router.add("PUT", "/v2/spaces/{space}/docs/{doc}/snapshots",
             member(true, [&db](const Request& r, const Caller&) -> Response {
               auto snap = SRV_BODY(proto::SnapshotDto, r);
               const std::string& space = r.params.at("space");
               const std::string& doc = r.params.at("doc");
               // The document is named both in the path and in the body; they must agree, since
               // the row is stored under the path's and the body is served later as it was stored.
               if (snap.doc != doc) return Response::error(400, "bad_request", "snapshot of another document");
               if (!SRV_TRY(db.row("SELECT 1 FROM docs WHERE space_id = ? AND id = ?", {space, doc})))
                 return Response::error(404, "not_found", "not_found");
               if (static_cast<std::int64_t>(snap.data.size()) > kObjectByteLimit)
                 return Response::error(413, "too_large", "too_large");
               // The client's id and time are discarded. The text is stored without an id, because
               // the database assigns it on insertion; the answer gets it afterwards, and readers
               // take it from the row.
               snap.id.reset();
               snap.at = now_ms();
               SRV_TRY(db.exec("INSERT INTO snapshots (space_id, doc, kind, body, at) VALUES (?, ?, ?, ?, ?)",
                               {space, doc, snap.kind, proto::to_text(snap), *snap.at}));
               // Must directly follow the insertion, as another insert in between would change the
               // value.
               snap.id = db.last_insert_id();
               return record(snap);
             }));

  // The latest snapshot of each kind asked for, per document.
  // `guest`: only the documents shared with `viewer`.
  auto snapshots = [&db](const std::string& space, const std::vector<std::string>& docs,
                         const std::vector<std::string>& kinds, bool all_kinds, const std::string& viewer,
                         bool guest) -> Result<proto::SnapshotsResponse> {
    proto::SnapshotsResponse out;
    for (const std::string& doc : docs) {
      // A document that is not shared with the guest is passed over in silence, so the answer does
      // not tell it from one without snapshots.
      if (guest && !PW_TRY(share_role(db, space, doc, viewer))) continue;
      // Newest first, so the first row met of a kind is its latest and `seen` skips the older
      // ones. With ids 9 and 5 of one kind and 7 of another, 9 and 7 are answered.
      auto rows = PW_TRY(db.rows("SELECT id, kind, body FROM snapshots WHERE space_id = ? AND doc = ? ORDER BY id DESC",
                                 {space, doc}));
      std::vector<std::string> seen;
      for (const DbRow& row : rows) {
        const std::string& kind = text_of(row[1]);
        if (!all_kinds && std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) continue;
        if (std::find(seen.begin(), seen.end(), kind) != seen.end()) continue;
        seen.push_back(kind);
        proto::SnapshotDto s = PW_TRY(proto::read<proto::SnapshotDto>(text_of(row[2])));
        s.id = int_of(row[0]);
        out.snapshots.push_back(std::move(s));
      }
    }
    return out;
  };

  // The closure `snapshots` is captured by value here and in the next route, since the local
  // variable ends with this function while the handlers live on.
  router.add("GET", "/v2/spaces/{space}/snapshots",
             shared(false, [snapshots](const Request& r, const Caller& c, bool guest) -> Response {
               auto docs = r.query.find("docs");
               auto kind = r.query.find("kind");
               if (docs == r.query.end() || kind == r.query.end())
                 return Response::error(400, "bad_request", "docs and kind are needed");
               // `kind` is taken as one name and not split, whereas `docs` is a comma-separated
               // list.
               return record(SRV_TRY(snapshots(r.params.at("space"), split_list(docs->second), {kind->second}, false,
                                               c.user_id, guest)));
             }));

  router.add("GET", "/v2/spaces/{space}/docs/{doc}/snapshots",
             shared(false, [snapshots](const Request& r, const Caller& c, bool guest) -> Response {
               auto kinds = r.query.find("kind");
               // Only a missing `kind` asks for all of them. One that is present but empty gives
               // an empty list, which matches no snapshot.
               const bool all = kinds == r.query.end();
               return record(SRV_TRY(snapshots(r.params.at("space"), {r.params.at("doc")},
                                               all ? std::vector<std::string>{} : split_list(kinds->second), all,
                                               c.user_id, guest)));
             }));

  // ---- blob references ---------------------------------------------------

  router.add("PUT", "/v2/spaces/{space}/blob-refs", member(true, [&db](const Request& r, const Caller&) -> Response {
               auto body = SRV_BODY(proto::BlobRefsRequest, r);
               const std::string& space = r.params.at("space");
               return in_transaction(db, [&]() -> Response {
                 for (const proto::BlobRefDto& ref : body.refs) {
                   json::Array list;
                   for (const std::string& b : ref.blobs) list.push_back(b);
                   // The list sent replaces the document's earlier one and is not merged with it,
                   // so a document that no longer uses blobs sends an empty list. When the same
                   // document occurs twice in a request, the last entry stays.
                   SRV_TRY(db.exec("INSERT OR REPLACE INTO blob_refs (space_id, doc, blobs) VALUES (?, ?, ?)",
                                   {space, ref.doc, json::to_text(json::Value(std::move(list)))}));
                 }
                 return Response::empty();
               });
             }));
}

}  // namespace plumwick::sync_test
