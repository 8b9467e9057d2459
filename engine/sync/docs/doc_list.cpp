#include "engine/sync/docs/doc_list.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "common/usable_cores.h"
#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"
#include "engine/store/key_store.h"
#include "engine/store/kv.h"
#include "engine/store/outbox.h"
#include "engine/store/spaces.h"
#include "engine/sync/docs/list_keys.h"
#include "engine/sync/keys/key_epochs.h"
#include "engine/sync/keys/kv_batch.h"
#include "engine/sync/base/server_ids.h"

namespace plumwick::sync {

Result<void> upsert_doc(repo::Repo& repo, const std::string& id, const std::string& space, const std::string& kind,
                        std::int64_t key_ver) {
  return repo::rows::in_savepoint(repo, [&]() -> Result<void> {
    if (!repo.doc_meta(id)) PW_TRY(repo::rows::insert_doc(repo, id, space, kind));
    return repo::rows::raise_key_ver(repo, id, key_ver);
  });
}

namespace {

// The keys shared with this user for a document of a guest space, cached
// and their rows added to `rows` to be stored; a key that does not open is
// logged and skipped. `ahead`: those opened before (open_list_keys).
void open_share_keys(KeyCache& keys, const crypto::UserKeys& me, const proto::DocInfo& d, EntryKeys& ahead,
                     std::vector<crypto::KeyRowInput>& rows, DocListCounts& out) {
  if (!d.share_keys) return;
  for (std::size_t i = 0; i < d.share_keys->size(); ++i) {
    const proto::ShareKeyDto& k = (*d.share_keys)[i];
    if (keys.doc_key(d.id, k.v)) continue;
    auto opened = i < ahead.shared.size() && ahead.shared[i] ? std::move(*ahead.shared[i])
                                                             : crypto::unwrap_doc_key_for(me, d.id, k.v, k.wrapped);
    if (!opened) {
      out.log.push_back(fmt::format("guest key of {} v{} does not open: {}", d.id, k.v, opened.error().display()));
      continue;
    }
    rows.push_back({"doc", d.id, k.v, crypto::SecretBytes(opened->dk().bytes())});
    keys.put_doc(std::move(*opened));
  }
}

constexpr std::string_view kGonePrefix = "sync2.gone.";

std::string gone_key(std::string_view doc) { return std::string(kGonePrefix) + std::string(doc); }

// The documents a list showed deleted in the space they are held in here,
// with that space, waiting for the end of the pass's pulls.
std::map<std::string, std::string> gone_docs(repo::Repo& repo) {
  std::map<std::string, std::string> out;
  for (auto& [key, space] : repo::rows::kv_range(repo, kGonePrefix)) out[key.substr(kGonePrefix.size())] = std::move(space);
  return out;
}

// A document listed in a space whose key version this device cannot open
// yet stays where it is, and the change pull of that space passes over its
// changes there meanwhile. The entry "sync2.keywait." + document id keeps
// the space and its change cursor as they stood when the document was first
// met so ("<space> <cursor>"); once the document comes to that space, the
// space's changes are read again from that cursor.
constexpr std::string_view kKeyWaitPrefix = "sync2.keywait.";

std::string key_wait_key(std::string_view doc) { return std::string(kKeyWaitPrefix) + std::string(doc); }

struct KeyWait {
  std::string space;
  std::int64_t pulled_seq = 0;
};

std::optional<KeyWait> read_key_wait(std::string_view text) {
  const std::size_t gap = text.find(' ');
  if (gap == std::string_view::npos) return std::nullopt;
  KeyWait out{std::string(text.substr(0, gap)), 0};
  const std::string_view number = text.substr(gap + 1);
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), out.pulled_seq);
  if (ec != std::errc() || end != number.data() + number.size() || out.pulled_seq < 0) return std::nullopt;
  return out;
}

// The documents waiting so, by id.
std::map<std::string, KeyWait> key_waits(repo::Repo& repo) {
  std::map<std::string, KeyWait> out;
  for (auto& [key, value] : repo::rows::kv_range(repo, kKeyWaitPrefix))
    if (auto wait = read_key_wait(value)) out[key.substr(kKeyWaitPrefix.size())] = std::move(*wait);
  return out;
}

