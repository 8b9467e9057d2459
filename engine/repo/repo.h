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
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/error.h"
#include "crdt/change.h"
#include "crdt/database.h"
#include "crdt/doc_state.h"
#include "crdt/editor.h"
#include "crdt/ids.h"
#include "engine/crypto/key_store.h"
#include "engine/crypto/secret.h"
#include "engine/repo/hooks.h"
#include "engine/repo/page_types.h"
#include "engine/repo/search.h"
#include "engine/repo/user_doc.h"
#include "engine/store/page_index.h"
#include "engine/store/sqlite.h"
#include "engine/store/sync_rows.h"

namespace plumwick::sticky {
struct StickyNote;  // engine/sticky/notes.h
}  // namespace plumwick::sticky

namespace plumwick::repo {

using store::Bytes;

struct LinkNote;  // engine/repo/link_notes.h

// A change notice for the interface's event forwarder.
struct RepoChange {
  enum class Kind : std::uint8_t { tree, page, outbox, team };
  Kind kind = Kind::tree;
  std::string page_id;  // for `page`

  static RepoChange tree() { return {Kind::tree, {}}; }
  static RepoChange page(std::string id) { return {Kind::page, std::move(id)}; }
  static RepoChange outbox() { return {Kind::outbox, {}}; }
  static RepoChange team() { return {Kind::team, {}}; }
  bool operator==(const RepoChange&) const = default;
};

// The row header of a document.
struct DocMeta {
  std::string space_id;
  std::string kind;
  std::int64_t key_ver = 0;
  std::int64_t deleted = 0;
  std::int64_t applied_seq = 0;
};

// Creation data for `edit_doc`: the row made when the document has none.
struct CreateDoc {
  std::string space_id;
  std::string kind;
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

// A document row as the sync side reads it.
using DocSyncRow = store::SyncDoc;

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
    pending_change_keys.clear();
    return std::exchange(pending_changes, {});
  }

  // ---- Key-value entries and the page index ----
  std::optional<std::string> kv_get(std::string_view key);
  void kv_set(std::string_view key, const std::optional<std::string>& value);
  Result<void> ensure_page_index();

  // ---- Document storage (storage.cpp) ----
  std::optional<DocMeta> doc_meta(std::string_view id);
  // None: no row, a deleted row or a failed read. An error: the stored state
  // cannot be read (logged; the blob is left as it is).
  Result<std::optional<DocState>> load_doc(std::string_view id);
  static Result<DocState> decode_snapshot_blob(std::span<const std::uint8_t> bytes);
  static Bytes encode_state(DocState& state);
  Result<void> save_doc(const std::string& id, DocState& state, const std::vector<Change>& changes,
                        std::optional<std::int64_t> updated_at, std::optional<std::string> updated_by);
  void cache_doc(const std::string& id, DocState state);
  // The state of a page, for reading (open editor's, cached or loaded).
  const DocState* load_doc_state(const std::string& id);
  // The counters shared by every editor of one document.
  std::shared_ptr<DocCounters> counters_for(const std::string& id);

  // ---- Edit routine (edit.cpp) ----
  // Runs `step` on an editor over the document and saves the result. Local
  // edits of a page the user may not write (role, locked page) are refused.
  template <class F>
  auto edit_doc(const std::string& doc_id, const std::optional<CreateDoc>& create, std::optional<std::int64_t> at,
                F&& step) -> Result<std::invoke_result_t<F&, Editor&>>;
  template <class F>
  auto edit_page(const std::string& page_id, std::optional<std::int64_t> at, F&& step)
      -> Result<std::invoke_result_t<F&, Editor&>>;
  // Whether the local user may not write this page (locked, or the role of
  // its space gives no write right).
  bool page_read_only(const std::string& doc_id, const std::string& space_id, DocState& state);

  // ---- The page edit frame and page meta (page_ops.cpp) ----
  // Runs one operation's edit on an existing page and saves it: through the
  // open editor (then flushed with the pending typing) or a new editor over
  // the stored state (then cached). `step` gives a value, nothing, or a
  // `Result`; a failed step saves nothing. Fails with "página {}" when the
  // index does not hold the page, "página de solo lectura" without the write
  // right.
  template <class F>
  auto page_edit(const std::string& page_id, F&& step);
  // The same for a space or per-user document, whose row is made from
  // `create` when missing.
  template <class F>
  auto doc_edit(const std::string& doc_id, const std::optional<CreateDoc>& create, F&& step);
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

