// The sync side's writers on the workspace database: space cursors, document
// key versions and applied sequences, pulled changes, the "sync2." family of
// key-value entries, and the loading of the stored space and document keys.
// Each statement commits on its own; the document save of `advance_doc`
// runs in one savepoint with its applied sequence.
#include <algorithm>
#include <limits>
#include <unordered_map>

#include "engine/repo/repo.h"
#include "engine/repo/syncstore.h"
#include "engine/store/invites.h"
#include "engine/store/key_store.h"
#include "engine/store/kv.h"

namespace plumwick::repo {

namespace {

constexpr std::string_view kSyncTarget = "plumwick_engine::repo::syncstore";

// The changes that leave no gap in their authors' counters over `state`, in
// server order except that a change waits for the earlier counters of its
// author that come later in the list; the others' sequences go to `gaps`.
std::vector<const PulledChange*> in_counter_order(const DocState& state, const std::vector<PulledChange>& changes,
                                                  std::vector<std::int64_t>& gaps) {
  std::vector<const PulledChange*> out;
  std::vector<const PulledChange*> waiting;
  std::unordered_map<std::uint64_t, std::int64_t> known;
  auto fits = [&](const PulledChange& c) {
    auto [it, fresh] = known.try_emplace(c.change.actor.value, 0);
    if (fresh) it->second = state.vv().get(c.change.actor);
    return c.change.ctr <= it->second || c.change.ctr - it->second == 1;
  };
  auto take = [&](const PulledChange& c) {
    out.push_back(&c);
    std::int64_t& k = known[c.change.actor.value];
    k = std::max(k, c.change.last_counter().value_or(k));
  };
  for (const PulledChange& c : changes) {
    if (!fits(c)) {
      waiting.push_back(&c);
      continue;
    }
    take(c);
    for (bool moved = true; moved;) {
      moved = false;
      for (auto it = waiting.begin(); it != waiting.end(); ++it)
        if ((*it)->change.actor == c.change.actor && fits(**it)) {
          take(**it);
          waiting.erase(it);
          moved = true;
          break;
        }
    }
  }
  for (const PulledChange* w : waiting) gaps.push_back(w->seq);
  return out;
}

}  // namespace

Result<void> upsert_space(Repo& repo, const store::SpaceSyncRow& row) {
  return store::upsert_space_sync_row(repo.db(), row);
}

Result<void> set_doc_key_ver(Repo& repo, std::int64_t key_ver, const std::string& doc_id) {
  // A late or replayed share must not take a document back to an older key.
  return store::raise_key_ver(repo.db(), doc_id, key_ver);
}

std::int64_t held_counter(Repo& repo, const std::string& doc_id, ActorId actor) {
  if (const OpenDoc* open = repo.open_doc(doc_id)) return open->editor.state.vv().get(actor);
  const std::optional<std::string> text = store::query_text(repo.db(), "SELECT vv FROM doc WHERE id = ?1", doc_id);
  if (!text) return 0;
  auto value = json::parse(*text);
  if (!value) return 0;
  return VersionVector::from_json(*value).get(actor);
}

Result<void> raise_applied_seq(Repo& repo, const std::string& doc_id, std::int64_t seq) {
  const auto meta = repo.doc_meta(doc_id);
  if (!meta) return {};
  if (OpenDoc* open = repo.writable_open_doc(doc_id); open && open->needs_save) {
    auto& pending = open->pending_applied_seq;
    if (!pending || pending->first < seq) pending = std::pair{seq, meta->space_id};
    return {};
  }
  return store::raise_applied_seq(repo.db(), doc_id, seq);
}

DocSyncRow merge_pending_seq(Repo& repo, DocSyncRow row) {
  if (const OpenDoc* open = repo.open_doc(row.id)) store::apply_open_doc_rule(row, open->pending_applied_seq);
  return row;
}

std::vector<DocSyncRow> sync_docs(Repo& repo, const std::string& space_id) {
  std::vector<DocSyncRow> rows = store::sync_docs(repo.db(), space_id);
  for (DocSyncRow& r : rows) r = merge_pending_seq(repo, std::move(r));
  return rows;
}

std::optional<DocSyncRow> sync_doc(Repo& repo, const std::string& doc_id) {
  auto row = store::sync_doc(repo.db(), doc_id);
  if (!row) return std::nullopt;
  return merge_pending_seq(repo, std::move(*row));
}

Result<void> advance_doc(Repo& repo, const std::string& doc_id, const std::vector<PulledChange>& pulled,
                         std::vector<std::int64_t>* gaps) {
  if (pulled.empty()) return {};
  const auto meta = repo.doc_meta(doc_id);
  if (!meta) return err(fill("doc {} desconocido", doc_id));
  if (meta->deleted != 0) return {};

  OpenDoc* open = repo.writable_open_doc(doc_id);
  std::optional<DocState> loaded;
  if (!open) {
    // A stored state that does not decode is an error here: starting from an
    // empty document would save over it and mark its changes as applied.
    loaded = PW_TRY(repo.load_doc(doc_id));
    if (!loaded) return err(fill("doc {} borrado", doc_id));
  }
  std::vector<const PulledChange*> changes;
  if (gaps) {
    changes = in_counter_order(open ? open->editor.state : *loaded, pulled, *gaps);
  } else {
    for (const PulledChange& c : pulled) changes.push_back(&c);
  }
  if (changes.empty()) return {};

  std::int64_t max_time = std::numeric_limits<std::int64_t>::min();
  std::int64_t max_seq = std::numeric_limits<std::int64_t>::min();
  for (const PulledChange* c : changes) {
    max_time = std::max(max_time, c->time());
    max_seq = std::max(max_seq, c->seq);
  }
  for (const PulledChange* c : changes) {
    const std::string key = "actoru:" + c->change.actor.to_string();
    if (repo.kv_get(key) != c->user) PW_TRY(repo.kv_set(key, c->user));
  }
  const std::string& last_user = changes.back()->user;
  const auto count = static_cast<std::int64_t>(changes.size());

  if (open) {
    OpenDoc& doc = *open;
    for (const PulledChange* c : changes) {
      // The local change being typed is closed first, so the next keystroke
      // starts a change that follows the remote one.
      doc.editor.take_changes(doc.unsaved);
      doc.editor.state.apply_change(c->change);
    }
    doc.needs_save = true;
    const std::int64_t before = doc.pending_applied_seq ? doc.pending_applied_seq->first : 0;
    doc.pending_applied_seq = std::pair{std::max(max_seq, before), meta->space_id};
    doc.remote_updated_at = max_time;
    doc.remote_updated_by = last_user;
    repo.notify_change(RepoChange::remote(doc_id));
    return store::add_since_snap(repo.db(), doc_id, count);
  }
  DocState state = std::move(*loaded);
  for (const PulledChange* c : changes) state.apply_change(c->change);
  // The new state, the applied sequence and the count since the snapshot
  // are one write: after a crash either all of them are stored or none,
  // so no change is lost or counted twice.
  auto saved = store::in_savepoint(repo.db(), [&]() -> Result<void> {
    PW_TRY(repo.save_doc(doc_id, state, {}, max_time, last_user));
    PW_TRY(store::raise_applied_seq(repo.db(), doc_id, max_seq));
    return store::add_since_snap(repo.db(), doc_id, count);
  });
  if (!saved) {
    // The cache must not keep a state the database does not hold.
    repo.drop_doc_cache();
    return saved;
  }
  repo.cache_doc(doc_id, std::move(state));
  return {};
}

std::optional<Snapshot> snapshot_for_push(Repo& repo, const std::string& doc_id, std::string_view kind) {
  const auto meta = repo.doc_meta(doc_id);
  if (!meta || meta->deleted != 0) return std::nullopt;
  Snapshot snap;
  if (OpenDoc* open = repo.writable_open_doc(doc_id)) {
    snap = open->editor.state.snapshot();
  } else {
    auto loaded = repo.load_doc(doc_id);
    if (!loaded || !*loaded) return std::nullopt;
    snap = (*loaded)->snapshot();
    repo.cache_doc(doc_id, std::move(**loaded));
  }
  snap.from_seq.reset();
  snap.authors.reset();
  if (kind == "checkpoint") {
    snap.from_seq = store::checkpoint_start(repo.db(), doc_id);
    snap.authors = std::vector<std::string>{repo.user_id()};
  }
  return snap;
}

Result<void> apply_snapshot(Repo& repo, const std::string& doc_id, const Snapshot& snapshot,
                            std::int64_t covered_seq) {
  if (!PW_TRY(store::snapshot_installable(repo.db(), doc_id))) return {};
  if (repo.open_doc(doc_id)) return {};
  DocState state = DocState::from_snapshot(snapshot);
  PW_TRY(repo.save_doc(doc_id, state, {}, std::nullopt, std::nullopt));
  repo.cache_doc(doc_id, std::move(state));
  return store::set_snapshot_seq(repo.db(), doc_id, covered_seq);
}

Result<void> remove_space(Repo& repo, const std::string& space_id) {
  for (const std::string& id : PW_TRY(store::doc_ids_of_space(repo.db(), space_id))) PW_TRY(repo.purge_doc(id, false));
  PW_TRY(store::delete_space_rows(repo.db(), space_id));
  repo.notify_change(RepoChange::tree());
  repo.notify_change(RepoChange::team());
  return {};
}

std::optional<crypto::SecretBytes> load_invite_secret(Repo& repo, std::string_view invite_id) {
  const std::optional<Bytes> sealed = store::invite_secret_row(repo.db(), invite_id);
  if (!sealed || !repo.local_key()) return std::nullopt;
  auto opened = crypto::open_local(*repo.local_key(), *sealed, store::invite_label(invite_id));
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

Result<std::vector<crypto::OpenedKeyRow>> load_local_keys(Repo& repo) {
  if (!repo.local_key()) return err(std::string(crypto::kNoLocalKey));
  store::WorkspaceKeyStore table(repo.db(), &*repo.local_key());
  crypto::LoadedKeyRows rows = PW_TRY(crypto::key_store_load_keys(table));
  for (const crypto::SkippedKeyRow& s : rows.skipped)
    repo.warn(kSyncTarget, "llave " + s.kind + "/" + s.ref + "/" + std::to_string(s.ver) + " no abre: " + s.error.message);
  return std::move(rows.opened);
}

namespace kv {

namespace {

// Roster pins and trusted identity keys: a lost write there would let a
// changed key pass unnoticed, so its failure reaches the caller.
bool security_name(std::string_view name) { return name.starts_with("rosterpin.") || name.starts_with("tofu"); }

}  // namespace

Result<void> put(Repo& repo, std::string_view name, const std::optional<std::string>& value) {
  const std::string key = "sync2." + std::string(name);
  Result<void> r = store::kv_set(repo.db(), key, value);
  if (!r && !security_name(name)) {
    repo.warn(kSyncTarget, fill(fill("{} no guardado: {}", key), r.error().message));
    return {};
  }
  return r;
}

}  // namespace kv

}  // namespace plumwick::repo
