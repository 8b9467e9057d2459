// The sync side's writers on the workspace database: space cursors, document
// key versions and applied sequences, pulled changes, the "sync2." family of
// key-value entries, and the loading of the stored space and document keys.
// Each statement commits on its own; the document save of `advance_doc`
// runs in one savepoint with its applied sequence.
#include <algorithm>
#include <atomic>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/panic.h"
#include "common/workers.h"
#include "crdt/doc/snapshot_load.h"
#include "engine/crypto/compress.h"
#include "engine/repo/held_search_rows.h"
#include "engine/repo/page_extract.h"
#include "engine/repo/page_view.h"
#include "engine/repo/repo.h"
#include "engine/repo/syncstore.h"
#include "engine/store/invites.h"
#include "engine/store/key_store.h"
#include "engine/store/kv.h"
#include "engine/store/packed.h"
#include "engine/store/page_rows.h"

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
  // Each author's highest counter so far. A taken change's last counter (a
  // count over the text it inserts) is worked out only once a later change
  // of its author is looked at: most documents of a pull have one change.
  struct Known {
    std::int64_t counter = 0;
    const PulledChange* taken = nullptr;  // not counted in yet
    std::int64_t now() {
      if (taken) counter = std::max(counter, std::exchange(taken, nullptr)->change.last_counter().value_or(counter));
      return counter;
    }
  };
  std::unordered_map<std::uint64_t, Known> known;
  auto fits = [&](const PulledChange& c) {
    auto [it, fresh] = known.try_emplace(c.change.actor.value);
    if (fresh) it->second.counter = state.vv().get(c.change.actor);
    const std::int64_t k = it->second.now();
    return c.change.ctr <= k || c.change.ctr - k == 1;
  };
  auto take = [&](const PulledChange& c) {
    out.push_back(&c);
    Known& k = known[c.change.actor.value];
    k.now();
    k.taken = &c;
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
  return raise_applied_seq(repo, doc_id, seq, *meta);
}

