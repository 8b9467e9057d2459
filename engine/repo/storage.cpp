// Document storage: row headers, loading (cache or stored blob), encoding,
// saving with one outbox row per change, and the document cache.
#include <algorithm>

#include "crdt/snapshot.h"
#include "crdt/text_units.h"
#include "engine/crypto/compress.h"
#include "engine/repo/repo.h"

namespace plumwick::repo {

std::optional<DocMeta> Repo::doc_meta(std::string_view id) {
  auto q = conn.cached("SELECT space_id, kind, key_ver, deleted, applied_seq FROM doc WHERE id = ?1");
  if (!q || !q->bind(1, id)) return std::nullopt;
  auto has = q->step();
  if (!has || !*has) return std::nullopt;
  store::Row row = q->row();
  DocMeta m{row.text(0), row.text(1), row.integer(2), row.integer(3), row.integer(4)};
  if (!row.ok()) return std::nullopt;
  return m;
}

Result<std::optional<DocState>> Repo::load_doc(std::string_view id) {
  const std::string key(id);
  if (auto it = doc_cache.find(key); it != doc_cache.end()) {
    DocState state = std::move(it->second);
    doc_cache.erase(it);
    std::erase(cache_fifo, key);
    return std::optional<DocState>(std::move(state));
  }
  std::optional<Bytes> blob;
  {
    auto q = conn.cached("SELECT state, deleted FROM doc WHERE id = ?1");
    if (!q || !q->bind(1, id)) return std::optional<DocState>();
    auto has = q->step();
    if (!has || !*has) return std::optional<DocState>();
    store::Row row = q->row();
    blob = row.opt_blob(0);
    const std::int64_t deleted = row.integer(1);
    if (!row.ok() || deleted != 0) return std::optional<DocState>();
  }
  if (!blob) return std::optional<DocState>(DocState(key));
  auto decoded = decode_snapshot_blob(*blob);
  if (!decoded) {
    // The stored blob is kept as it is; edits of this document are refused
    // until a readable state replaces it, so nothing overwrites it.
    std::string message = fill(fill("estado de {} ilegible: {}", key), decoded.error().message);
    warn("plumwick_engine::repo", message);
    return err_code("unreadable", std::move(message));
  }
  return std::optional<DocState>(std::move(*decoded));
}

Result<DocState> Repo::decode_snapshot_blob(std::span<const std::uint8_t> bytes) {
  auto inflated = crypto::inflate_limited(bytes, kStateInflateLimit);
  if (!inflated) return err(inflated.error().message);
  std::string_view text(reinterpret_cast<const char*>(inflated->data()), inflated->size());
  if (auto at = utf::first_invalid(text)) return err("invalid utf-8 sequence at byte " + std::to_string(*at));
  auto snap = Snapshot::from_text(text);
  if (!snap) return err(fill("instantánea ilegible: {}", snap.error().message));
  return DocState::from_snapshot(*snap);
}

Bytes Repo::encode_state(DocState& state) {
  const std::string text = state.snapshot_text();
  return crypto::deflate(crypto::as_bytes(text));
}

Result<void> Repo::save_doc(const std::string& id, DocState& state, const std::vector<Change>& changes,
                            std::optional<std::int64_t> updated_at, std::optional<std::string> updated_by) {
  const std::optional<DocMeta> meta = doc_meta(id);
  if (!meta) return err(fill(kNoRow, id));

  const Bytes blob = encode_state(state);
  const std::string vv = json::to_text(state.vv.to_json());
  const std::int64_t lamport = state.lamport;
  const std::int64_t next_ctr = state.vv.get(actor) + 1;
  struct Row {
    std::int64_t ctr, n;
    std::vector<std::uint8_t> data;
    std::string actor;
  };
  std::vector<Row> rows;
  rows.reserve(changes.size());
  for (const Change& c : changes)
    rows.push_back(Row{c.ctr, std::max<std::int64_t>(1, c.counters_used()), c.to_json_bytes(), c.actor.to_string()});

  {
    store::Savepoint sp = PW_TRY(store::Savepoint::begin(conn));
    {
      auto q = PW_TRY(conn.cached("UPDATE doc SET state = ?1, vv = ?2, lamport = ?3, next_ctr = ?4 WHERE id = ?5"));
      PW_TRY(q.bind_all(store::as_blob(blob), vv, lamport, next_ctr, id));
      PW_TRY(q.run());
    }
    const std::int64_t now = now_ms();
    for (const Row& r : rows) {
      auto q = PW_TRY(conn.cached(
          "INSERT INTO outbox(space_id, doc_id, ctr, n, kv, data, sig, created_at, actor) "
          "VALUES (?1, ?2, ?3, ?4, 0, ?5, X'', ?6, ?7)"));
      PW_TRY(q.bind_all(meta->space_id, id, r.ctr, r.n, store::as_blob(r.data), now, r.actor));
      PW_TRY(q.run());
    }
    PW_TRY(sp.release());
  }
  if (!changes.empty()) notify_change(RepoChange::outbox());
  return project_doc(id, meta->kind, meta->space_id, state, updated_at, std::move(updated_by));
}

void Repo::cache_doc(const std::string& id, DocState state) {
  doc_cache.insert_or_assign(id, std::move(state));
  std::erase(cache_fifo, id);
  cache_fifo.push_back(id);
  while (cache_fifo.size() > kDocCacheSize) {
    doc_cache.erase(cache_fifo.front());
    cache_fifo.pop_front();
  }
}

const DocState* Repo::load_doc_state(const std::string& id) {
  if (auto it = open_docs.find(id); it != open_docs.end()) {
    it->second.editor.state.refresh();
    return &it->second.editor.state;
  }
  auto meta = doc_meta(id);
  if (!meta || meta->kind != "page") return nullptr;
  auto loaded = load_doc(id);
  if (!loaded || !*loaded) return nullptr;
  (*loaded)->refresh();
  cache_doc(id, std::move(**loaded));
  return &doc_cache.at(id);
}

std::shared_ptr<DocCounters> Repo::counters_for(const std::string& id) {
  auto& slot = counters_[id];
  if (!slot) slot = std::make_shared<DocCounters>();
  return slot;
}

}  // namespace plumwick::repo