  // ---- Tags (tags.cpp) ----
  // Rows of the tag table in table order; unreadable rows are skipped.
  std::vector<TagRow> list_tags();
  // Names from the top tag down joined with "/" (at most 50); empty for an
  // unknown id.
  std::string tag_path(std::string_view tag_id);
  static std::string tag_path_in(const std::vector<TagRow>& rows, std::string_view tag_id);
  // A new tag in the space of its parent tag, else the personal space.
  Result<std::string> create_tag(const std::string& name, const std::optional<std::string>& parent);
  // Renaming or deleting an unknown id changes nothing. Deleting moves the
  // tag's children in its space up one level, then takes the tag off every
  // page that carries it (a page that cannot be edited keeps it).
  Result<void> rename_tag(const std::string& tag_id, const std::string& name);
  Result<void> delete_tag(const std::string& tag_id);
  Result<void> set_page_tags(const std::string& page_id, const std::vector<std::string>& tag_ids);
  // Every tag with its path, colour and count of live pages, by path in
  // lower case.
  std::vector<TagInfo> tags();
  // Live pages carrying the tag, newest update first.
  std::vector<store::PageSummary> pages_with_tag(const std::string& tag_id);
  // "espacio de solo lectura" (code read_only) unless the account may write
  // the space's own documents.
  Result<void> require_space_write(const std::string& space_id);

  // ---- Trash (trash.cpp) ----
  // "página de solo lectura" (code read_only) unless the user may change the
  // page; "página {}" when the index does not hold it.
  Result<void> require_page_write(const std::string& page_id);
  // Pages trashed themselves and not shown through a trashed ancestor,
  // newest first.
  std::vector<store::PageSummary> trash();
  // Clears the trash time; a page whose parent is gone or in the trash goes
  // last at the top of its space.
  Result<void> restore_page(const std::string& page_id);
  // Purges the page, its whole subtree and their comment threads; nothing
  // when the index does not hold the page, nothing at all when any page of
  // the subtree is not the user's to change.
  Result<void> delete_page_forever(const std::string& page_id);
  // Deletes every page trashed itself (except those the user may only read)
  // and gives their number.
  Result<std::size_t> empty_trash();

  // ---- Attachment store (attachments_store.cpp) ----
  // Streams the content into the store (64 KiB reads, hashed as written);
  // content already stored is not written twice.
  Result<StoredContent> store_attachment_content(std::istream& source);
  // Moves a staged file into the store under its digest (copying when the
  // rename fails); only a 64-digit lower-case hex digest names a file.
  Result<std::filesystem::path> write_attachment_file(const std::filesystem::path& staged,
                                                      std::string_view digest);
  // The content file of a digest when it is present.
  std::optional<std::filesystem::path> attachment_path(std::string_view digest) const;
  // Stores the content and records it on the page under a new id.
  Result<std::pair<std::string, AttachmentMeta>> add_attachment(const std::string& page_id, const std::string& name,
                                                                const std::string& mime, std::istream& source,
                                                                std::optional<std::int64_t> w,
                                                                std::optional<std::int64_t> h);
  std::vector<AttachmentSummary> attachment_summaries(const std::string& page_id,
                                                      const std::map<std::string, AttachmentMeta>& atts) const;
  // The attachments of the page's current document, by id.
  std::vector<AttachmentSummary> page_attachments(const std::string& page_id);