Result<void> note_key_wait(repo::Repo& repo, std::map<std::string, KeyWait>& waits, const std::string& space,
                           const std::string& doc) {
  if (auto held = waits.find(doc); held != waits.end() && held->second.space == space) return {};
  const auto row = repo::rows::space_by_id(repo, space);
  KeyWait wait{space, row ? row->pulled_seq : 0};
  PW_TRY(repo.kv_set(key_wait_key(doc), space + " " + std::to_string(wait.pulled_seq)));
  waits[doc] = std::move(wait);
  return {};
}

Result<void> end_key_wait(repo::Repo& repo, std::map<std::string, KeyWait>& waits, const std::string& doc) {
  PW_TRY(repo.kv_set(key_wait_key(doc), std::nullopt));
  waits.erase(doc);
  return {};
}

// The document has come to `space`: when its changes there were passed
// over while it waited for its key, the change pull reads them again (a
// cursor back at 0 is marked as a re-pull, which takes no snapshots).
Result<void> replay_after_key_wait(repo::Repo& repo, std::map<std::string, KeyWait>& waits, const std::string& space,
                                   const std::string& doc, DocListCounts& out) {
  auto found = waits.find(doc);
  if (found == waits.end() || found->second.space != space) return {};
  const std::int64_t from = found->second.pulled_seq;
  PW_TRY(end_key_wait(repo, waits, doc));
  auto row = repo::rows::space_by_id(repo, space);
  if (!row || row->pulled_seq <= from) return {};
  if (from == 0) PW_TRY(repo.kv_set("sync2.repull." + space, std::string("1")));
  row->pulled_seq = from;
  PW_TRY(repo::upsert_space(repo, *row));
  out.log.push_back(fmt::format("changes of {} are read again from {} for document {}", space, from, doc));
  return {};
}

// Pages left in their old space under a page that moved here follow it,
// as a move of their own that every device then sees. One that cannot
// (this user may not write one of the two spaces) shows at the top of its
// own space.
void follow_moved_parents(repo::Repo& repo, const store::SpaceSyncRow& space, const std::set<std::string>& moved,
                          const std::set<std::string>& pending_moves, DocListCounts& out) {
  if (moved.empty()) return;
  std::vector<std::string> children;
  for (const auto& [id, row] : repo.page_index().pages())
    if (row.parent.is_page_or_db() && moved.contains(row.parent.id) && row.space_id != space.id &&
        !pending_moves.contains(id))
      children.push_back(id);
  std::sort(children.begin(), children.end());
  for (const std::string& id : children) {
    if (auto followed = repo.rehome_page(id, space.id); !followed) {
      out.log.push_back(fmt::format("page {} stays at the top of its space: {}", id, followed.error().message));
      continue;
    }
    ++out.followed;
  }
}

// Where the list's documents are held here: their rows read for the whole
// list at once, then each as it is written, or, for a new row that waits to
// be written with the list's others, as it will be.
class ListedDocs {
 public:
  ListedDocs(repo::Repo& repo, const proto::DocsResponse& list) : repo_(repo) {
    for (const proto::DocInfo& d : list.docs)
      if (valid_server_id(d.id)) ids_.push_back(d.id);
    // Should the read fail, each row is read on its own.
    if (auto rows = repo::rows::doc_metas_of(repo, ids_)) read_ = std::move(*rows);
    else read_failed_ = true;
  }

  struct Held {
    std::string space_id;
    std::int64_t key_ver = 0;
  };
  std::optional<Held> find(const std::string& id) const {
    if (auto added = added_.find(id); added != added_.end())
      return Held{rows_to_add_[added->second].space_id, rows_to_add_[added->second].key_ver};
    if (read_failed_ || written_.contains(id)) {
      const auto row = repo::sync_doc(repo_, id);
      if (!row) return std::nullopt;
      return Held{row->space_id, row->key_ver};
    }
    auto it = read_.find(id);
    if (it == read_.end()) return std::nullopt;
    return Held{it->second.space_id, it->second.key_ver};
  }
  // The row is read again from now on.
  void written(const std::string& id) { written_.insert(id); }

