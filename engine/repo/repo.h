// The per-account repository: the one value through which commands, the save
// thread and the sync tasks reach an account's workspace database and its
// documents.
//
// A `Repo` opens the account folder, loads and caches documents, saves each
// document with one outbox row per local change in one savepoint, runs every
// local edit through `edit_doc` (the one place that checks the user's write
// right), keeps open pages in memory and saves their typing in batches, and
// mirrors documents into the relational rows that listings and search read.
//
// The repository takes no locks: its holder keeps it behind one mutex and
// makes one call at a time. Methods are split across files by concern:
// open.cpp (opening, identity, spaces, notices), storage.cpp (load, save,
// cache), edit.cpp (the edit routine), open_pages.cpp (open pages, flushing),
// projection.cpp (relational rows).
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/result_value.h"
#include "crdt/database/database.h"
#include "crdt/doc/change.h"
#include "crdt/page/doc_state.h"
#include "crdt/page/editor.h"
#include "crdt/units/ids.h"
#include "engine/crypto/secret.h"
#include "engine/repo/hooks.h"
#include "engine/repo/live_pages.h"
#include "engine/repo/page_types.h"
#include "engine/repo/user_doc.h"
#include "engine/store/docs.h"
#include "engine/store/page_index.h"
#include "engine/store/sqlite.h"

namespace plumwick::store {
class WalCheckpointer;  // engine/store/wal_checkpointer.h
}  // namespace plumwick::store

namespace plumwick::sticky {
struct StickyNote;  // engine/sticky/notes.h
}  // namespace plumwick::sticky

namespace plumwick::repo {

using store::Bytes;

struct LinkNote;     // engine/repo/link_notes.h
struct PageReadView;  // engine/repo/page_view.h
struct PageExtract;   // engine/repo/page_extract.h
struct PreparedSave;  // engine/repo/prepared_save.h
class PageBuilders;   // engine/repo/page_builders.h
struct DocAdvance;    // engine/repo/syncstore.h
namespace testing {
struct OpenDocAccess;  // engine/repo/tests/open_doc_access.h
}  // namespace testing

// A change notice for the interface's event forwarder. Four kinds concern
// one page: `page` (its stored row was written again), `remote` (changes
// from another device were applied to it while open), `peers` (who is on it
// changed) and `attachments` (one of its attachment files arrived).
struct RepoChange {
  enum class Kind : std::uint8_t { tree, page, outbox, team, remote, peers, attachments };
  Kind kind = Kind::tree;
  std::string page_id;  // for the kinds of one page

  static RepoChange tree() { return {Kind::tree, {}}; }
  static RepoChange page(std::string id) { return {Kind::page, std::move(id)}; }
  static RepoChange outbox() { return {Kind::outbox, {}}; }
  static RepoChange team() { return {Kind::team, {}}; }
  static RepoChange remote(std::string id) { return {Kind::remote, std::move(id)}; }
  static RepoChange peers(std::string id) { return {Kind::peers, std::move(id)}; }
  static RepoChange attachments(std::string id) { return {Kind::attachments, std::move(id)}; }
  bool operator==(const RepoChange&) const = default;
};

using store::DocMeta;

// Creation data for `Repo::edit`: the row made when the document has none.
struct CreateDoc {
  std::string space_id;
  std::string kind;
};

// What `Repo::edit` applies to and how.
struct EditOptions {
  bool page = false;                // a page the index must hold
  std::optional<CreateDoc> create;  // the row made when the document has none
  std::optional<std::int64_t> at;   // the update time (else the newest change's)

  static EditOptions on_page(std::optional<std::int64_t> at = std::nullopt) { return {true, std::nullopt, at}; }
  static EditOptions creating(std::optional<CreateDoc> create, std::optional<std::int64_t> at = std::nullopt) {
    return {false, std::move(create), at};
  }
};

// One page open for editing.
struct OpenDoc {
  OpenDoc(Editor e) : editor(std::move(e)) {}

