// Document storage: row headers, loading (cache or stored blob), encoding,
// saving with one outbox row per change, and the document cache.
#include <algorithm>

#include "crdt/doc/snapshot.h"
#include "crdt/doc/snapshot_load.h"
#include "crdt/units/text_units.h"
#include "engine/crypto/compress.h"
#include "engine/repo/prepared_save.h"
#include "engine/repo/repo.h"
#include "engine/store/outbox.h"

namespace plumwick::repo {

std::optional<DocMeta> Repo::doc_meta(std::string_view id) { return store::doc_meta(conn_, id); }

// Moves the state out and clears both the map and the queue, which must name the same ids. The
// caller owns the state and has to call cache_doc to keep it cached.
std::optional<DocState> Repo::take_cached_doc(const std::string& id) {
  auto it = doc_cache_.find(id);
  if (it == doc_cache_.end()) return std::nullopt;
  DocState state = std::move(it->second);
  doc_cache_.erase(it);
  std::erase(cache_fifo_, id);
  return state;
}

// An error means the stored state is unreadable, an empty optional that the document is absent or
// deleted. A cached state is handed over, not copied, so the cache no longer has it afterwards.
Result<std::optional<DocState>> Repo::load_doc(std::string_view id) {
  const std::string key(id);
  if (std::optional<DocState> cached = take_cached_doc(key)) return cached;
  std::optional<store::StoredDoc> stored = store::stored_doc(conn_, id);
  if (!stored || stored->deleted) return std::optional<DocState>();
  const std::optional<Bytes>& blob = stored->state;
  // A row without a state blob counts as an existing, empty document.
  if (!blob) return std::optional<DocState>(DocState(key));
  auto decoded = decode_snapshot_blob(*blob, stored->base);
  if (!decoded) return unreadable_state(key, decoded.error());
  return std::optional<DocState>(std::move(*decoded));
}

std::unexpected<Error> Repo::unreadable_state(const std::string& id, const Error& why) const {
  // The stored blob is kept as it is; edits of this document are refused
  // until a readable state replaces it, so nothing overwrites it.
  std::string message = fill(fill("estado de {} ilegible: {}", id), why.message);
  warn("plumwick_engine::repo", message);
  return err_code("unreadable", std::move(message));
}

Result<DocState> Repo::decode_snapshot_blob(std::span<const std::uint8_t> bytes,
                                           std::span<const std::uint8_t> dictionary) {
  auto inflated = crypto::inflate_limited(bytes, kStateInflateLimit, dictionary);
  if (!inflated) return err(inflated.error().message);
  std::string_view text(reinterpret_cast<const char*>(inflated->data()), inflated->size());
  // Checked before parsing, so that the error can name the offending byte.
  if (auto at = utf::first_invalid(text)) return err("invalid utf-8 sequence at byte " + std::to_string(*at));
  auto snap = Snapshot::from_text(text);
  if (!snap) return err(fill("instantánea ilegible: {}", snap.error().message));
  return snapshot::into_state(std::move(*snap));
}

// Writes the changes and the new state together, then updates what is derived from the document
// through project_doc. With fresh set there is no row yet: its metadata is taken from the caller
// and the row is inserted. With prepared set, text encoded beforehand is used instead of encoding
// the state here.
Result<void> Repo::save_doc(const std::string& id, DocState& state, const std::vector<Change>& changes,
                            std::optional<std::int64_t> updated_at, std::optional<std::string> updated_by,
                            PreparedSave* prepared, const DocMeta* fresh) {
  const std::optional<DocMeta> meta = fresh ? std::optional<DocMeta>(*fresh) : doc_meta(id);
  if (!meta) return err(fill(kNoRow, id));
  // Prepared data must match the changes one to one, since it is read by index below. On a
  // mismatch it is ignored and the state encoded here, unless it carries a version, which means
  // the state can no longer supply the text.
  if (prepared && (prepared->changes.size() != changes.size() || prepared->counters.size() != changes.size())) {
    // A state let go leaves nothing else to save from.
    if (prepared->version) return err(fill(kLetGo, id));
    prepared = nullptr;
  }

  std::string own;
  // Binds to either string without copying it; own is declared outside so that the encoded text
  // outlives this expression.
  const std::string& text = prepared ? prepared->snapshot : (own = state.snapshot_text());
  const PreparedSave::StateVersion* const kept = prepared && prepared->version ? &*prepared->version : nullptr;
  const std::string vv = kept ? kept->vv : json::to_text(state.vv().to_json());
  const std::int64_t lamport = kept ? kept->lamport : state.lamport();
  // One past the highest counter this actor has in the version vector.
  const std::int64_t next_ctr = kept ? kept->next_ctr : state.vv().get(actor_) + 1;
  struct Row {
    std::int64_t ctr, n;
    std::vector<std::uint8_t> data;
    std::string actor;
  };
  std::vector<Row> rows;
  rows.reserve(changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const Change& c = changes[i];
    // Each row claims at least one counter, even if the change reports none. With prepared data
    // the bytes stay empty, because append_outbox is given the prepared change instead.
    rows.push_back(Row{c.ctr, prepared ? prepared->counters[i] : std::max<std::int64_t>(1, c.counters_used()),
                       prepared ? std::vector<std::uint8_t>() : c.to_json_bytes(), c.actor.to_string()});
  }

  std::int64_t first_outbox_id = 0;
  {
    std::optional<store::Savepoint> sp;
    // In unframed mode no savepoint is opened here, so grouping these writes is up to the caller.
    if (!unframed_) sp.emplace(PW_TRY(store::Savepoint::begin(conn_)));
    // The changes first: the state is deflated against the document's first
    // queued change, which may be one of these.
    const std::int64_t now = now_ms();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& r = rows[i];
      PW_TRY(store::append_outbox(conn_, store::OutboxRow{meta->space_id, id, r.ctr, r.n, store::as_blob(r.data), now,
                                                          r.actor, prepared ? &prepared->changes[i] : nullptr}));
      // Read straight after the first insert, as the next one replaces it. It stays 0 when there
      // are no changes.
      if (i == 0) first_outbox_id = conn_.last_insert_rowid();
    }
    auto open = open_docs_.find(id);
    store::DocStateWrite write{text, vv, lamport, next_ctr};
    write.dictionary = open == open_docs_.end() ? nullptr : &open->second.dictionary;
    if (prepared && !prepared->state_against.empty())
      write.deflated_against = store::DeflatedAgainst{first_outbox_id, &prepared->state_against};
    if (fresh)
      PW_TRY(store::insert_doc_with_state(conn_, id, meta->space_id, meta->kind, write));
    else
      PW_TRY(store::write_doc_state(conn_, id, write));
    if (sp) PW_TRY(sp->release());
  }
  // Sent only once the savepoint is released, and only if rows were queued.
  if (!changes.empty()) notify_change(RepoChange::outbox());
  return project_doc(id, meta->kind, meta->space_id, state, updated_at, std::move(updated_by), prepared,
                     first_outbox_id);
}