  // ---- Favourites, preferences, visits, reminders, backlinks, spaces (user_ops.cpp) ----
  // An edit of the per-user document, whose row is made when missing.
  Result<void> user_doc_edit(const std::function<void(Editor&)>& step);
  // The order key of a favourite, when it has one.
  std::optional<std::string> favorite_key(const std::string& page_id);
  // On: last among the favourites (nothing when it is one already); off:
  // cleared.
  Result<void> set_favorite(const std::string& page_id, bool on);
  // Right after the favourite `after`; first without it or when it is none.
  Result<void> move_favorite(const std::string& page_id, const std::optional<std::string>& after);
  // None unsets; a value equal to the stored one writes nothing.
  Result<void> set_user_pref(const std::string& name, const std::optional<json::Value>& value);
  std::vector<store::PageSummary> favorites();
  // Records that the page was opened now; never fails.
  void mark_visited(const std::string& page_id);
  // Live pages by their last opening, newest first, at most `limit`.
  std::vector<store::PageSummary> recents(std::size_t limit);
  // {"at", "done": false}; none clears.
  Result<void> set_reminder(const std::string& page_id, std::optional<std::int64_t> at);
  // Rewrites the page's reminder with "done" true, or without "done";
  // nothing for a page without a reminder.
  Result<void> set_reminder_done(const std::string& page_id, bool done);
  // Open reminders of live pages, earliest first.
  std::vector<store::PageSummary> reminders();
  // Links into the page from other live pages (not web links), by title in
  // lower case, then id.
  std::vector<Backlink> backlinks(const std::string& page_id);
  // The spaces the account is not a guest of, the personal one first.
  std::vector<SpaceRow> list_spaces();

  // ---- Page records (page_records.cpp) ----
  // The page (and, when asked, its live children at every level) as a
  // record; none when the id names no page document.
  std::optional<PageRecord> page_blocks(const std::string& page_id, bool with_children);
  // A new page (with the record's children below it) under `parent`; the
  // record's attachments are stored again under their ids, its tags found
  // by name (ASCII case ignored) or created.
  Result<std::string> create_page_from_record(const store::ParentRef& parent, const PageRecord& record,
                                              bool is_template);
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
  // A copy (with its live subtree when asked) right after the page; gives
  // the copy's id.
  Result<std::string> duplicate_page(const std::string& page_id, bool with_children);
  // The server has moved the document: drops its pending-move entries and
  // pulls it afresh.
  Result<void> mark_moved(const std::string& doc_id);

  // ---- Templates (templates.cpp) ----
  // The templates of every listed space whose page the index holds, by name
  // in lower case.
  std::vector<TemplateEntry> templates();
  // A template page (a copy without children, reminder or trash time) at the
  // top of the page's space, and its entry; gives the template id.
  Result<std::string> save_as_template(const std::string& page_id, const std::string& name);
  // A page copied from the template, last under `parent` or after `after`.
  Result<std::string> create_from_template(const std::string& template_id, const store::ParentRef& parent,
                                           const std::optional<std::string>& after);
  // Clears the entry and deletes its page for good, when that page is a
  // template of the entry's space.
  Result<void> delete_template(const std::string& template_id);
  static void write_template_meta(Editor& e, const NewPageMeta& meta);

  // ---- Sticky notes (engine/sticky/repo_notes.cpp) ----
  // The first live top-level page of the personal space marked as the
  // sticky-note root.
  std::optional<std::string> sticky_root();
  // The root, or a new one titled `title` last among the personal space's
  // top-level pages.
  Result<std::string> ensure_sticky_root(const std::string& title);
  // The note listed under the root with this sticky id.
  std::optional<sticky::StickyNote> find_sticky_note(const std::string& root_id, const std::string& note_id);
  // Another application's write of a note: with `base_rev` equal to the
  // note's rev its text (and colour, when given and different) is written;
  // without a note and without `base_rev` a note is made (the root too, when
  // there is none, titled `root_title`); anything else writes nothing and
  // answers the conflict. A colour outside the six counts as none. "id no
  // válido" for an id that is not 8 to 64 ASCII letters, digits or "-".
  Result<StickyWriteResult> sticky_put_from_link(const std::string& root_title, const std::string& sticky_id,
                                                 std::string_view text, const std::optional<std::string>& color,
                                                 std::optional<std::uint64_t> base_rev);
  // Another application's deletion of a note: trashed when `base_rev` is its
  // rev (through the meta edit, so the user's write right is checked);
  // otherwise nothing is written and the note's text and rev come back as a
  // conflict. No root or no such note: the empty answer.
  Result<StickyWriteResult> sticky_delete(const std::string& note_id, std::uint64_t base_rev);

  // ---- Open pages (open_pages.cpp) ----
  Result<bool> open_page(const std::string& page_id);
  Result<void> close_page(const std::string& page_id);
  Result<std::vector<Change>> flush_open_doc(const std::string& doc_id, std::optional<std::int64_t> at);
  Result<void> flush_open_docs_due();
  Result<void> flush_all_open_docs();
  void mark_open_doc_edited(const std::string& doc_id);

