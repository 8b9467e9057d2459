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
#include "crdt/doc_state.h"
#include "crdt/editor.h"
#include "crdt/ids.h"
#include "engine/crypto/secret.h"
#include "engine/repo/hooks.h"
#include "engine/repo/user_doc.h"
#include "engine/store/page_index.h"
#include "engine/store/sqlite.h"

namespace plumwick::repo {

using store::Bytes;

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
  std::vector<RepoChange> take_changes() { return std::exchange(pending_changes, {}); }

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

  // ---- Open pages (open_pages.cpp) ----
  Result<bool> open_page(const std::string& page_id);
  Result<void> close_page(const std::string& page_id);
  Result<std::vector<Change>> flush_open_doc(const std::string& doc_id, std::optional<std::int64_t> at);
  Result<void> flush_open_docs_due();
  Result<void> flush_all_open_docs();
  void mark_open_doc_edited(const std::string& doc_id);

  // ---- Pages (pages.cpp) ----
  std::string space_of_parent(const store::ParentRef& parent);
  // The order key for a page placed directly after the sibling `after`.
  std::string child_sort_key(const store::ParentRef& parent, const std::string& after);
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
  UserView user_doc();

  // ---- Projection (projection.cpp) ----
  Result<void> project_doc(const std::string& doc_id, const std::string& kind, const std::string& space_id,
                           DocState& state, std::optional<std::int64_t> updated_at,
                           std::optional<std::string> updated_by);

  // ---- Members ----
  std::filesystem::path root;
  std::filesystem::path attachments_dir;
  std::filesystem::path tmp_dir;
  store::Db conn;
  ActorId actor;
  std::string user_id;
  std::string personal_space;
  std::optional<crypto::Key32> local_key;
  store::RepoIndex page_index;
  bool page_index_loaded = false;
  std::unordered_map<std::string, OpenDoc> open_docs;
  std::unordered_set<std::string> fast_flush_docs;
  std::unordered_map<std::string, DocState> doc_cache;
  std::deque<std::string> cache_fifo;
  std::optional<UserView> user_view;
  bool db_projection_built = false;
  // Databases whose repairs wait for a later sync pass.
  std::set<std::string> dirty_dbs;
  bool db_mark_dirty = true;
  std::vector<RepoChange> pending_changes;
  std::function<void()> change_hook;
  RepoHooks hooks;

 private:
  explicit Repo(store::Db c) : conn(std::move(c)) {}
  Result<void> edit_core(const std::string& doc_id, const std::optional<CreateDoc>& create,
                         std::optional<std::int64_t> at, const std::function<void(Editor&)>& step);
  Result<void> flush_each(const std::vector<std::string>& ids);
  void warn(std::string_view target, std::string_view message) const;
  std::int64_t now_ms() const;
  std::int64_t mono_ms() const;

  std::unordered_map<std::string, std::shared_ptr<DocCounters>> counters_;
};

// {} in `pattern` replaced by `arg`.
std::string fill(std::string_view pattern, std::string_view arg);

template <class F>
auto Repo::edit_doc(const std::string& doc_id, const std::optional<CreateDoc>& create,
                    std::optional<std::int64_t> at, F&& step) -> Result<std::invoke_result_t<F&, Editor&>> {
  using R = std::invoke_result_t<F&, Editor&>;
  if constexpr (std::is_void_v<R>) {
    return edit_core(doc_id, create, at, [&](Editor& e) { step(e); });
  } else {
    std::optional<R> value;
    PW_TRY(edit_core(doc_id, create, at, [&](Editor& e) { value.emplace(step(e)); }));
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