// Caching an id again moves it to the back of the queue: with a, b queued, caching a gives b, a.
// States pushed out go to evicted if given, otherwise they are destroyed here.
void Repo::cache_doc(const std::string& id, DocState state, std::vector<std::optional<DocState>>* evicted) {
  doc_cache_.insert_or_assign(id, std::move(state));
  std::erase(cache_fifo_, id);
  cache_fifo_.push_back(id);
  while (cache_fifo_.size() > kDocCacheSize) {
    if (auto it = doc_cache_.find(cache_fifo_.front()); it != doc_cache_.end()) {
      if (evicted) evicted->emplace_back(std::move(it->second));
      doc_cache_.erase(it);
    }
    cache_fifo_.pop_front();
  }
}

// An open editor's state takes precedence over the cached or stored one. The pointer refers to
// state owned by the repo, so it must not be kept across calls that close the document, take it
// from the cache or evict it.
const DocState* Repo::load_doc_state(const std::string& id) {
  if (auto it = open_docs_.find(id); it != open_docs_.end()) {
    it->second.editor.state.refresh();
    return &it->second.editor.state;
  }
  auto meta = doc_meta(id);
  if (!meta || meta->kind != "page") return nullptr;
  auto loaded = load_doc(id);
  if (!loaded || !*loaded) return nullptr;
  (*loaded)->refresh();
  // load_doc has taken any cached entry out, so it is put back here, now as the newest; eviction
  // starts with the oldest.
  cache_doc(id, std::move(**loaded));
  return &doc_cache_.at(id);
}

std::shared_ptr<DocCounters> Repo::counters_for(const std::string& id) {
  // Creates an empty slot on first use; later callers with the same id share the one counter
  // object.
  auto& slot = counters_[id];
  if (!slot) slot = std::make_shared<DocCounters>();
  return slot;
}

}  // namespace plumwick::repo