  Editor editor;
  std::optional<std::int64_t> remote_updated_at;
  std::optional<std::string> remote_updated_by;
  std::optional<Bytes> initial_body;
  std::optional<std::pair<std::int64_t, std::string>> pending_applied_seq;
  std::int64_t opened_at = 0;         // wall clock, ms
  std::int64_t last_edit_at = 0;      // monotonic clock, ms; 0 = none
  std::int64_t first_pending_at = 0;  // monotonic clock, ms; 0 = none
  std::uint32_t open_count = 0;
  bool changed = false;
  bool needs_save = false;
  bool read_only = false;
  // Changes taken out of the editor by a flush whose save failed: they are
  // saved first by the next flush, so no counter is stored without its row.
  std::vector<Change> unsaved;
  // Its first queued change, which each save deflates the state and the
  // snippet against, as the last save found it.
  store::DictionaryCache dictionary;
};

// What one round of `Repo::save_due_pages` left.
struct DueSave {
  std::optional<std::int64_t> next_in;  // ms until the next live page is due
  std::optional<Error> error;           // the first save that failed
};

// One remote change, verified and opened, in the server's order.
struct PulledChange {
  std::optional<std::int64_t> at;  // the server's time, when it sent one
  Change change;
  std::string device;
  std::string user;  // the author: the owner of the signing device
  std::int64_t seq = 0;

  std::int64_t time() const { return at.value_or(change.time); }
};

inline constexpr std::size_t kDocCacheSize = 48;
inline constexpr std::size_t kStateInflateLimit = 268'435'456;

// Texts of the repository's errors.
inline constexpr std::string_view kNoRow = "doc {} sin fila";
inline constexpr std::string_view kNoDoc = "no existe el doc {}";
inline constexpr std::string_view kDeleted = "doc {} borrado";
inline constexpr std::string_view kNoPage = "página {}";

class Repo {
 public:
  // ---- Opening (open.cpp) ----
  static Result<std::unique_ptr<Repo>> open(const std::filesystem::path& folder,
                                            std::optional<crypto::Key32> local_key,
                                            std::optional<std::string> personal_space_name,
                                            RepoHooks hooks = {});
  static Result<std::unique_ptr<Repo>> from_connection(store::Db conn, const std::filesystem::path& folder,
                                                       std::optional<crypto::Key32> local_key,
                                                       std::optional<std::string> personal_space_name,
                                                       RepoHooks hooks = {});

  Result<void> ensure_space(const std::string& id, const std::string& kind, const std::optional<std::string>& name,
                            const std::optional<json::Value>& icon, const std::string& role);
  // The account's role in a space; none when the space has no row or the
  // query fails (callers treat none as no write right).
  std::optional<std::string> space_role(std::string_view space_id);
  // Whether a document is read-only for a member of role `role`.
  bool shared_doc_role(std::string_view doc_id, std::string_view role);
  void notify_change(RepoChange change);
  std::vector<RepoChange> take_changes() {
    pending_change_keys_.clear();
    return std::exchange(pending_changes_, {});
  }
  const std::vector<RepoChange>& pending_changes() const { return pending_changes_; }
  // Called after each new change notice (none: nothing is called).
  void set_change_hook(std::function<void()> hook) { change_hook_ = std::move(hook); }

  // ---- Key-value entries and the page index ----
  std::optional<std::string> kv_get(std::string_view key);
  Result<void> kv_set(std::string_view key, const std::optional<std::string>& value);
  Result<void> ensure_page_index();

  // ---- Document storage (storage.cpp) ----
  std::optional<DocMeta> doc_meta(std::string_view id);
  // None: no row, a deleted row or a failed read. An error: the stored state
  // cannot be read (logged; the blob is left as it is).
  Result<std::optional<DocState>> load_doc(std::string_view id);
  // A stored state; `dictionary` is the change it was deflated against, if any.
  static Result<DocState> decode_snapshot_blob(std::span<const std::uint8_t> bytes,
                                               std::span<const std::uint8_t> dictionary = {});
  // `prepared`: what a new page's first save makes, made already
  // (`prepare_first_save`, with these changes and stamps), whose extract
  // and packed full-text entry the save takes; `fresh`: the header of a
  // document that has no row yet, inserted with its state.
  Result<void> save_doc(const std::string& id, DocState& state, const std::vector<Change>& changes,
                        std::optional<std::int64_t> updated_at, std::optional<std::string> updated_by,
                        PreparedSave* prepared = nullptr, const DocMeta* fresh = nullptr);
  // `evicted`, when given, takes the states the cache lets go, to be
  // freed elsewhere.
  void cache_doc(const std::string& id, DocState state, std::vector<std::optional<DocState>>* evicted = nullptr);
  // The state of a page, for reading (open editor's, cached or loaded).
  const DocState* load_doc_state(const std::string& id);
  // The counters shared by every editor of one document.
  std::shared_ptr<DocCounters> counters_for(const std::string& id);