Result<void> raise_applied_seq(Repo& repo, const std::string& doc_id, std::int64_t seq, const store::DocMeta& meta) {
  if (OpenDoc* open = repo.writable_open_doc(doc_id); open && open->needs_save) {
    auto& pending = open->pending_applied_seq;
    if (!pending || pending->first < seq) pending = std::pair{seq, meta.space_id};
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

std::vector<DocSyncRow> sync_docs(Repo& repo, const std::string& space_id, store::SyncDocsFor wanted,
                                  std::int64_t since_snap_from) {
  std::vector<DocSyncRow> rows = store::sync_docs(repo.db(), space_id, wanted, since_snap_from);
  for (DocSyncRow& r : rows) r = merge_pending_seq(repo, std::move(r));
  return rows;
}

std::optional<DocSyncRow> sync_doc(Repo& repo, const std::string& doc_id) {
  auto row = store::sync_doc(repo.db(), doc_id);
  if (!row) return std::nullopt;
  return merge_pending_seq(repo, std::move(*row));
}

namespace {

// The changes of `pulled` to apply to `state`: in counter order with
// `gaps`, otherwise all.
std::vector<const PulledChange*> to_apply(const DocState& state, const std::vector<PulledChange>& pulled,
                                          std::vector<std::int64_t>* gaps) {
  if (gaps) return in_counter_order(state, pulled, *gaps);
  std::vector<const PulledChange*> out;
  for (const PulledChange& c : pulled) out.push_back(&c);
  return out;
}

// The user of each author whose row this call has read or written, by actor.
using KnownAuthors = std::unordered_map<std::uint64_t, std::string>;

// The authors' users, recorded for the changes written. `known` spares the
// read of an author already seen with the same user: a run of many
// documents is mostly written by a few.
Result<void> note_authors(Repo& repo, const std::vector<const PulledChange*>& changes, KnownAuthors& known) {
  for (const PulledChange* c : changes) {
    const auto seen = known.find(c->change.actor.value);
    if (seen != known.end() && seen->second == c->user) continue;
    const std::string key = "actoru:" + c->change.actor.to_string();
    if (repo.kv_get(key) != c->user) PW_TRY(repo.kv_set(key, c->user));
    known.insert_or_assign(c->change.actor.value, c->user);
  }
  return {};
}

struct Stamps {
  std::int64_t max_time = std::numeric_limits<std::int64_t>::min();
  std::int64_t max_seq = std::numeric_limits<std::int64_t>::min();
};

Stamps stamps_of(const std::vector<const PulledChange*>& changes) {
  Stamps out;
  for (const PulledChange* c : changes) {
    out.max_time = std::max(out.max_time, c->time());
    out.max_seq = std::max(out.max_seq, c->seq);
  }
  return out;
}

// What the threads make of a closed document: its state with the changes
// applied, encoded, and its page's view and extract.
struct Prepared {
  DocMeta meta;
  std::optional<DocState> state;  // from the cache, or decoded or begun by the thread
  // Begun from the pulled snapshot (DocAdvance::snapshot): built and
  // written even without changes, as the snapshot's install.
  bool from_snapshot = false;
  std::int64_t covered_seq = 0;
  bool counts_seq = true;  // DocAdvance::counts_seq
  // Kept in the document cache once written.
  bool cached = false;
  // The page's update stamps where no change brings any: those its row
  // holds, as a save without stamps keeps them.
  std::int64_t kept_at = 0;
  std::optional<std::string> kept_by;
  std::optional<Bytes> stored;    // the stored state to decode
  Bytes base;                     // the change it was deflated against, if any
  std::optional<Error> unreadable;
  std::optional<Error> failed;
  std::vector<const PulledChange*> changes;
  Stamps stamps;
  std::string snapshot;
  Bytes encoded;  // the snapshot deflated by itself
  std::string vv;
  std::int64_t lamport = 0;
  std::int64_t next_ctr = 1;
  std::optional<PageReadView> view;
  std::optional<PageExtract> extract;
  // The page's snippet rest, bound as it is stored, and its full-text
  // entry, which the full-text table hands to "pw_pack" itself, deflated
  // on the thread.
  std::optional<Bytes> rest_packed;
  store::PackedTexts packed;
  std::thread::id made_on;  // the thread that prepared it
};

// Prepared documents once written, each kept for the thread that prepared
// it, which frees them before it prepares the next: what a thread
// allocated goes back to its own heap, where its next document takes it
// up again, rather than to a thread that would contend for that heap's
// lock with the one allocating from it. Each stays where it was made
// until then, handed on by its pointer.
class SpentPrepared {
 public:
  void add(std::unique_ptr<Prepared> p) {
    std::lock_guard lock(mu_);
    by_thread_[p->made_on].push_back(std::move(p));
  }
  // Frees what the calling thread prepared.
  void free_own() {
    std::vector<std::unique_ptr<Prepared>> own;
    {
      std::lock_guard lock(mu_);
      const auto it = by_thread_.find(std::this_thread::get_id());
      if (it == by_thread_.end()) return;
      own.swap(it->second);
    }
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::thread::id, std::vector<std::unique_ptr<Prepared>>> by_thread_;
};

// Needs no repository: runs on any thread.
void prepare(Prepared& p, DocAdvance& d, const ActorId& own) {
  if (!p.state) {
    if (p.from_snapshot) {
      p.state.emplace(snapshot::into_state(std::move(*d.snapshot)));
    } else if (p.stored) {
      auto decoded = Repo::decode_snapshot_blob(*p.stored, p.base);
      p.stored.reset();
      if (!decoded) {
        p.unreadable = std::move(decoded).error();
        return;
      }
      p.state = std::move(*decoded);
    } else {
      p.state.emplace(d.doc);
    }
  }
  DocState& state = *p.state;
  p.changes = to_apply(state, *d.changes, d.in_counter_order ? &d.gaps : nullptr);
  if (p.changes.empty() && !p.from_snapshot) return;
  p.stamps = stamps_of(p.changes);
  for (const PulledChange* c : p.changes) state.apply_change(c->change);
  p.snapshot = state.snapshot_text();
  p.encoded = crypto::deflate(crypto::as_bytes(p.snapshot));
  p.vv = json::to_text(state.vv().to_json());
  p.lamport = state.lamport();
  p.next_ctr = state.vv().get(own) + 1;
  if (p.meta.kind == "page") {
    // The page is read through this view alone, so it moves into it; a
    // database row's projection reads the state's page again.
    const std::optional<ParentRef>& parent = state.refresh().parent;
    const bool db_row = parent && parent->kind == ParentKind::db;
    p.view.emplace(db_row ? read_view(std::as_const(state)) : take_view(state));
    const bool stamped = !p.changes.empty();
    p.extract.emplace(extract_page_content(*p.view, p.meta.space_id, legacy_updated(state),
                                           stamped ? p.stamps.max_time : p.kept_at,
                                           stamped ? std::optional(p.changes.back()->user) : p.kept_by));
    p.rest_packed = store::packed_text(store::snippet_rest(p.extract->row.snippet));
    p.packed.try_emplace(p.extract->fts, store::packed_text(p.extract->fts));
  }
}

// The new state, the applied sequence and the count since the snapshot
// are one write: after a crash either all of them are stored or none, so
// no change is lost or counted twice. `unframed`: the caller's transaction
// makes them one.
Result<void> write_prepared(Repo& repo, const std::string& doc_id, Prepared& p, KnownAuthors& authors,
                            bool unframed) {
  PW_TRY(note_authors(repo, p.changes, authors));
  const auto count = static_cast<std::int64_t>(p.changes.size());
  const auto write = [&]() -> Result<void> {
    // An installed snapshot counts as applied and snapshotted up to what it
    // covers, the changes over it counted since.
    if (p.from_snapshot) PW_TRY(store::set_snapshot_seq(repo.db(), doc_id, p.covered_seq));
    store::DocStateWrite write{p.snapshot, p.vv, p.lamport, p.next_ctr, &p.encoded};
    if (!p.changes.empty() && p.counts_seq) write.applied_seq = p.stamps.max_seq;
    write.since_snap = count;
    PW_TRY(store::write_doc_state(repo.db(), doc_id, write));
    const store::PackedAhead ahead(p.packed);
    if (p.extract)
      PW_TRY(repo.project_page(doc_id, *p.view, std::move(*p.extract), *p.state, {}, &p.rest_packed));
    else if (!p.changes.empty())
      PW_TRY(repo.project_doc(doc_id, p.meta.kind, p.meta.space_id, *p.state, p.stamps.max_time,
                              p.changes.back()->user));
    else
      PW_TRY(repo.project_doc(doc_id, p.meta.kind, p.meta.space_id, *p.state, std::nullopt, std::nullopt));
    return {};
  };
  auto saved = unframed ? write() : store::in_savepoint(repo.db(), write);
  // The cache must not keep a state the database does not hold.
  if (!saved) repo.drop_doc_cache();
  return saved;
}

// The documents of one batch: gathered together on the writing thread,
// prepared on the threads, then written one after another.
constexpr std::size_t kPreparedAtOnce = 32;
// The batches gathered and being prepared while one is written: with it,
// the states held in memory together.
constexpr std::size_t kBatchesAhead = 2;

// One batch of `advance_docs` as its writes find it.
struct Gathered {
  std::size_t from = 0;
  std::vector<std::unique_ptr<Prepared>> batch;  // none for a document left as it is
  std::vector<std::atomic<bool>> ready;  // by batch index: prepared, its outcome in `batch`
  std::vector<std::size_t> todo;  // closed documents, prepared on the threads
  std::vector<std::size_t> open;  // open ones, advanced in their editors at the batch's turn
  std::optional<Error> failed;    // met while gathering, after those before it
};

// Prepares the batch's document `k`, then marks it ready, whatever happens:
// the writer waits for that mark.
void prepare_one(Gathered& g, std::vector<DocAdvance>& docs, const ActorId& own, std::size_t k,
                 SpentPrepared& spent) {
  spent.free_own();
  struct MarkReady {
    std::atomic<bool>& ready;
    ~MarkReady() { ready.store(true, std::memory_order_release); }
  } mark{g.ready[k]};
  Prepared& p = *g.batch[k];
  DocAdvance& d = docs[g.from + k];
  p.made_on = std::this_thread::get_id();
  try {
    prepare(p, d, own);
  } catch (...) {
    p.failed.emplace();
    p.failed->message = "cambios de " + d.doc + " no aplicados: " + record_panic(std::current_exception());
  }
}

// Whether the document at `i` of `count` written one after another is
// cached once written: as the cache would leave them, the last ones.
bool kept_in_cache(std::size_t i, std::size_t count) { return i + kDocCacheSize >= count; }

// Whether a document of the batch from `from` on is one of those from
// `unwritten` to it: then it is gathered only once they are written.
bool meets_batch(const std::vector<DocAdvance>& docs, std::size_t unwritten, std::size_t from) {
  std::unordered_set<std::string_view> ids;
  for (std::size_t i = unwritten; i < from; ++i) ids.insert(docs[i].doc);
  for (std::size_t i = from; i < std::min(docs.size(), from + kPreparedAtOnce); ++i)
    if (ids.contains(docs[i].doc)) return true;
  return false;
}

}  // namespace

Result<void> advance_doc(Repo& repo, const std::string& doc_id, const std::vector<PulledChange>& pulled,
                         std::vector<std::int64_t>* gaps, bool counts_seq) {
  if (pulled.empty()) return {};
  const auto meta = repo.doc_meta(doc_id);
  if (!meta) return err(fill("doc {} desconocido", doc_id));
  if (meta->deleted != 0) return {};

  OpenDoc* open = repo.writable_open_doc(doc_id);
  if (!open) {
    std::vector<DocAdvance> one{DocAdvance{doc_id, &pulled, gaps != nullptr, {}}};
    one.front().counts_seq = counts_seq;
    PW_TRY(advance_docs(repo, one, 1));
    if (gaps) gaps->insert(gaps->end(), one.front().gaps.begin(), one.front().gaps.end());
    return {};
  }
  OpenDoc& doc = *open;
  const std::vector<const PulledChange*> changes = to_apply(doc.editor.state, pulled, gaps);
  if (changes.empty()) return {};
  const Stamps stamps = stamps_of(changes);
  KnownAuthors authors;
  PW_TRY(note_authors(repo, changes, authors));
  for (const PulledChange* c : changes) {
    // The local change being typed is closed first, so the next keystroke
    // starts a change that follows the remote one.
    doc.editor.take_changes(doc.unsaved);
    doc.editor.state.apply_change(c->change);
  }
  doc.needs_save = true;
  if (counts_seq) {
    const std::int64_t before = doc.pending_applied_seq ? doc.pending_applied_seq->first : 0;
    doc.pending_applied_seq = std::pair{std::max(stamps.max_seq, before), meta->space_id};
  }
  doc.remote_updated_at = stamps.max_time;
  doc.remote_updated_by = changes.back()->user;
  repo.notify_change(RepoChange::remote(doc_id));
  return store::add_since_snap(repo.db(), doc_id, static_cast<std::int64_t>(changes.size()));
}

Result<void> advance_docs(Repo& repo, std::vector<DocAdvance>& docs, unsigned threads) {
  // Entries written page by page between the pages' savepoints would each
  // cost the full-text table a segment. In the caller's transaction the
  // documents need no savepoints of their own (a failure rolls it all
  // back), so each page's entry is written with it, while the threads
  // prepare the pages after it; otherwise the entries are held and written
  // together once the pages are. Both give the same segments.
  const bool many = docs.size() > 1 && !repo.held_search_;
  const bool unframed = many && repo.db().in_transaction();
  const HeldSearchRows held(repo, many && !unframed);
  const Repo::UnframedWrites unframed_scope(repo, unframed);
  const ActorId own = repo.actor();
  KnownAuthors authors;  // valid while nothing written here is rolled back: until the first failure
  // What the repository holds of the batch's documents from `from` on: read
  // here, on the writing thread, before the threads prepare them. (This and
  // the writes are lambdas: the repository lets this function alone reach
  // its open documents and cache.)
  const auto gather_batch = [&](std::size_t from) {
    Gathered g;
    g.from = from;
    const std::size_t to = std::min(docs.size(), from + kPreparedAtOnce);
    g.batch.resize(to - from);
    g.ready = std::vector<std::atomic<bool>>(to - from);
    // The batch's rows in one read, each with its stored state where a
    // snapshot's install looks at it or a closed document the cache does
    // not hold starts from.
    std::vector<std::string_view> ids, with_states;
    std::vector<std::uint8_t> opens(to - from), with_state_at(to - from);
    for (std::size_t i = from; i < to; ++i) {
      const DocAdvance& d = docs[i];
      if (d.changes->empty() && !d.snapshot) continue;
      opens[i - from] = repo.writable_open_doc(d.doc) != nullptr;
      with_state_at[i - from] = !opens[i - from] && (d.snapshot || !repo.cached(d.doc));
      ids.push_back(d.doc);
      if (with_state_at[i - from]) with_states.push_back(d.doc);
    }
    auto rows = store::docs_with_state(repo.db(), ids, with_states);
    if (!rows) {
      g.failed = std::move(rows).error();
      return g;
    }
    for (std::size_t i = from; i < to; ++i) {
      DocAdvance& d = docs[i];
      if (d.changes->empty() && !d.snapshot) continue;
      const bool open = opens[i - from] != 0;
      const bool with_state = with_state_at[i - from] != 0;
      const auto row = rows->find(d.doc);
      if (row == rows->end()) {
        g.failed = Error{fill("doc {} desconocido", d.doc)};
        break;
      }
      if (row->second.meta.deleted != 0) continue;
      if (open) {
        g.open.push_back(i - from);
        continue;
      }
      Prepared& p = *(g.batch[i - from] = std::make_unique<Prepared>());
      p.meta = std::move(row->second.meta);
      p.cached = kept_in_cache(i, docs.size());
      p.counts_seq = d.counts_seq;
      // The snapshot is installed only into a document that has no stored
      // state yet.
      if (d.snapshot) p.from_snapshot = !row->second.stored.state;
      if (p.from_snapshot) {
        (void)repo.take_cached_doc(d.doc);
        p.covered_seq = d.covered_seq;
        if (auto index = repo.ensure_page_index(); !index) {
          g.failed = std::move(index).error();
          break;
        }
        p.kept_at = repo.now_ms();
        if (const store::PageRow* old = repo.page_index().row(d.doc)) {
          p.kept_at = old->updated_at;
          p.kept_by = old->updated_by;
        }
        g.todo.push_back(i - from);
        continue;
      }
      if (d.changes->empty()) continue;
      p.state = repo.take_cached_doc(d.doc);
      if (!p.state) {
        // A stored state that does not decode is an error here: starting
        // from an empty document would save over it and mark its changes
        // as applied.
        std::optional<store::StoredDoc> stored =
            with_state ? std::optional(std::move(row->second.stored)) : store::stored_doc(repo.db(), d.doc);
        if (!stored || stored->deleted) {
          g.failed = Error{fill("doc {} borrado", d.doc)};
          break;
        }
        p.stored = std::move(stored->state);
        p.base = std::move(stored->base);
      }
      g.todo.push_back(i - from);
    }
    return g;
  };

  // The batches gathered, not written yet; the first is written next.
  // Declared before the threads, which refer to them: the threads end first.
  std::deque<Gathered> pipeline;
  SpentPrepared spent;
  Workers workers(static_cast<unsigned>(std::min<std::size_t>(threads, docs.size() / 4)));

  // The batch's writes, in order: its open documents, then its closed ones,
  // each once prepared (the writer helps with what is queued until then);
  // the states of the last documents are cached, those the cache lets go
  // added to `spent`.
  const auto write_batch = [&](Gathered& g, std::vector<std::optional<DocState>>& spent) -> Result<void> {
    for (std::size_t k : g.open) {
      DocAdvance& d = docs[g.from + k];
      PW_TRY(advance_doc(repo, d.doc, *d.changes, d.in_counter_order ? &d.gaps : nullptr, d.counts_seq));
      authors.clear();  // it records its authors by itself
    }
    if (g.failed) return std::unexpected(std::move(*g.failed));
    for (std::size_t k : g.todo) {
      workers.help_until([&] { return g.ready[k].load(std::memory_order_acquire); });
      Prepared& p = *g.batch[k];
      const std::string& doc = docs[g.from + k].doc;
      if (p.failed) return std::unexpected(std::move(*p.failed));
      if (p.unreadable) return repo.unreadable_state(doc, *p.unreadable);
      if (p.changes.empty() && !p.from_snapshot) continue;
      PW_TRY(write_prepared(repo, doc, p, authors, unframed));
    }
    for (std::size_t k : g.todo)
      if (g.batch[k]->cached && (!g.batch[k]->changes.empty() || g.batch[k]->from_snapshot))
        repo.cache_doc(docs[g.from + k].doc, std::move(*g.batch[k]->state), &spent);
    return {};
  };

  // Batches are gathered up to `kBatchesAhead` past the one being written,
  // their documents queued for the threads at once; a batch sharing a
  // document with one not written yet waits until that one is, and none
  // is gathered past a failure.
  std::size_t next_from = 0;
  const auto gather_ahead = [&] {
    while (next_from < docs.size() && pipeline.size() <= kBatchesAhead) {
      if (!pipeline.empty() && (pipeline.back().failed || meets_batch(docs, pipeline.front().from, next_from))) return;
      Gathered& g = pipeline.emplace_back(gather_batch(next_from));
      for (std::size_t k : g.todo) workers.post([&g, &docs, &own, k, &spent] { prepare_one(g, docs, own, k, spent); });
      next_from += kPreparedAtOnce;
    }
  };

  store::PackedTexts held_packed;  // the held entries' texts, packed on the threads
  gather_ahead();
  while (!pipeline.empty()) {
    Gathered& g = pipeline.front();
    std::vector<std::optional<DocState>> let_go;
    PW_TRY(write_batch(g, let_go));
    if (held.holding())
      for (std::size_t k : g.todo) held_packed.merge(g.batch[k]->packed);
    // The batch's documents are freed by the threads that prepared them,
    // those the writer prepared here; the states the cache let go on the
    // threads, after what is queued.
    for (std::size_t k : g.todo) {
      std::unique_ptr<Prepared>& p = g.batch[k];
      if (p->made_on == std::this_thread::get_id())
        p.reset();
      else
        spent.add(std::move(p));
    }
    if (!let_go.empty())
      workers.post([states = std::make_shared<std::vector<std::optional<DocState>>>(std::move(let_go))] {});
    pipeline.pop_front();
    gather_ahead();
  }
  const store::PackedAhead packed_ahead(held_packed);
  if (held.holding()) PW_TRY(repo.write_held_search_rows());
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
  std::vector<SnapshotInstall> one{SnapshotInstall{doc_id, snapshot, covered_seq}};
  return apply_snapshots(repo, one, 1);
}

Result<void> apply_snapshots(Repo& repo, std::vector<SnapshotInstall>& installs, unsigned threads) {
  const std::vector<PulledChange> none;
  std::vector<DocAdvance> docs;
  docs.reserve(installs.size());
  for (SnapshotInstall& s : installs) {
    DocAdvance& d = docs.emplace_back(DocAdvance{s.doc, &none, true, {}});
    d.snapshot = &s.snapshot;
    d.covered_seq = s.covered_seq;
  }
  return advance_docs(repo, docs, threads);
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