  // A new row written with the list's others by add_rows(), found as
  // written meanwhile.
  void add_row(const std::string& id, const std::string& space, const std::string& kind, std::int64_t key_ver) {
    added_[id] = rows_to_add_.size();
    rows_to_add_.push_back({id, space, kind, std::max<std::int64_t>(0, key_ver)});
  }
  // Raises the version of a row not written yet; false when `id` is none.
  bool raise_added(const std::string& id, std::int64_t key_ver) {
    auto added = added_.find(id);
    if (added == added_.end()) return false;
    std::int64_t& held = rows_to_add_[added->second].key_ver;
    held = std::max(held, key_ver);
    return true;
  }
  Result<void> add_rows() {
    PW_TRY(repo::rows::insert_docs_at(repo_, rows_to_add_));
    for (const store::NewDocRow& r : rows_to_add_) written_.insert(r.id);
    rows_to_add_.clear();
    added_.clear();
    return {};
  }
  const std::vector<std::string>& ids() const { return ids_; }

 private:
  repo::Repo& repo_;
  std::vector<std::string> ids_;
  std::map<std::string, store::DocMeta, std::less<>> read_;
  bool read_failed_ = false;
  std::set<std::string, std::less<>> written_;
  std::vector<store::NewDocRow> rows_to_add_;
  std::map<std::string, std::size_t, std::less<>> added_;
};

// Whether the list only records documents (new ones, or ones held in this
// space already) with their keys: nothing of it deletes or moves a document,
// which would change what the repository holds in memory.
bool records_only(const ListedDocs& held, const store::SpaceSyncRow& space, const proto::DocsResponse& list) {
  for (const proto::DocInfo& d : list.docs) {
    if (d.deleted) return false;
    if (!valid_server_id(d.id)) continue;
    const auto local = held.find(d.id);
    if (local && local->space_id != space.id) return false;
  }
  return true;
}

// The document keys a list newly put in the cache, by document and version.
using LearntKeys = std::vector<std::pair<std::string, std::int64_t>>;