  // ---- Edit routine and write rights (edit.cpp) ----
  // Runs `step` on an editor over the document and saves the result: through
  // the open editor (then flushed with the pending typing) or a new editor
  // over the stored state (then cached). `step` gives a value, nothing, or a
  // `Result`; a failed step saves nothing. Local edits of a page the user may
  // not write (role, locked page) fail with "página de solo lectura"; with
  // `page` set, "página {}" when the index does not hold the page; without
  // it, a document with no row is made from `create`, else "no existe el doc {}".
  template <class F>
  auto edit(const std::string& doc_id, const EditOptions& options, F&& step);
  // Typing into an open page, under the same write rule as `edit`: `step`
  // runs on the page's open editor, and what it applied is saved with the
  // page's other typing by the save rule (also when `step` stopped part of
  // the way). "página de solo lectura" (code read_only) when the user may
  // not write the page, "página {}" when it is not open; then `step` does
  // not run.
  Result<void> edit_open_page(const std::string& page_id, const std::function<void(Editor&)>& step);
  // Whether the local user may not write this page (locked, or the role of
  // its space gives no write right).
  bool page_read_only(const std::string& doc_id, const std::string& space_id, DocState& state);
  // "página de solo lectura" (code read_only) unless the user may change the
  // page; "página {}" when the index does not hold it.
  Result<void> require_page_write(const std::string& page_id);
  // "espacio de solo lectura" (code read_only) unless the account may write
  // the space's own documents.
  Result<void> require_space_write(const std::string& space_id);

  // ---- Page meta (page_ops.cpp) ----
  Result<void> set_title(const std::string& page_id, std::string_view title);
  // Sets one meta key (none clears it). Keys the page tree and other
  // operations own ("parent", "sort", "template", "sticky_root", "db", and
  // "trashed" unless an integer) are refused.
  Result<void> set_page_meta(const std::string& page_id, const std::string& key, std::optional<json::Value> value);

  // ---- Page creation and order keys (page_create.cpp) ----
  // The creation frame: a new id (or `page_id`, which must be unused), the
  // order key (after `after`, else last), then the document row and `seed`'s
  // first edit committed together.
  Result<std::string> create_page_with(const store::ParentRef& parent, const std::optional<std::string>& page_id,
                                       const std::optional<std::string>& after, const std::optional<store::Icon>& icon,
                                       const std::string& title,
                                       const std::function<Result<void>(Editor&, const NewPageMeta&)>& seed,
                                       std::optional<std::int64_t> at = std::nullopt);
  Result<std::string> create_page_from_link(const store::ParentRef& parent, const std::string& title,
                                            const std::optional<store::Icon>& icon,
                                            const std::optional<std::string>& after,
                                            const std::optional<std::string>& page_id);
  // A page made from a note another suite application handed over
  // (link_notes.cpp): created under `parent` with the note's title, then
  // its blocks, each received file as an attachment with a "file" block,
  // and the meta "origin"; every step is committed by itself. A received
  // file that cannot be opened is left out.
  Result<std::string> create_note_from_link(const LinkNote& note, const store::ParentRef& parent);
  static void write_new_page_meta(Editor& e, const NewPageMeta& meta);
  static void write_sticky_root_meta(Editor& e, const NewPageMeta& meta);
  static void write_sticky_note_meta(Editor& e, const NewPageMeta& meta, const std::string& sticky_id,
                                     const std::string& color);
  // The order key placing a page right after `after` (first without it; last
  // when `after` is not a live child), `leave_out` not counted as a sibling.
  std::string child_sort_key(const store::ParentRef& parent, const std::optional<std::string>& after,
                             const std::optional<std::string>& leave_out);
  // The page's sort key when the index holds a valid one.
  std::optional<std::string> page_sort_key(std::string_view page_id) const;

