/*
 * Reads and writes space, member and shared-document rows, and moves documents between spaces,
 * through a `Db`. Changes that take several statements run inside `in_savepoint`, where a failing
 * `PW_TRY` leaves the lambda with an error and so undoes the steps before it; single statements go
 * straight through `Db::run`. Writers hand errors back as a `Result`, while readers turn a failed
 * query into an empty or shorter answer. Only `move_doc_to_space` also changes state in memory,
 * the `RepoIndex`, and it does so last.
 */
#include "engine/store/spaces.h"

#include "engine/store/kv.h"
#include "engine/store/outbox.h"

namespace plumwick::store {

namespace {

// The order matters twice: `member_query` reads these columns by position 0 to 8, and
// `replace_members` binds them as ?1 to ?9. A column added or moved here has to change in both.
constexpr std::string_view kMemberCols = "space_id, user_id, role, name, color, sign_pub, joined_at, added_by, invite_id";

// `where` becomes part of the SQL text, so it must be a fixed column name, as both callers pass;
// the value to match goes in bound as ?1. A step that fails ends the loop and the rows read so far
// are returned.
std::vector<MemberRow> member_query(Db& db, std::string_view where, std::string_view param) {
  std::vector<MemberRow> out;
  auto q = db.prepare("SELECT " + std::string(kMemberCols) + " FROM member WHERE " + std::string(where) + " = ?1");
  if (!q || !q->bind(1, param)) return out;
  while (true) {
    auto has = q->step();
    if (!has || !*has) break;
    Row r = q->row();
    MemberRow m;
    m.space_id = r.text(0);
    m.user_id = r.text(1);
    m.role = r.text(2);
    m.name = r.opt_text(3);
    m.color = r.opt_text(4);
    m.sign_pub = r.text(5);
    m.joined_at = r.integer(6);
    m.added_by = r.opt_text(7);
    m.invite_id = r.opt_text(8);
    // Each pass makes a new `Row`, so one unreadable row is left out without affecting the rows
    // after it.
    if (r.ok()) out.push_back(std::move(m));
  }
  return out;
}

}  // namespace

Result<void> convert_space(Db& db, std::string_view id, std::string_view kind, std::string_view role,
                           const std::optional<std::string>& name, const std::optional<Icon>& icon) {
  return in_savepoint(db, [&]() -> Result<void> {
    Query q = PW_TRY(db.prepare("SELECT kind, role, name FROM space WHERE id = ?1"));
    PW_TRY(q.bind(1, id));
    bool created = false;
    bool name_missing = false;
    if (PW_TRY(q.step())) {
      Row r = q.row();
      std::string old_kind = r.text(0);
      std::string old_role = r.text(1);
      // NULL is noted apart from the type check: reading the name as `opt_text` accepts NULL but
      // marks the row unreadable for any other non-text value, which then stops the conversion
      // before anything is written.
      name_missing = r.is_null(2);
      (void)r.opt_text(2);
      if (!r.ok()) return err("espacio " + std::string(id) + ": fila ilegible");
      if (old_kind != kind || old_role != role)
        PW_TRY(db.run("UPDATE space SET kind = ?1, role = ?2 WHERE id = ?3", kind, role, id));
    } else {
      PW_TRY(db.run("INSERT INTO space(id, kind, role, epoch) VALUES (?1, ?2, ?3, 0)", id, kind, role));
      created = true;
    }
    if (name && (created || name_missing)) {
      // Stays empty without an icon, and an empty optional is bound as NULL.
      std::optional<std::string> icon_text;
      if (icon) icon_text = icon_to_json_text(*icon);
      PW_TRY(db.run("UPDATE space SET name = ?1, icon = ?2 WHERE id = ?3", *name, icon_text, id));
    }
    return {};
  });
}

SpaceInfo space_info(Db& db, std::string_view id) {
  SpaceInfo info;
  auto q = db.prepare("SELECT name, icon FROM space WHERE id = ?1");
  if (!q || !q->bind(1, id)) return info;
  auto has = q->step();
  if (!has || !*has) return info;
  Row r = q->row();
  auto name = r.opt_text(0);
  // The name is checked before the icon is read because `ok()` never turns true again. An
  // unreadable icon therefore still leaves the name in the answer, while an unreadable name gives
  // neither.
  if (!r.ok()) return info;
  auto icon_text = r.opt_text(1);
  info.name = std::move(name);
  if (r.ok()) info.icon = parse_icon(icon_text);
  return info;
}

std::optional<std::string> space_role(Db& db, std::string_view id) {
  return query_text(db, "SELECT role FROM space WHERE id = ?1", id);
}

Result<void> move_doc_to_space(Db& db, RepoIndex& index, std::string_view doc_id, std::string_view space_id) {
  const PageRow* page = index.row(doc_id);
  PW_TRY(in_savepoint(db, [&]() -> Result<void> {
    PW_TRY(db.run("UPDATE doc SET space_id = ?1, applied_seq = 0 WHERE id = ?2", space_id, doc_id));
    PW_TRY(move_outbox(db, doc_id, space_id));
    if (page) PW_TRY(db.run("UPDATE page SET space_id = ?1 WHERE id = ?2", space_id, doc_id));
    return {};
  }));
  // The index is touched only once the savepoint is released, so a failed move leaves it as it
  // was. A document without an index row has just its `doc` row and outbox changes moved.
  if (page) {
    PageRow moved = *page;
    moved.space_id = std::string(space_id);
    index.put_page(std::move(moved));
  }
  return {};
}

std::vector<MovedDoc> moved_docs(Db& db) {
  std::vector<MovedDoc> out;
  for (auto& [key, to] : kv_range(db, "moved:")) {
    // Drops the six characters of "moved:", so "moved:abc" gives "abc" and the origin is looked up
    // under "movedfrom:abc".
    std::string doc = key.substr(6);
    auto from = kv_get(db, "movedfrom:" + doc);
    if (!from) continue;
    out.push_back(MovedDoc{std::move(doc), std::move(*from), std::move(to)});
  }
  return out;
}

std::vector<MemberRow> list_members(Db& db, std::string_view space_id) {
  return member_query(db, "space_id", space_id);
}

std::vector<MemberRow> member_rows_of_user(Db& db, std::string_view user_id) {
  return member_query(db, "user_id", user_id);
}

Result<void> replace_members(Db& db, std::string_view space_id, const std::vector<MemberRow>& rows) {
  return in_savepoint(db, [&]() -> Result<void> {
    // Old rows go first, so an empty `rows` leaves the space with no members. If a later insert
    // fails, the savepoint brings them back.
    PW_TRY(db.run("DELETE FROM member WHERE space_id = ?1", space_id));
    const std::string insert = "INSERT OR REPLACE INTO member(" + std::string(kMemberCols) +
                               ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
    for (const MemberRow& m : rows)
      PW_TRY(db.run(insert, m.space_id, m.user_id, m.role, m.name, m.color, m.sign_pub, m.joined_at, m.added_by,
                    m.invite_id));
    return {};
  });
}

Result<void> insert_space(Db& db, std::string_view id, std::string_view kind, std::string_view role,
                          std::int64_t epoch) {
  // An existing row keeps its kind, role and epoch, and the call still succeeds, so success does
  // not tell whether a row was added.
  return db.run("INSERT OR IGNORE INTO space(id, kind, role, epoch) VALUES (?1, ?2, ?3, ?4)", id, kind, role, epoch);
}

bool has_space(Db& db, std::string_view id) {
  const auto count = query_int(db, "SELECT COUNT(*) FROM space WHERE id = ?1", id);
  return count && *count > 0;
}

// An id without a row is no error: the statement matches nothing and succeeds. The same holds for
// the two title setters below.
Result<void> delete_space(Db& db, std::string_view id) { return db.run("DELETE FROM space WHERE id = ?1", id); }

Result<void> set_space_name(Db& db, std::string_view id, std::string_view name) {
  return db.run("UPDATE space SET name = ?1 WHERE id = ?2", name, id);
}

Result<void> set_space_title(Db& db, std::string_view id, const std::optional<std::string>& name,
                             const std::optional<Icon>& icon) {
  // Unlike `convert_space`, this overwrites whatever is stored: a missing name or icon clears its
  // column to NULL.
  const std::optional<std::string> icon_text = icon ? std::optional(icon_to_json_text(*icon)) : std::nullopt;
  return db.run("UPDATE space SET name = ?1, icon = ?2 WHERE id = ?3", name, icon_text, id);
}

std::optional<std::string> shared_doc_role(Db& db, std::string_view doc_id) {
  auto q = db.prepare("SELECT role FROM shared_doc WHERE doc_id = ?1");
  if (!q || !q->bind(1, doc_id)) return std::nullopt;
  auto has = q->step();
  if (!has || !*has) return std::nullopt;
  Row r = q->row();
  auto role = r.opt_text(0);
  if (!r.ok()) return std::nullopt;
  return role;
}

std::vector<MemberSpace> member_spaces(Db& db) {
  std::vector<MemberSpace> out;
  // A row with a NULL role is dropped too, since comparing NULL with 'guest' is not true in SQL.
  auto q = db.prepare("SELECT id, kind, name, icon, role FROM space WHERE role != 'guest'");
  if (!q) return out;
  while (true) {
    auto has = q->step();
    if (!has || !*has) break;
    Row r = q->row();
    MemberSpace s{r.text(0), r.text(1), r.opt_text(2), std::nullopt, r.text(4)};
    const std::optional<std::string> icon = r.opt_text(3);
    if (!r.ok()) continue;
    // The icon is parsed only after the whole row has read well; until then its place in `s` holds
    // none.
    s.icon = parse_icon(icon);
    out.push_back(std::move(s));
  }
  return out;
}

std::int64_t member_count(Db& db, std::string_view space_id) {
  return query_int(db, "SELECT COUNT(*) FROM member WHERE space_id = ?1", space_id).value_or(0);
}

}  // namespace plumwick::store
