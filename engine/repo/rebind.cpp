// Moving the account onto the server's user id and personal space.
#include "engine/repo/repo.h"
#include "engine/store/outbox.h"
#include "engine/store/page_rows.h"
#include "engine/store/spaces.h"
#include "engine/store/sync_rows.h"

namespace plumwick::repo {

namespace {

using Values = std::vector<std::pair<Path, json::Value>>;

// The non-null values of a document: from its open editor, else loaded (and
// put back into the cache); none when it cannot be loaded.
Values doc_values(Repo& r, const std::string& id) {
  if (const OpenDoc* open = r.open_doc(id)) return open->editor.state.values();
  auto loaded = r.load_doc(id);
  if (!loaded || !*loaded) return {};
  Values v = (*loaded)->values();
  r.cache_doc(id, std::move(**loaded));
  return v;
}

// The page's "created" entry with `to` as its maker where it names `from`.
Result<void> rename_maker(Repo& r, const std::string& id, const std::string& from, const std::string& to) {
  const Values values = doc_values(r, id);
  const Path created{"m", "created"};
  for (const auto& [path, value] : values) {
    if (path != created) continue;
    const json::Value* by = value.find("by");
    if (!by || by->as_string() != from) return {};
    json::Value renamed = value;
    renamed.as_object()->set("by", to);
    return r.edit(id, {}, [&](Editor& e) { e.begin_edit([&] { e.push_op(created, renamed); }); });
  }
  return {};
}

}  // namespace

Result<void> Repo::rebind_personal_space(const std::string& new_space, const std::string& new_user) {
  PW_TRY(ensure_page_index());

  const std::string old_user = user_id_;
  if (new_user != user_id_) {
    const std::string old_doc = user_doc_id(user_id_);
    const Values values = doc_values(*this, old_doc);
    user_id_ = new_user;
    PW_TRY(kv_set("user_id", user_id_));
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
    const std::vector<std::pair<std::string, std::string>> docs =  // (id, kind)
        PW_TRY(store::doc_kinds_of_space(conn_, old));
    const Values space_values = doc_values(*this, old);
    // The new space's row comes first: the re-parenting edits below check the
    // write right, which a space without a row does not give.
    PW_TRY(store::insert_space(conn_, new_space, "personal", "owner", 0));
    if (has_pages) {
      for (const auto& [id, kind] : docs) {
        if (id == old) continue;
        // A document and its queued changes move together, so no change is
        // ever pushed under the wrong space.
        PW_TRY(store::in_savepoint(conn_, [&, &id = id, &kind = kind]() -> Result<void> {
          PW_TRY(store::set_doc_space(conn_, id, new_space, store::KeyVersion::reset));
          PW_TRY(store::move_outbox(conn_, id, new_space));
          if (kind == "page") PW_TRY(store::set_page_space(conn_, id, new_space));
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
            PW_TRY(store::set_doc_space(conn_, id, new_space, store::KeyVersion::reset));
            return store::move_outbox(conn_, id, new_space);
          }));
        }
      }
    }
    if (doc_meta(old)) PW_TRY(purge_doc(old, false));
    PW_TRY(store::delete_space(conn_, old));
    personal_space_ = new_space;
    PW_TRY(kv_set("personal_space", personal_space_));
  }

  // Pages made under the old user id name the account's user as their maker,
  // so that every device of the account (and every member it shares with)
  // knows who made them.
  if (old_user != user_id_) {
    std::vector<std::string> pages;
    for (const auto& [id, row] : page_index_.pages())
      if (row.space_id == personal_space_) pages.push_back(id);
    for (const std::string& id : pages) PW_TRY(rename_maker(*this, id, old_user, user_id_));
  }

  PW_TRY(store::insert_space(conn_, personal_space_, "personal", "owner", 0));
  const std::string udoc = user_doc_id(user_id_);
  if (!doc_meta(udoc))
    PW_TRY(store::insert_doc(conn_, udoc, personal_space_, "user"));
  notify_change(RepoChange::tree());
  return {};
}

}  // namespace plumwick::repo