  // ---- Page records (page_records.cpp) ----
  // The page (and, when asked, its live children at every level) as a
  // record; none when the id names no page document.
  std::optional<PageRecord> page_blocks(const std::string& page_id, bool with_children);
  // A new page (with the record's children below it) under `parent`; the
  // record's attachments are stored again under their ids, its tags found
  // by name (ASCII case ignored) or created.
  Result<std::string> create_page_from_record(const store::ParentRef& parent, const PageRecord& record,
                                              bool is_template);
  // Several pages made from records (each without children) in their
  // order, each under its parent, as `create_page_from_record` makes them;
  // the documents of pages with only known tags are built, their
  // attachments stored, on up to `threads` threads. Stops at the first page
  // that fails:
  // `ids` holds the pages made before it. `batch`, when given, is the
  // savepoint its caller began for these pages alone, none opened since:
  // the pages built ahead are then written straight into it, without a
  // savepoint each; should one of them fail, everything is rolled back to
  // `batch` and the pages are written again, each in a savepoint of its
  // own, so that the pages kept and the error are the same either way.
  struct RecordPlace {
    store::ParentRef parent;
    const PageRecord* record = nullptr;
  };
  struct PagesMade {
    std::vector<std::string> ids;
    std::optional<Error> failed;
    // What the made pages leave behind, freed on a few threads when the
    // last holder lets it go: a caller may let it go off its own way.
    std::shared_ptr<void> leftovers;
  };
  // With `builders` (`page_builders`, kept by the caller from one call to
  // the next), the documents are built on its threads; with `next` as well,
  // once these pages are written, the pages of the caller's next call that
  // `next` gives then (`pages`, whose records `keep` holds) are planned as
  // that call will plan them and left building on those threads while the
  // caller finishes; that call takes each one whose plan it finds the same
  // (parent, place, id, space, tags) and builds the others itself.
  struct NextPages {
    std::span<const RecordPlace> pages;
    std::shared_ptr<const void> keep;
  };
  static std::shared_ptr<PageBuilders> page_builders(unsigned threads);
  PagesMade create_pages_from_records(std::span<const RecordPlace> pages, unsigned threads,
                                      store::Savepoint* batch = nullptr, PageBuilders* builders = nullptr,
                                      const std::function<NextPages()>& next = {});
  // The seed of a page made from a record.
  static Result<void> copy_page_meta(Editor& e, const NewPageMeta& meta, bool is_template, const PageRecord& record,
                                     const std::vector<std::string>& tag_ids,
                                     const std::map<std::string, StoredContent>& stored, std::int64_t now);

  // ---- Moving and duplicating (move.cpp) ----
  // A new parent and place (after `after`; first without it). Into another
  // space (which the user must be able to write) the page's whole subtree
  // and comment threads follow, with "movedfrom:"/"moved:" entries for the
  // sync side; all of it commits together. "ciclo" for a parent inside the
  // page, "no existe {}" for an unknown parent page.
  Result<void> move_page(const std::string& page_id, const store::ParentRef& parent,
                         const std::optional<std::string>& after);
  // The page's subtree and comment threads into the space `target` (which
  // the user must be able to write, as the page), the page's place in the
  // tree unchanged: a page follows its parent's space. Pending-move entries
  // are written as for a move; all of it commits together.
  Result<void> rehome_page(const std::string& page_id, const std::string& target);
  // A copy (with its live subtree when asked) right after the page; gives
  // the copy's id. With `into`, the copy goes last under that parent
  // instead, which must be in a space the user may write ("read_only"
  // otherwise, "not_found" for an unknown parent page): the way to keep the
  // text of a page one may no longer write, unsent edits included.
  Result<std::string> duplicate_page(const std::string& page_id, bool with_children,
                                     const std::optional<store::ParentRef>& into = std::nullopt);
  // The server has moved the document: drops its pending-move entries and
  // pulls it afresh.
  Result<void> mark_moved(const std::string& doc_id);
  // The pending move of the document to `to_space` done (`on_server`: the
  // server has moved it there) or dropped: as mark_moved, unless the page
  // was moved again meanwhile, whose move then stays pending (from
  // `to_space` when the server moved it).
  Result<void> settle_move(const std::string& doc_id, const std::string& to_space, bool on_server);

