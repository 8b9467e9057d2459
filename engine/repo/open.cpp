// Opening an account folder, the account's identity, space rows and change
// notices.
#include <chrono>
#include <cstdio>
#include <system_error>

#include "common/clock.h"
#include "crdt/page/editor.h"
#include "engine/repo/repo.h"
#include "engine/store/kv.h"
#include "engine/store/spaces.h"
#include "engine/store/wal_checkpointer.h"
#include "engine/store/workspace_db.h"

namespace plumwick::repo {

namespace fs = std::filesystem;

// Replaces the first "{}" and no other, so a pattern with two places takes two nested calls, the
// inner one filling the first place. A pattern without "{}" comes back unchanged.
std::string fill(std::string_view pattern, std::string_view arg) {
  std::string out(pattern);
  if (auto pos = out.find("{}"); pos != std::string::npos) out.replace(pos, 2, arg);
  return out;
}

namespace {

// The steady clock does not jump when the system time is set. Its starting point is arbitrary, so
// just differences between two readings mean anything.
std::int64_t system_mono_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// An absent name or icon pushes no operation and so leaves the stored value alone. Both go into
// one edit.
void default_write_space_meta(Editor& e, const std::optional<std::string>& name,
                              const std::optional<json::Value>& icon) {
  e.begin_edit([&] {
    if (name) e.push_op(Path{"s", "name"}, json::Value(*name));
    if (icon) e.push_op(Path{"s", "icon"}, *icon);
  });
}

// Stores an identity entry outside any savepoint; a failure is logged and
// the value is used until the application ends.
void store_identity(Repo& repo, std::string_view key, const std::string& value) {
  if (auto stored = store::kv_set(repo.db(), key, value); !stored)
    repo.warn("plumwick_engine::repo", fill(fill("identidad {} no guardada: {}", key), stored.error().message));
}

}  // namespace

void Repo::warn(std::string_view target, std::string_view message) const {
  if (hooks_.log) {
    hooks_.log(target, message);
  } else {
    // A string_view need not end in a zero byte, so the length is passed as the precision.
    std::fprintf(stderr, "WARN %.*s: %.*s\n", static_cast<int>(target.size()), target.data(),
                 static_cast<int>(message.size()), message.data());
  }
}

std::int64_t Repo::now_ms() const { return hooks_.wall_ms ? hooks_.wall_ms() : wall_ms(); }
std::int64_t Repo::mono_ms() const { return hooks_.mono_ms ? hooks_.mono_ms() : system_mono_ms(); }

// Prepares the folder and the database, then leaves building the repository to from_connection,
// which also takes a connection opened elsewhere.
Result<std::unique_ptr<Repo>> Repo::open(const fs::path& folder, std::optional<crypto::Key32> local_key_,
                                         std::optional<std::string> personal_space_name, RepoHooks hooks_) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err(ec.message());
  store::Db db = PW_TRY(store::open_workspace_store(folder / "workspace.db"));
  return from_connection(std::move(db), folder, std::move(local_key_), std::move(personal_space_name),
                         std::move(hooks_));
}

Result<std::unique_ptr<Repo>> Repo::from_connection(store::Db conn_, const fs::path& folder,
                                                    std::optional<crypto::Key32> local_key_,
                                                    std::optional<std::string> personal_space_name,
                                                    RepoHooks hooks_) {
  std::unique_ptr<Repo> repo(new Repo(std::move(conn_)));
  Repo& r = *repo;
  r.checkpointer_ = std::make_shared<store::WalCheckpointer>(r.conn_);
  // Set before the identity is read, because store_identity warns through the log hook.
  r.hooks_ = std::move(hooks_);
  if (!r.hooks_.write_space_meta) r.hooks_.write_space_meta = default_write_space_meta;
  r.root_ = folder;
  r.attachments_dir_ = folder / "attachments";
  r.tmp_dir_ = folder / "tmp";
  std::error_code ec;
  fs::create_directories(r.attachments_dir_, ec);
  fs::create_directories(r.tmp_dir_, ec);

  // A stored actor that does not parse counts as missing: a new one is made and stored over it.
  std::optional<ActorId> actor_;
  if (auto text = r.kv_get("actor")) actor_ = ids::parse_actor(*text);
  if (!actor_) {
    actor_ = ids::new_actor();
    store_identity(r, "actor", actor_->to_string());
  }
  r.actor_ = *actor_;
  // The first opening makes and stores a UUID for the key; later ones read the same value back.
  auto identity = [&](std::string_view key) {
    if (auto v = r.kv_get(key)) return *v;
    std::string made = ids::new_uuid();
    store_identity(r, key, made);
    return made;
  };
  r.user_id_ = identity("user_id");
  r.personal_space_ = identity("personal_space");
  r.local_key_ = std::move(local_key_);

  // Comes last, as writing the space document relies on the hooks and identity set above. Once the
  // space row exists this is skipped, so `personal_space_name` has no effect on later openings.
  if (!store::has_space(r.conn_, r.personal_space_))
    PW_TRY(r.ensure_space(r.personal_space_, "personal", personal_space_name, std::nullopt, "owner"));
  return repo;
}

std::optional<std::string> Repo::kv_get(std::string_view key) { return store::kv_get(conn_, key); }
Result<void> Repo::kv_set(std::string_view key, const std::optional<std::string>& value) {
  return store::kv_set(conn_, key, value);
}

void Repo::long_run_for(std::int64_t span_ms) {
  if (checkpointer_) checkpointer_->long_run_for(std::chrono::milliseconds(span_ms));
}

// Loads the index on first need. The flag is set after a successful load, so a failed one is tried
// again at the next call.
Result<void> Repo::ensure_page_index() {
  if (page_index_loaded_) return {};
  PW_TRY(page_index_.load(conn_));
  page_index_loaded_ = true;
  return {};
}

Result<void> Repo::ensure_space(const std::string& id, const std::string& kind,
                                const std::optional<std::string>& name, const std::optional<json::Value>& icon,
                                const std::string& role) {
  PW_TRY(store::insert_space(conn_, id, kind, role, 0));
  // Without a name and an icon there is nothing to write, and just the space's row is inserted,
  // with no document edit.
  if (!name && !icon) return {};
  return edit(id, EditOptions::creating(CreateDoc{id, "space"}),
                  [&](Editor& e) { hooks_.write_space_meta(e, name, icon); });
}

std::optional<std::string> Repo::space_role(std::string_view space_id) { return store::space_role(conn_, space_id); }

// True when a guest's share of the document is anything but "edit". A document without a share
// entry compares unequal too and gives true; roles other than guest give false without a lookup.
bool Repo::shared_doc_role(std::string_view doc_id, std::string_view role) {
  if (role != "guest") return false;
  const std::optional<std::string> shared = store::shared_doc_role(conn_, doc_id);
  return shared != "edit";
}

// Queues a change once per kind and page id: two equal notices leave one entry in
// `pending_changes_`. The hook is called for both, so it can fire without a new entry.
void Repo::notify_change(RepoChange change) {
  // Whoever empties the queue need not know of the key set. Keys left from before would make the
  // next change of the same kind and page look like a duplicate and drop it.
  if (pending_changes_.empty()) pending_change_keys_.clear();  // emptied by hand
  std::string key(1, static_cast<char>(change.kind));
  key += change.page_id;
  if (pending_change_keys_.insert(std::move(key)).second) pending_changes_.push_back(std::move(change));
  if (change_hook_) change_hook_();
}

}  // namespace plumwick::repo
