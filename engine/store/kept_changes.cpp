/*
 * Copies a space's outbox rows into one JSON array in the key-value store, merging them with what
 * an earlier copy left there. The array is written once, at the end, so any failure before that
 * leaves the old entry as it was. The outbox rows themselves are not deleted here.
 */
#include "engine/store/kept_changes.h"

#include <set>
#include <tuple>

#include "crdt/json/json.h"
#include "engine/store/kv.h"
#include "engine/store/packed.h"

namespace plumwick::store {

std::string kept_changes_key(std::string_view space_id) { return "sync2.kept." + std::string(space_id); }

namespace {

using RowKey = std::tuple<std::string, std::string, std::int64_t>;

// Document, actor and counter identify a change. An entry lacking one of them gives no key: it
// stays in the array but takes no part in finding duplicates.
std::optional<RowKey> key_of(const json::Value& v) {
  const json::Object* o = v.as_object();
  if (!o) return std::nullopt;
  const json::Value* doc = o->find("doc");
  const json::Value* actor = o->find("actor");
  const json::Value* ctr = o->find("ctr");
  if (!doc || !doc->is_string() || !actor || !actor->is_string() || !ctr) return std::nullopt;
  auto n = ctr->as_i64();
  if (!n) return std::nullopt;
  return RowKey{*doc->string_ptr(), *actor->string_ptr(), *n};
}

}  // namespace

Result<std::int64_t> keep_outbox_of_space(Db& db, std::string_view space_id) {
  const std::string key = kept_changes_key(space_id);
  json::Array kept;
  std::set<RowKey> have;
  if (auto old = kv_get(db, key)) {
    auto parsed = json::parse(*old);
    // Stopping here keeps an unreadable entry from being overwritten by the write at the end.
    if (!parsed || !parsed->as_array()) return err("sync2.kept de " + std::string(space_id) + " no se puede leer");
    kept = *parsed->as_array();
    for (const json::Value& v : kept)
      if (auto k = key_of(v)) have.insert(*k);
  }
  Query q = PW_TRY(db.prepare("SELECT doc_id, actor, ctr, n, created_at, data, deflated FROM outbox WHERE space_id = ?1 ORDER BY id"));
  PW_TRY(q.bind(1, space_id));
  std::int64_t count = 0;
  while (PW_TRY(q.step())) {
    Row r = q.row();
    std::string doc = r.text(0);
    // A NULL actor is saved as an empty string and compared as one, so a second copy recognises
    // the row.
    std::string actor = r.opt_text(1).value_or("");
    const std::int64_t ctr = r.integer(2);
    const std::int64_t n = r.integer(3);
    const std::int64_t at = r.integer(4);
    Bytes stored = r.blob(5);
    const bool deflated = r.integer(6) != 0;
    if (!r.ok()) return err("outbox de " + std::string(space_id) + " no se puede leer");
    auto data = unpack_data(std::move(stored), deflated);
    if (!data) return err("outbox de " + std::string(space_id) + " no se puede leer: " + data.error().message);
    // Counted before the duplicate test, as the result is the number of outbox rows, not of
    // additions: three rows with two already kept return 3 and append one.
    ++count;
    if (!have.insert(RowKey{doc, actor, ctr}).second) continue;
    json::Object o;
    o.set("doc", doc);
    o.set("actor", actor);
    o.set("ctr", ctr);
    o.set("n", n);
    o.set("at", at);
    o.set("data", std::string(data->begin(), data->end()));
    kept.push_back(json::Value(std::move(o)));
  }
  if (count == 0) return 0;
  PW_TRY(kv_set(db, key, json::to_text(json::Value(std::move(kept)))));
  return count;
}

}  // namespace plumwick::store