  // ---- Open pages (open_pages.cpp) ----
  Result<bool> open_page(const std::string& page_id);
  Result<void> close_page(const std::string& page_id);
  // The open page's editor over its stored state again, its unsaved typing
  // and undo history dropped (after a write that was rolled back); nothing
  // when the page is not open. False when the stored state cannot be read:
  // the editor stays as it was.
  bool reload_open_page(const std::string& page_id);
  Result<std::vector<Change>> flush_open_doc(const std::string& doc_id, std::optional<std::int64_t> at);
  // Saves the open pages whose quiet window passed; `saved`, when given,
  // receives the pages whose save stored new changes (outbox rows), also
  // when another page failed.
  Result<void> flush_open_docs_due(std::vector<std::string>* saved = nullptr);
  // Milliseconds from now until the first fast-flush document becomes due
  // (0 when one is due already); none when no fast-flush document waits.
  // The save loop sleeps until then, so that a live page is saved when its
  // quiet window ends rather than at the next tick.
  std::optional<std::int64_t> fast_flush_due_in() const;
  Result<void> flush_all_open_docs();
  void mark_open_doc_edited(const std::string& doc_id);
  // The save rule of open pages, run by the save loop: the pages the live
  // side follows become the fast-flush pages; then, when there are some or
  // `forced` is set, every open page whose quiet window passed is saved, and
  // the live side is told when a live page's save stored changes. Nothing is
  // saved when no page is open. A failed save does not keep the others
  // from being saved; the first error is in the answer.
  DueSave save_due_pages(bool forced);
  // The live side consulted by `save_due_pages` (none: no page is live).
  void set_live_pages(std::shared_ptr<LivePages> live) { live_pages_ = std::move(live); }

  // ---- Pages (pages.cpp) ----
  std::string space_of_parent(const store::ParentRef& parent);
  Result<std::string> create_page(const store::ParentRef& parent, const std::optional<std::string>& title,
                                  const std::optional<std::string>& icon, const std::optional<std::string>& after,
                                  const std::vector<BlockRecord>& blocks);
  // `copy_meta` writes the meta copied from a source page (title, icon,
  // cover, ...) after the parent, order key and creation stamp.
  Result<std::string> create_page_doc(const store::ParentRef& parent, const std::optional<std::string>& page_id,
                                      std::optional<std::int64_t> at, const std::function<void(Editor&)>& copy_meta);
  // Removes everything held for a document, its database values included,
  // in one write; keeps a tombstone row when asked and the server knows the
  // document.
  Result<void> purge_doc(const std::string& id, bool tombstone);

  // ---- Space documents and attachment blobs (spaces_attachments.cpp) ----
  // Sets a space's name and icon (null when none) in its space document.
  Result<void> update_space_doc(const std::string& space_id, const std::string& name,
                                const std::optional<store::Icon>& icon);
  Result<void> ensure_space_doc(const std::string& doc_id, const std::string& space_id,
                                const std::vector<std::pair<Path, json::Value>>& writes);

  // ---- Rebinding (rebind.cpp) ----
  // Moves the account onto a new user id and personal space, keeping its
  // per-user values and the documents of its old personal space.
  Result<void> rebind_personal_space(const std::string& new_space, const std::string& new_user);

  // ---- Database repairs after sync (reproject.cpp) ----
  // Completes twin relations, missing back-links and unique IDs of one
  // database with ordinary edits; returns how many edits it made.
  Result<std::size_t> reproject_database(const std::string& db_id);
  // Runs `reproject_database` for every id taken out of `dirty_dbs`.
  Result<std::size_t> reproject_dirty_databases();
  // The rows of a database: live pages whose parent is the database, none
  // while it or an ancestor is in the trash.
  std::vector<std::string> database_rows(const std::string& db_id);

  // ---- Per-user document (user_doc.cpp) ----
  UserEntries user_doc();

