// Moving the account onto the server's user id and personal space.
#include "engine/repo/repo.h"

namespace plumwick::repo {

namespace {

using Values = std::vector<std::pair<Path, json::Value>>;

}  // namespace

// The non-null values of a document: from its open editor, else loaded (and
// put back into the cache); none when it cannot be loaded.
static Values doc_values(Repo& r, const std::string& id) {
  if (auto it = r.open_docs().find(id); it != r.open_docs().end()) return it->second.editor.state.values();
  auto loaded = r.load_doc(id);
  if (!loaded || !*loaded) return {};
  Values v = (*loaded)->values();
  r.cache_doc(id, std::move(**loaded));
  return v;
}

Result<void> Repo::rebind_personal_space(const std::string& new_space, const std::string& new_user) {
  PW_TRY(ensure_page_index());

  if (new_user != user_id_) {
    const std::string old_doc = user_doc_id(user_id_);
    const Values values = doc_values(*this, old_doc);
    user_id_ = new_user;
    (void)conn_.run("INSERT OR REPLACE INTO kv(key, value) VALUES (?1, ?2)", "user_id", user_id_);
    user_view_.reset();
    if (!values.empty()) {
      PW_TRY(edit(user_doc_id(user_id_), EditOptions::creating(CreateDoc{personal_space_, "user"}), [&](Editor& e) {
        e.begin_edit([&] {
          for (const auto& [path, value] : values)
            if (!e.state.value_at(path)) e.push_op(path, value);
        });
      }));
    }
    if (doc_meta(old_doc)) PW_TRY(purge_doc(old_doc, false));
  }

  if (new_space != personal_space_) {
    const std::string old = personal_space_;
    bool has_pages = false;
    for (const auto& [id, row] : page_index_.pages())
      if (row.space_id == old) has_pages = true;
    std::vector<std::pair<std::string, std::string>> docs;  // (id, kind)
    {
      auto q = PW_TRY(conn_.prepare("SELECT id, kind FROM doc WHERE space_id = ?1"));
      PW_TRY(q.bind(1, old));
      while (PW_TRY(q.step())) {
        store::Row row = q.row();
        std::string id = row.text(0), kind = row.text(1);
        if (row.ok()) docs.emplace_back(std::move(id), std::move(kind));
      }
    }
    const Values space_values = doc_values(*this, old);
    // The new space's row comes first: the re-parenting edits below check the
    // write right, which a space without a row does not give.
    PW_TRY(conn_.run("INSERT OR IGNORE INTO space(id, kind, role, epoch) VALUES (?1, 'personal', 'owner', 0)",
                    new_space));
    if (has_pages) {
      for (const auto& [id, kind] : docs) {
        if (id == old) continue;
        // A document and its queued changes move together, so no change is
        // ever pushed under the wrong space.
        PW_TRY(store::in_savepoint(conn_, [&, &id = id, &kind = kind]() -> Result<void> {
          PW_TRY(conn_.run("UPDATE doc SET space_id = ?1, key_ver = 0 WHERE id = ?2", new_space, id));
          PW_TRY(conn_.run("UPDATE outbox SET space_id = ?1 WHERE doc_id = ?2", new_space, id));
          if (kind == "page") PW_TRY(conn_.run("UPDATE page SET space_id = ?1 WHERE id = ?2", new_space, id));
          return {};
        }));
        if (const store::PageRow* row = page_index_.row(id)) {
          store::PageRow moved = *row;
          moved.space_id = new_space;
          page_index_.put_page(std::move(moved));
        }
      }
      std::vector<std::string> tops;
      for (const auto& [id, row] : page_index_.pages())
        if (row.space_id == new_space && row.parent == store::ParentRef::space(old)) tops.push_back(id);
      const json::Value parent(json::Object().set("t", "space").set("id", new_space));
      for (const std::string& id : tops)
        PW_TRY(edit(id, {},
                        [&](Editor& e) { e.begin_edit([&] { e.push_op(Path{"m", "parent"}, parent); }); }));
      if (!space_values.empty()) PW_TRY(ensure_space_doc(new_space, new_space, space_values));
    } else {
      for (const auto& [id, kind] : docs) {
        if (kind == "page") {
          PW_TRY(purge_doc(id, false));
        } else if (id != old) {
          // Other documents of the old space (the per-user document among
          // them) follow the account into its new space.
          PW_TRY(store::in_savepoint(conn_, [&, &id = id]() -> Result<void> {
            PW_TRY(conn_.run("UPDATE doc SET space_id = ?1, key_ver = 0 WHERE id = ?2", new_space, id));
            return conn_.run("UPDATE outbox SET space_id = ?1 WHERE doc_id = ?2", new_space, id);
          }));
        }
      }
    }
    if (doc_meta(old)) PW_TRY(purge_doc(old, false));
    PW_TRY(conn_.run("DELETE FROM space WHERE id = ?1", old));
    personal_space_ = new_space;
    kv_set("personal_space", personal_space_);
  }

  PW_TRY(conn_.run("INSERT OR IGNORE INTO space(id, kind, role, epoch) VALUES (?1, ?2, ?3, 0)", personal_space_,
                  "personal", "owner"));
  const std::string udoc = user_doc_id(user_id_);
  if (!doc_meta(udoc))
    PW_TRY(conn_.run("INSERT INTO doc(id, space_id, kind, key_ver) VALUES (?1, ?2, ?3, 0)", udoc, personal_space_,
                    "user"));
  notify_change(RepoChange::tree());
  return {};
}

}  // namespace plumwick::repo
