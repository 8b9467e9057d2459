/*
 * Stores team invitations in team_invite and their sealed secrets in key_store, where a secret is
 * found by the kind "invite" and the invitation's id. Both writers go through insert_invite inside
 * a savepoint, so a failure part-way undoes the whole call. Replacing a space's invitations leaves
 * key_store untouched.
 */
#include "engine/store/invites.h"

#include <unordered_map>

#include "engine/crypto/key_store.h"

namespace plumwick::store {

namespace {

constexpr std::string_view kInsert =
    "INSERT OR REPLACE INTO team_invite(id, space_id, page_id, role, created_by, created_at, expires_at, max_uses, "
    "uses, revoked_at, label)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";

// The label is a parameter of its own and r.label is not read here, because replace_invites may
// pass one carried over from an earlier row.
Result<void> insert_invite(Db& db, const InviteRow& r, const std::optional<std::string>& label) {
  return db.run(kInsert, r.id, r.space_id, r.page_id, r.role, r.created_by, r.created_at, r.expires_at, r.max_uses,
                r.uses, r.revoked_at, label);
}

}  // namespace

std::string invite_label(std::string_view id) { return crypto::row_context("invite", id, 0); }

Result<void> store_invite(Db& db, const InviteRow& row, const std::optional<Bytes>& sealed_secret) {
  return in_savepoint(db, [&]() -> Result<void> {
    PW_TRY(insert_invite(db, row, row.label));
    // Without a secret, a key_store row already held for this id stays as it is.
    if (sealed_secret)
      PW_TRY(db.run("INSERT OR REPLACE INTO key_store(kind, ref, ver, sealed) VALUES (?1, ?2, 0, ?3)", "invite",
                    row.id, as_blob(*sealed_secret)));
    return {};
  });
}

std::optional<Bytes> invite_secret_row(Db& db, std::string_view id) {
  // Version 0 is the one store_invite writes, so kind and id are enough to find the row.
  auto q = db.prepare("SELECT sealed FROM key_store WHERE kind = ?1 AND ref = ?2 AND ver = 0");
  if (!q || !q->bind_all("invite", id)) return std::nullopt;
  auto has = q->step();
  if (!has || !*has) return std::nullopt;
  Row r = q->row();
  Bytes sealed = r.blob(0);
  if (!r.ok()) return std::nullopt;
  return sealed;
}

std::vector<InviteRow> list_invites(Db& db, std::string_view space_id) {
  std::vector<InviteRow> out;
  auto q = db.prepare(
      "SELECT id, space_id, page_id, role, created_by, created_at, expires_at, max_uses, uses, revoked_at, label FROM "
      "team_invite WHERE space_id = ?1");
  if (!q || !q->bind(1, space_id)) return out;
  while (true) {
    auto has = q->step();
    if (!has || !*has) break;
    Row r = q->row();
    InviteRow i;
    i.id = r.text(0);
    i.space_id = r.text(1);
    i.page_id = r.opt_text(2);
    i.role = r.text(3);
    i.created_by = r.text(4);
    i.created_at = r.integer(5);
    i.expires_at = r.integer(6);
    i.max_uses = r.integer(7);
    i.uses = r.integer(8);
    i.revoked_at = r.opt_integer(9);
    i.label = r.opt_text(10);
    if (r.ok()) out.push_back(std::move(i));
  }
  return out;
}

Result<void> replace_invites(Db& db, std::string_view space_id, const std::vector<InviteRow>& rows) {
  // The labels have to be collected before the DELETE below removes the rows that hold them.
  std::unordered_map<std::string, std::string> old_labels;
  for (auto& i : list_invites(db, space_id))
    if (i.label) old_labels.emplace(i.id, std::move(*i.label));
  return in_savepoint(db, [&]() -> Result<void> {
    PW_TRY(db.run("DELETE FROM team_invite WHERE space_id = ?1", space_id));
    for (const InviteRow& r : rows) {
      std::optional<std::string> label = r.label;
      // If the stored row x has the label "Ana" and the new x has none, x is written with "Ana"; a
      // new x labelled "Bo" keeps "Bo". An empty label counts as given and is not replaced.
      if (!label) {
        auto it = old_labels.find(r.id);
        if (it != old_labels.end()) label = it->second;
      }
      PW_TRY(insert_invite(db, r, label));
    }
    return {};
  });
}

}  // namespace plumwick::store