  // ---- Projection (projection.cpp) ----
  // `prepared`, as for `save_doc`; `first_outbox_id`, the outbox row of its
  // first change.
  Result<void> project_doc(const std::string& doc_id, const std::string& kind, const std::string& space_id,
                           DocState& state, std::optional<std::int64_t> updated_at,
                           std::optional<std::string> updated_by, PreparedSave* prepared = nullptr,
                           std::int64_t first_outbox_id = 0);
  // The writing half of a page's projection, from its view and extract
  // (`extract_page_content`, which needs no repository and may run on any
  // thread). `state` is the page's state the view was read from;
  // `rest_against`, the snippet's rest deflated ahead against a change;
  // `rest_alone`, deflated ahead by itself (`store::write_page_row`);
  // `fts_packed`, the full-text entry packed ahead, moved into the held
  // entry. What is kept of `p` is moved out of it, and the rest left there;
  // with `cut_snippet`, a long snippet the page index cuts is moved there:
  // so an extract made on another thread is freed on that one.
  Result<void> project_page(const std::string& doc_id, const PageReadView& view, PageExtract&& p, DocState& state,
                            const store::DeflatedAgainst& rest_against = {},
                            const std::optional<Bytes>* rest_alone = nullptr,
                            std::optional<Bytes>* fts_packed = nullptr, std::string* cut_snippet = nullptr);
  // The commits of the next `span_ms` milliseconds are part of a long run
  // of large ones (an import's batches, each extending it): the write-ahead
  // log is copied into the file less often meanwhile. Nothing of it is
  // stored.
  void long_run_for(std::int64_t span_ms);
  // Many pages written in one transaction: between `hold_search_rows` and
  // `write_held_search_rows` the pages' full-text entries are kept and then
  // written one after another. Each savepoint makes the full-text table
  // write out the terms it holds as a segment of its own, so entries written
  // page by page between the pages' savepoints cost a segment, and its
  // merges, each. The caller writes them before its transaction ends and
  // calls `drop_held_search_rows` when it rolls back; a page whose creation
  // fails takes its entry back.
  void hold_search_rows();
  // With `spent`, the entries written are moved there, for the caller to
  // free away from the writing (their texts were made on other threads).
  struct HeldSearchRow;
  Result<void> write_held_search_rows(std::vector<HeldSearchRow>* spent = nullptr);
  void drop_held_search_rows() { held_search_.reset(); }
  // Many pages written in one transaction that the caller rolls back whole
  // should any of them fail: while a scope made with `on` lives, a save or
  // a projection opens no savepoint of its own, so that each page's
  // full-text entry is written with it and the terms still add up to the
  // segments held entries would make.
  class UnframedWrites {
   public:
    UnframedWrites(Repo& repo, bool on) : repo_(on ? &repo : nullptr) {
      if (repo_) repo_->unframed_ = true;
    }
    ~UnframedWrites() {
      if (repo_) repo_->unframed_ = false;
    }
    UnframedWrites(const UnframedWrites&) = delete;
    UnframedWrites& operator=(const UnframedWrites&) = delete;

   private:
    Repo* repo_;
  };
  // Entries held over several transactions, written together for larger
  // index segments: `carry_held_search_rows` marks the held entries due in
  // the current transaction (so that a crash, or a search in between, still
  // finds them through the marks) and hands them over;
  // `write_carried_search_rows`, in a later transaction, writes those still
  // as they were left (the page's row there, its mark kept, no entry since,
  // the page not open) and drops their marks. The others stay due.
  struct HeldSearchRow {
    std::int64_t docid;
    std::string page_id, text;
    // The text as "pw_pack" stores it, when made ahead.
    bool packed_ahead = false;
    std::optional<store::Bytes> packed;
  };
  Result<std::vector<HeldSearchRow>> carry_held_search_rows();
  Result<void> write_carried_search_rows(std::span<const HeldSearchRow> rows);