  // ---- Pages (pages.cpp) ----
  std::string space_of_parent(const store::ParentRef& parent);
  Result<std::string> create_page(const store::ParentRef& parent, const std::optional<std::string>& title,
                                  const std::optional<std::string>& icon, const std::optional<std::string>& after,
                                  const std::vector<BlockRecord>& blocks);
  // `copy_meta` writes the meta copied from a source page (title, icon,
  // cover, ...) after the parent, order key and creation stamp.
  Result<std::string> create_page_doc(const store::ParentRef& parent, const std::optional<std::string>& page_id,
                                      std::optional<std::int64_t> at, const std::function<void(Editor&)>& copy_meta);
  // Removes everything held for a document; keeps a tombstone row when asked
  // and the server knows the document.
  Result<void> purge_doc(const std::string& id, bool tombstone);

  // ---- Space documents and attachment blobs (spaces_attachments.cpp) ----
  // Records where an uploaded attachment's blob is; a missing page or
  // attachment is left alone.
  Result<void> update_attachment_props(const std::string& page_id, const std::string& att_id,
                                       const std::string& blob_id, const std::string& blob_key, std::int64_t chunks);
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
  Result<void> project_doc(const std::string& doc_id, const std::string& kind, const std::string& space_id,
                           DocState& state, std::optional<std::int64_t> updated_at,
                           std::optional<std::string> updated_by);

  // ---- Search (search.cpp) ----
  // Pages matching the search text, best first, at most `limit`. Fails only
  // when the tag, attachment or link rows cannot be read.
  Result<std::vector<PageHit>> search(std::string_view text, std::size_t limit);
  // Pages whose full-text row matches one folded word; none when the word
  // has no letter or digit or the statement fails.
  std::optional<std::unordered_set<std::string>> fts_match(std::string_view word);
  Result<std::unordered_set<std::string>> pages_with_attachments(AttachmentKind kind);
  // None when the page has left the index.
  std::optional<PageHit> page_snippet(const RankedHit& hit, std::string_view first_word);

  // ---- Sync side (syncstore.cpp) ----
  // Each statement commits on its own.
  Result<void> upsert_space(const store::SpaceSyncRow& row);
  // Never lowers the stored version.
  Result<void> set_doc_key_ver(std::int64_t key_ver, const std::string& doc_id);
  // Kept on the open document while it holds unsaved remote changes.
  Result<void> raise_applied_seq(const std::string& doc_id, std::int64_t seq);
  DocSyncRow merge_pending_seq(DocSyncRow row) const;
  std::vector<DocSyncRow> sync_docs(const std::string& space_id);
  std::optional<DocSyncRow> sync_doc(const std::string& doc_id);
  // Applies pulled changes: into the open editor (saved with it), or loaded,
  // applied, saved and the applied sequence raised. "doc {} desconocido"
  // without a row; a stored state that does not decode is an error.
  Result<void> advance_doc(const std::string& doc_id, const std::vector<PulledChange>& changes);
  // Every stored space and document key, opened; rows that do not open are
  // logged and left out. "sin llave local" without a local key.
  Result<std::vector<crypto::OpenedKeyRow>> load_local_keys();

  // ---- Members ----
  std::filesystem::path root;
  std::filesystem::path attachments_dir;
  std::filesystem::path tmp_dir;
  store::Db conn;
  ActorId actor;
  std::string user_id;
  std::string personal_space;
  std::optional<crypto::Key32> local_key;
  // The zone (IANA name) of dates without a known zone of their own and of
  // the search's date filters; empty = the machine's zone.
  std::string time_zone;
  store::RepoIndex page_index;
  bool page_index_loaded = false;
  std::unordered_map<std::string, OpenDoc> open_docs;
  std::unordered_set<std::string> fast_flush_docs;
  std::unordered_map<std::string, DocState> doc_cache;
  std::deque<std::string> cache_fifo;
  std::optional<UserEntries> user_view;
  bool db_projection_built = false;
  // Databases whose repairs wait for a later sync pass.
  std::set<std::string> dirty_dbs;
  bool db_mark_dirty = true;
  std::vector<RepoChange> pending_changes;
  // The pending changes again, as kind byte + page id, so a repeated notice costs one look-up.
  std::unordered_set<std::string> pending_change_keys;
  std::function<void()> change_hook;
  RepoHooks hooks;