// `together`: the caller holds one transaction around the whole list, so
// the keys the list brings are stored at once after its last entry;
// otherwise each entry's keys are stored before its rows are written.
Result<void> apply_entries(repo::Repo& repo, KeyCache& keys, const crypto::UserKeys& me,
                           const store::SpaceSyncRow& space, const proto::DocsResponse& list, ListedDocs& held,
                           bool together, LearntKeys& learnt, DocListCounts& out) {
  const bool guest = space.role == "guest";
  KvBatch kv(repo);
  if (!guest) kv.read(kKeyEpochsFamily, held.ids());
  // In one transaction, the list's new rows and entries are written at its
  // end, in few statements.
  if (together) kv.hold_writes();
  store::WorkspaceKeyStore table = repo::rows::key_table(repo);
  // The keys opened and cached, not stored yet. Keys whose store fails are
  // forgotten and the list fails, its cursor unchanged: the next list opens
  // and stores them again, where a restart would have lost them.
  std::vector<crypto::KeyRowInput> key_rows;
  const auto store_keys = [&]() -> Result<void> {
    if (key_rows.empty()) return {};
    auto stored = crypto::key_store_put(table, key_rows, usable_cores());
    if (!stored)
      for (const crypto::KeyRowInput& row : key_rows) keys.forget_doc_key(row.ref, row.ver);
    key_rows.clear();
    return stored;
  };
  std::set<std::string> pending_moves, moved;
  for (auto& [key, value] : repo::rows::kv_range(repo, "moved:")) pending_moves.insert(key.substr(6));
  // The space each pending move takes its document from, as the server held
  // it when this device moved it.
  std::map<std::string, std::string> move_sources;
  if (!pending_moves.empty())
    for (store::MovedDoc& m : repo::rows::moved_docs(repo)) move_sources[m.doc_id] = std::move(m.from_space);
  const std::set<std::string> refused = repo::rows::rejected_docs(repo);
  std::map<std::string, std::string> gone = gone_docs(repo);
  std::map<std::string, KeyWait> waits = key_waits(repo);
  std::vector<EntryKeys> opened_keys = open_list_keys(keys, me, space, list);

  for (std::size_t entry = 0; entry < list.docs.size(); ++entry) {
    const proto::DocInfo& d = list.docs[entry];
    if (!valid_server_id(d.id) || !valid_server_id(d.kind)) {
      ++out.refused;
      out.log.push_back("document list of " + space.id + ": an entry with a bad id or kind is ignored");
      continue;
    }
    const auto local = held.find(d.id);
    if (d.deleted) {
      if (auto wait = waits.find(d.id); wait != waits.end() && wait->second.space == space.id)
        PW_TRY(end_key_wait(repo, waits, d.id));
      // A local move of the document is not on the server yet: it decides.
      if (!local || local->space_id != space.id || pending_moves.contains(d.id)) continue;
      // It may have moved to a space whose list comes later: it is purged
      // once every list was read (purge_gone_docs).
      if (auto g = gone.find(d.id); g == gone.end() || g->second != space.id) {
        PW_TRY(repo.kv_set(gone_key(d.id), space.id));
        gone[d.id] = space.id;
      }
      continue;
    }

    const std::size_t unstored = key_rows.size();
    if (guest) {
      open_share_keys(keys, me, d, opened_keys[entry], key_rows, out);
    } else if (auto opened = open_doc_keys(keys, space.id, d.id, d.wrapped_keys, false, key_rows,
                                           &opened_keys[entry].records);
               !opened) {
      out.log.push_back(fmt::format("keys of {} do not open: {}", d.id, opened.error().message));
    }
    for (std::size_t i = unstored; i < key_rows.size(); ++i) learnt.emplace_back(key_rows[i].ref, key_rows[i].ver);
    if (!together) PW_TRY(store_keys());
    if (!guest) PW_TRY(save_key_epochs(kv, keys, d.id));

    if (!local) {
      if (together) {
        held.add_row(d.id, space.id, d.kind, d.key_version);
      } else {
        held.written(d.id);
        PW_TRY(repo::rows::insert_doc_at(repo, d.id, space.id, d.kind, d.key_version));
      }
      ++out.recorded;
      continue;
    }
    held.written(d.id);
    if (local->space_id == space.id) {
      // Held here again on the server (moved back) after a list showed it
      // deleted here: it stays.
      if (auto g = gone.find(d.id); g != gone.end() && g->second == space.id) {
        PW_TRY(repo.kv_set(gone_key(d.id), std::nullopt));
        gone.erase(g);
      }
      // Listed here again (it was refused while it was away or not yet
      // registered): its refused changes go out once more.
      if (refused.contains(d.id)) PW_TRY(repo::rows::move_outbox(repo, d.id, space.id));
      if (local->key_ver < d.key_version) {
        if (!held.raise_added(d.id, d.key_version)) PW_TRY(repo::rows::raise_key_ver(repo, d.id, d.key_version));
        ++out.recorded;
      }
      continue;
    }
    // The document lives in another space here and in this one on the
    // server: a move made elsewhere. A local move still waiting for the
    // server is left alone while the server still holds the document where
    // that move takes it from. Held here instead, another device's move
    // reached the server first: the server refuses this one, and its order
    // stands, so the document comes here and the local move is dropped.
    bool overtaken = false;
    if (pending_moves.contains(d.id)) {
      auto source = move_sources.find(d.id);
      if (source == move_sources.end() || source->second == space.id) continue;
      overtaken = true;
    }
    if (!keys.doc_key(d.id, d.key_version)) {
      ++out.waiting;
      out.log.push_back(fmt::format("document {} stays in {}: no key for {} yet", d.id, local->space_id, space.id));
      PW_TRY(note_key_wait(repo, waits, space.id, d.id));
      continue;
    }
    PW_TRY(repo.ensure_page_index());
    PW_TRY(repo::rows::move_doc_to_space(repo, d.id, space.id));
    PW_TRY(repo::rows::raise_key_ver(repo, d.id, d.key_version));
    PW_TRY(replay_after_key_wait(repo, waits, space.id, d.id, out));
    if (overtaken) {
      PW_TRY(repo.mark_moved(d.id));
      pending_moves.erase(d.id);
      out.log.push_back(fmt::format("move of {} to {} dropped: it was moved to {} first", d.id, local->space_id, space.id));
    }
    repo.notify_change(repo::RepoChange::tree());
    ++out.moved;
    moved.insert(d.id);
  }
  PW_TRY(store_keys());
  PW_TRY(held.add_rows());
  PW_TRY(kv.write_held());
  follow_moved_parents(repo, space, moved, pending_moves, out);

  if (auto row = repo::rows::space_by_id(repo, space.id); row && row->docs_seq < list.latest_seq) {
    row->docs_seq = list.latest_seq;
    PW_TRY(repo::upsert_space(repo, *row));
  }
  return {};
}

}  // namespace

