#include "engine/store/kv.h"

#include <unordered_set>

#include "engine/store/id_list.h"
#include "engine/store/row_batches.h"
#include "engine/store/text.h"
#include "crdt/units/text_units.h"

namespace plumwick::store {

std::optional<std::string> kv_get(Db& db, std::string_view key) {
  return query_text(db, "SELECT value FROM kv WHERE key = ?1", key);
}

Result<void> kv_set(Db& db, std::string_view key, const std::optional<std::string>& value) {
  if (value) return db.run("INSERT OR REPLACE INTO kv(key, value) VALUES (?1, ?2)", key, *value);
  return db.run("DELETE FROM kv WHERE key = ?1", key);
}

Result<void> kv_put_many(Db& db, const std::vector<KvEntry>& entries) {
  return write_rows(db, "INSERT OR REPLACE INTO kv(key, value) VALUES ", "(?, ?)", 2, entries.size(),
                    [&](Query& q, int first, std::size_t i) -> Result<void> {
                      PW_TRY(q.bind(first, entries[i].first));
                      return q.bind(first + 1, entries[i].second);
                    });
}

Result<void> kv_delete(Db& db, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) PW_TRY(db.run("DELETE FROM kv WHERE key = ?1", key));
  return {};
}

void each_recent_visit(Db& db, const std::function<bool(std::string_view id, std::string_view at)>& each) {
  // The bounds are literals, matching kv_visited's own WHERE clause
  // (workspace_db.cpp); ";" follows ":" in byte order. The index holds the
  // rows in this order with both columns, so the first few are read from it
  // alone. Left to itself the planner would scan the key range and sort it
  // all; without the index the same statement runs that way.
  constexpr std::string_view kWhere =
      " WHERE key >= 'visited:' AND key < 'visited;' ORDER BY CAST(value AS INTEGER) DESC, key";
  auto q = db.cached(std::string("SELECT key, value FROM kv INDEXED BY kv_visited").append(kWhere));
  if (!q) q = db.cached(std::string("SELECT key, value FROM kv").append(kWhere));
  if (!q) return;
  constexpr std::string_view kPrefix = "visited:";
  while (true) {
    auto has = q->step();
    if (!has || !*has) break;
    Row r = q->row();
    std::string_view key = r.text_view(0);
    std::string_view value = r.text_view(1);
    if (!r.ok() || !key.starts_with(kPrefix)) continue;
    if (!each(key.substr(kPrefix.size()), value)) break;
  }
}

std::vector<KvEntry> kv_range(Db& db, std::string_view prefix) {
  std::vector<KvEntry> out;
  std::string upper(prefix);
  upper += "\xEF\xBF\xBF";
  auto q = db.cached("SELECT key, value FROM kv WHERE key >= ?1 AND key < ?2");
  if (!q || !q->bind_all(prefix, upper)) return out;
  while (true) {
    auto has = q->step();
    if (!has || !*has) break;
    Row r = q->row();
    std::string k = r.text(0);
    std::string v = r.text(1);
    if (r.ok()) out.emplace_back(std::move(k), std::move(v));
  }
  return out;
}

Result<std::vector<KvEntry>> kv_of_ids(Db& db, std::string_view prefix, const std::vector<std::string>& ids) {
  std::vector<KvEntry> out;
  if (ids.empty()) return out;
  // A family that holds no more entries than the ids asked for (a new
  // device's, or one of few documents) is read whole by its key range and
  // kept to the ids; reading one more row than that tells a larger family,
  // which is then read by its ids. Keys order bytewise, so the range ends
  // before the prefix with its last byte raised.
  if (!prefix.empty() && static_cast<unsigned char>(prefix.back()) != 0xFF) {
    std::string upper(prefix);
    upper.back() = static_cast<char>(static_cast<unsigned char>(upper.back()) + 1);
    Query q = PW_TRY(db.cached("SELECT key, value FROM kv WHERE key >= ?1 AND key < ?2 LIMIT ?3"));
    PW_TRY(q.bind_all(prefix, upper, static_cast<std::int64_t>(ids.size()) + 1));
    std::vector<KvEntry> family;
    std::size_t rows = 0;
    while (PW_TRY(q.step())) {
      ++rows;
      Row r = q.row();
      std::string key = r.text(0);
      std::string v = r.text(1);
      // A value that is not a text reads as no entry, as kv_get reads it.
      if (r.ok()) family.emplace_back(key.substr(prefix.size()), std::move(v));
    }
    if (rows <= ids.size()) {
      const std::unordered_set<std::string_view> asked(ids.begin(), ids.end());
      for (KvEntry& e : family)
        if (asked.contains(e.first)) out.push_back(std::move(e));
      return out;
    }
  }
  Query q = PW_TRY(db.cached(
      "SELECT substr(key, length(?1) + 1), value FROM kv WHERE key IN (SELECT ?1 || value FROM json_each(?2))"));
  PW_TRY(q.bind_all(prefix, id_list(ids)));
  while (PW_TRY(q.step())) {
    Row r = q.row();
    std::string id = r.text(0);
    std::string v = r.text(1);
    // A value that is not a text reads as no entry, as kv_get reads it.
    if (r.ok()) out.emplace_back(std::move(id), std::move(v));
  }
  return out;
}

std::optional<std::string> kv_user_name(Db& db) {
  auto name = kv_get(db, "user_name");
  if (!name || utf::trim_white_space(*name).empty()) return std::nullopt;
  return name;
}

std::optional<std::string> cell_user_name(Db& db, std::string_view own_user_id, std::string_view user_id) {
  std::optional<std::string> v =
      user_id == own_user_id ? kv_get(db, "user_name") : kv_get(db, "name." + std::string(user_id));
  if (!v || v->empty()) return std::nullopt;
  return v;
}

std::optional<std::string> sync_kv_get(Db& db, std::string_view name) {
  return kv_get(db, "sync2." + std::string(name));
}

Result<void> sync_kv_put(Db& db, std::string_view name, const std::optional<std::string>& value) {
  return kv_set(db, "sync2." + std::string(name), value);
}

std::vector<KvEntry> sync_kv_prefix(Db& db, std::string_view prefix) {
  auto entries = kv_range(db, "sync2." + std::string(prefix));
  for (auto& [k, v] : entries) k.erase(0, 6);
  return entries;
}

}  // namespace plumwick::store