  // ---- Identity, folders and state (read by the feature modules) ----
  store::Db& db() { return conn_; }
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& attachments_dir() const { return attachments_dir_; }
  const std::filesystem::path& tmp_dir() const { return tmp_dir_; }
  const ActorId& actor() const { return actor_; }
  const std::string& user_id() const { return user_id_; }
  const std::string& personal_space() const { return personal_space_; }
  const std::optional<crypto::Key32>& local_key() const { return local_key_; }
  void set_local_key(std::optional<crypto::Key32> key) { local_key_ = std::move(key); }
  // The zone (IANA name) of dates without a known zone of their own and of
  // the search's date filters; empty = the machine's zone.
  const std::string& time_zone() const { return time_zone_; }
  void set_time_zone(std::string zone) { time_zone_ = std::move(zone); }
  const RepoHooks& hooks() const { return hooks_; }
  // The page index; loaded by `ensure_page_index`.
  store::RepoIndex& page_index() { return page_index_; }
  // One open page, for reading (its derived page as last refreshed); null
  // when it is not open. Its writes go through `edit_open_page`.
  const OpenDoc* open_doc(const std::string& id) const {
    auto it = open_docs_.find(id);
    return it == open_docs_.end() ? nullptr : &it->second;
  }
  // Reads an open page: `read` gets the page, its derived page brought up to
  // date first, and, when it takes a second argument, the page's cache, whose
  // record of the changes told to the interface a reader may start again
  // (the document itself stays as it is). Gives `read`'s value, none when the
  // page is not open; for a `read` giving nothing, whether the page is open.
  template <class F>
  auto read_open_page(const std::string& page_id, F&& read);
  bool has_open_docs() const { return !open_docs_.empty(); }
  std::vector<std::string> open_doc_ids() const {
    std::vector<std::string> ids;
    ids.reserve(open_docs_.size());
    for (const auto& [id, doc] : open_docs_) ids.push_back(id);
    return ids;
  }
  // Open pages flushed without the typing pause.
  void set_fast_flush_docs(std::unordered_set<std::string> ids) { fast_flush_docs_ = std::move(ids); }
  const std::unordered_set<std::string>& fast_flush_docs() const { return fast_flush_docs_; }
  // The snapshot cache: whether it holds a document, its ids oldest first,
  // and dropping all of it.
  bool cached(const std::string& id) const { return doc_cache_.contains(id); }
  std::size_t cached_count() const { return doc_cache_.size(); }
  const std::deque<std::string>& cache_order() const { return cache_fifo_; }
  void drop_doc_cache() {
    doc_cache_.clear();
    cache_fifo_.clear();
  }
  // Forgets the per-user document's view, which `user_doc` reads again.
  void forget_user_view() { user_view_.reset(); }
  // Databases whose repairs wait for a later sync pass; `mark_db_dirty` adds
  // one, except while the repairs themselves run.
  const std::set<std::string>& dirty_dbs() const { return dirty_dbs_; }
  void mark_db_dirty(const std::string& db_id) {
    if (db_mark_dirty_) dirty_dbs_.insert(db_id);
  }
  std::set<std::string> take_dirty_dbs() { return std::exchange(dirty_dbs_, {}); }
  // Whether the database projection was built (once per open repository).
  bool db_projection_built() const { return db_projection_built_; }
  void mark_db_projection_built() { db_projection_built_ = true; }

  // ---- Internals shared by the repository's files ----
  void warn(std::string_view target, std::string_view message) const;
  std::int64_t now_ms() const;
  std::int64_t mono_ms() const;

 private:
  // The sync store (syncstore.h) applies remote changes to an open page
  // outside the write rule, keeps its applied sequence until it is saved,
  // and takes its snapshot (which fills the sequences' span caches); tests
  // set an open page's state up directly.
  friend Result<void> advance_doc(Repo& repo, const std::string& doc_id, const std::vector<PulledChange>& changes,
                                  std::vector<std::int64_t>* gaps, bool counts_seq);
  friend Result<void> advance_docs(Repo& repo, std::vector<DocAdvance>& docs, unsigned threads);
  friend Result<void> raise_applied_seq(Repo& repo, const std::string& doc_id, std::int64_t seq);
  friend Result<void> raise_applied_seq(Repo& repo, const std::string& doc_id, std::int64_t seq,
                                        const store::DocMeta& meta);
  friend std::optional<Snapshot> snapshot_for_push(Repo& repo, const std::string& doc_id, std::string_view kind);
  friend struct testing::OpenDocAccess;
  // The cached state of a document, taken out of the cache.
  std::optional<DocState> take_cached_doc(const std::string& id);
  // Logs that a stored state does not decode and gives the error for it.
  std::unexpected<Error> unreadable_state(const std::string& id, const Error& why) const;
  OpenDoc* writable_open_doc(const std::string& id) {
    auto it = open_docs_.find(id);
    return it == open_docs_.end() ? nullptr : &it->second;
  }

  explicit Repo(store::Db c) : conn_(std::move(c)) {}
  // A step that fails saves nothing (a closed document's copy is dropped;
  // an open page is not flushed).
  Result<void> edit_core(const std::string& doc_id, const EditOptions& options,
                         const std::function<Result<void>(Editor&)>& step);
  Result<void> flush_each(const std::vector<std::string>& ids, std::vector<std::string>* saved = nullptr);
  // The page alone, without its sub-pages; none when it was read already
  // (a parent loop) or has no readable state.
  std::optional<PageRecord> read_record(const std::string& page_id, std::unordered_set<std::string>& seen);
  // The page alone made from the record, without its children.
  Result<std::string> create_one_page_from_record(const store::ParentRef& parent, const PageRecord& record,
                                                  bool is_template);
  // What `create_pages_from_records` wrote without savepoints of its own,
  // to be taken back from memory once rolled back on disk.
  struct UnframedPages {
    std::vector<std::string> ids;       // written, and the page that failed
    std::vector<std::string> counters;  // the ids whose counters it made
    bool failed = false;                // one of them failed: roll back
  };
  PagesMade write_pages_from_records(std::span<const RecordPlace> pages, unsigned threads,
                                     UnframedPages* unframed, PageBuilders* builders,
                                     const std::function<NextPages()>& next);
  void forget_unframed_pages(const UnframedPages& pages);
  // Every row of the page's subtree and comment threads into `target`, with
  // the index following; `before` receives the index rows as they were. The
  // caller holds a savepoint.
  Result<void> rehome_rows(const std::string& page_id, const std::string& target,
                           std::vector<store::PageRow>& before);