 private:
  explicit Repo(store::Db c) : conn(std::move(c)) {}
  // A step that fails saves nothing (a closed document's copy is dropped;
  // an open page is not flushed).
  Result<void> edit_core(const std::string& doc_id, const std::optional<CreateDoc>& create,
                         std::optional<std::int64_t> at, const std::function<Result<void>(Editor&)>& step);
  Result<void> flush_each(const std::vector<std::string>& ids);
  std::optional<PageRecord> read_record(const std::string& page_id, bool with_children,
                                        std::unordered_set<std::string>& seen);
  std::vector<PageRecord> child_page_records(const std::vector<std::string>& ids,
                                             std::unordered_set<std::string>& seen);
  void warn(std::string_view target, std::string_view message) const;
  std::int64_t now_ms() const;
  std::int64_t mono_ms() const;

  std::unordered_map<std::string, std::shared_ptr<DocCounters>> counters_;
};

namespace kv {
// "sync2." + name set to the value, or deleted without one. Failures are
// dropped, except for roster pins and trusted keys ("rosterpin.", "tofu…").
Result<void> put(Repo& repo, std::string_view name, const std::optional<std::string>& value);
}  // namespace kv

// {} in `pattern` replaced by `arg`.
std::string fill(std::string_view pattern, std::string_view arg);
// {"emoji": text} or {"att": id}.
json::Value icon_json(const store::Icon& icon);
// {"t": kind, "id": id}.
json::Value parent_json(const store::ParentRef& parent);
// The key, or "a0" when none could be made.
std::string key_or_a0(Result<std::string> key);

namespace detail {
template <class R>
struct FrameValue {
  using type = R;
};
template <class T>
struct FrameValue<Result<T>> {
  using type = T;
};
}  // namespace detail

template <class F>
auto Repo::doc_edit(const std::string& doc_id, const std::optional<CreateDoc>& create, F&& step) {
  using R = std::invoke_result_t<F&, Editor&>;
  using T = typename detail::FrameValue<R>::type;
  if constexpr (std::is_void_v<T>) {
    return edit_core(doc_id, create, std::nullopt, [&](Editor& e) -> Result<void> {
      if constexpr (std::is_void_v<R>) {
        step(e);
        return {};
      } else {
        return step(e);
      }
    });
  } else {
    std::optional<T> value;
    auto done = edit_core(doc_id, create, std::nullopt, [&](Editor& e) -> Result<void> {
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
auto Repo::page_edit(const std::string& page_id, F&& step) {
  using T = typename detail::FrameValue<std::invoke_result_t<F&, Editor&>>::type;
  if (auto loaded = ensure_page_index(); !loaded) return Result<T>(std::unexpected(std::move(loaded).error()));
  if (!page_index.row(page_id)) return Result<T>(err_code("not_found", fill(kNoPage, page_id)));
  return doc_edit(page_id, std::nullopt, std::forward<F>(step));
}

template <class F>
auto Repo::edit_doc(const std::string& doc_id, const std::optional<CreateDoc>& create,
                    std::optional<std::int64_t> at, F&& step) -> Result<std::invoke_result_t<F&, Editor&>> {
  using R = std::invoke_result_t<F&, Editor&>;
  if constexpr (std::is_void_v<R>) {
    return edit_core(doc_id, create, at, [&](Editor& e) -> Result<void> {
      step(e);
      return {};
    });
  } else {
    std::optional<R> value;
    PW_TRY(edit_core(doc_id, create, at, [&](Editor& e) -> Result<void> {
      value.emplace(step(e));
      return {};
    }));
    if (!value) return err("la edición no se ejecutó");
    return std::move(*value);
  }
}

template <class F>
auto Repo::edit_page(const std::string& page_id, std::optional<std::int64_t> at, F&& step)
    -> Result<std::invoke_result_t<F&, Editor&>> {
  PW_TRY(ensure_page_index());
  if (!page_index.row(page_id)) return err_code("not_found", fill(kNoPage, page_id));
  return edit_doc(page_id, std::nullopt, at, std::forward<F>(step));
}

}  // namespace plumwick::repo