Result<DocListCounts> purge_gone_docs(repo::Repo& repo) {
  DocListCounts out;
  const std::map<std::string, std::string> gone = gone_docs(repo);
  if (gone.empty()) return out;
  std::set<std::string> pending_moves;
  for (auto& [key, value] : repo::rows::kv_range(repo, "moved:")) pending_moves.insert(key.substr(6));
  const std::map<std::string, KeyWait> waits = key_waits(repo);
  // Pages holding attachments whose content is here alone, not uploaded
  // yet: their record may have reached the server before the page left,
  // and purging the page would take the only copy of the content with it.
  std::set<std::string> unuploaded;
  PW_TRY(repo.ensure_page_index());
  for (const store::AttachmentSyncRow& row : repo::rows::attachments_to_upload(repo))
    if (gone.contains(row.page_id)) unuploaded.insert(row.page_id);
  for (const auto& [id, space] : gone) {
    // Moved to a space whose key version is not held here yet: it stays
    // readable where it is until it can come there, and waits to be
    // purged should it not.
    if (auto wait = waits.find(id); wait != waits.end() && wait->second.space != space) {
      ++out.kept;
      continue;
    }
    const auto local = repo::sync_doc(repo, id);
    // Moved meanwhile, here (a local move not on the server yet decides) or
    // by a later list: it stays.
    if (local && local->space_id == space && !pending_moves.contains(id)) {
      // Changes not yet on the server stay, and the document with them:
      // its refused changes are reported rather than dropped. An open
      // page's edits not saved yet are saved first, so they count.
      const bool saved = repo.flush_open_doc(id, std::nullopt).has_value();
      if (!saved || repo::rows::outbox_holds_any(repo, id)) {
        ++out.kept;
        out.log.push_back(fmt::format("document {} is deleted in {} but keeps unsent changes here", id, space));
      } else if (unuploaded.contains(id)) {
        ++out.kept;
        out.log.push_back(fmt::format("document {} is deleted in {} but keeps attachments not uploaded yet", id, space));
      } else {
        PW_TRY(repo.purge_doc(id, false));
        ++out.purged;
      }
    }
    PW_TRY(repo.kv_set(gone_key(id), std::nullopt));
  }
  return out;
}

Result<DocListCounts> apply_doc_list(repo::Repo& repo, KeyCache& keys, const crypto::UserKeys& me,
                                     const store::SpaceSyncRow& space, const proto::DocsResponse& list,
                                     const std::function<void(repo::Repo&)>& also) {
  DocListCounts out;
  ListedDocs held(repo, list);
  LearntKeys learnt;
  // A list that only records documents (a first pull's thousands) is one
  // transaction: a failure leaves its cursor and rows as they were, and the
  // keys it learnt are forgotten with their rows, so that the next list
  // opens and stores them again.
  if (records_only(held, space, list)) {
    auto done = repo::rows::in_savepoint(repo, [&]() -> Result<void> {
      PW_TRY(apply_entries(repo, keys, me, space, list, held, true, learnt, out));
      if (also) also(repo);
      return {};
    });
    if (!done) {
      for (const auto& [doc, kv] : learnt) keys.forget_doc_key(doc, kv);
      return std::unexpected(std::move(done).error());
    }
    return out;
  }
  PW_TRY(apply_entries(repo, keys, me, space, list, held, false, learnt, out));
  if (also) also(repo);
  return out;
}

}  // namespace plumwick::sync