  std::filesystem::path root_;
  std::filesystem::path attachments_dir_;
  std::filesystem::path tmp_dir_;
  store::Db conn_;
  // Destroyed before the connection it checkpoints.
  std::shared_ptr<store::WalCheckpointer> checkpointer_;
  ActorId actor_;
  std::string user_id_;
  std::string personal_space_;
  std::optional<crypto::Key32> local_key_;
  std::string time_zone_;
  store::RepoIndex page_index_;
  bool page_index_loaded_ = false;
  std::unordered_map<std::string, OpenDoc> open_docs_;
  std::unordered_set<std::string> fast_flush_docs_;
  std::shared_ptr<LivePages> live_pages_;
  std::unordered_map<std::string, DocState> doc_cache_;
  std::deque<std::string> cache_fifo_;
  std::optional<UserEntries> user_view_;
  bool db_projection_built_ = false;
  std::set<std::string> dirty_dbs_;
  bool db_mark_dirty_ = true;
  std::vector<RepoChange> pending_changes_;
  // The pending changes again, as kind byte + page id, so a repeated notice costs one look-up.
  std::unordered_set<std::string> pending_change_keys_;
  std::function<void()> change_hook_;
  RepoHooks hooks_;
  std::unordered_map<std::string, std::shared_ptr<DocCounters>> counters_;
  std::optional<std::vector<HeldSearchRow>> held_search_;
  // Set while pages are written straight into a transaction or savepoint
  // of the caller: a save or a projection then opens none of its own.
  bool unframed_ = false;
};

// {} in `pattern` replaced by `arg`.
std::string fill(std::string_view pattern, std::string_view arg);
// {"emoji": text} or {"att": id}.
json::Value icon_json(const store::Icon& icon);
// {"t": kind, "id": id}.
json::Value parent_json(const store::ParentRef& parent);
// The key, or "a0" when none could be made.
std::string key_or_a0(Result<std::string> key);

template <class F>
auto Repo::edit(const std::string& doc_id, const EditOptions& options, F&& step) {
  using R = std::invoke_result_t<F&, Editor&>;
  using T = ResultValueT<R>;
  if constexpr (std::is_void_v<T>) {
    return edit_core(doc_id, options, [&](Editor& e) -> Result<void> {
      if constexpr (std::is_void_v<R>) {
        step(e);
        return {};
      } else {
        return step(e);
      }
    });
  } else {
    std::optional<T> value;
    auto done = edit_core(doc_id, options, [&](Editor& e) -> Result<void> {
      if constexpr (std::is_same_v<R, T>) {
        value.emplace(step(e));
      } else {
        value.emplace(PW_TRY(step(e)));
      }
      return {};
    });
    if (!done) return Result<T>(std::unexpected(std::move(done).error()));
    return Result<T>(std::move(*value));
  }
}

template <class F>
auto Repo::read_open_page(const std::string& page_id, F&& read) {
  constexpr bool with_cache = std::is_invocable_v<F&, const OpenDoc&, PageCache&>;
  auto it = open_docs_.find(page_id);
  OpenDoc* doc = it == open_docs_.end() ? nullptr : &it->second;
  if (doc) doc->editor.state.refresh();
  auto run = [&]() -> decltype(auto) {
    const OpenDoc& view = *doc;
    if constexpr (with_cache) {
      return read(view, doc->editor.state.cache());
    } else {
      return read(view);
    }
  };
  using R = decltype(run());
  if constexpr (std::is_void_v<R>) {
    if (!doc) return false;
    run();
    return true;
  } else {
    static_assert(!std::is_reference_v<R>, "a reader of an open page gives a value");
    if (!doc) return std::optional<R>();
    return std::optional<R>(run());
  }
}

}  // namespace plumwick::repo
