// Moving the account onto the server's user id and personal space.
#include <set>
#include <utility>

#include "engine/repo/repo.h"
#include "engine/repo/unsent_rewrite.h"
#include "engine/store/outbox.h"
#include "engine/store/page_rows.h"
#include "engine/store/spaces.h"
#include "engine/store/sync_rows.h"

namespace plumwick::repo {

namespace {

using Values = std::vector<std::pair<Path, json::Value>>;

// What `read` finds in a document: in its open editor, else loaded (and
// put back into the cache); nothing when it cannot be loaded.
template <class F>
auto read_doc(Repo& r, const std::string& id, F read) -> decltype(read(std::declval<const DocState&>())) {
  if (const OpenDoc* open = r.open_doc(id)) return read(open->editor.state);
  auto loaded = r.load_doc(id);
  if (!loaded || !*loaded) return {};
  auto found = read(**loaded);
  r.cache_doc(id, std::move(**loaded));
  return found;
}

// The non-null values of a document.
Values doc_values(Repo& r, const std::string& id) {
  return read_doc(r, id, [](const DocState& s) { return s.values(); });
}

// The value at `path` of a document; none when it has none.
std::optional<json::Value> doc_value(Repo& r, const std::string& id, const Path& path) {
  return read_doc(r, id, [&](const DocState& s) -> std::optional<json::Value> {
    if (const json::Value* v = s.value_at(path)) return *v;
    return std::nullopt;
  });
}

// The page's "created" entry with `to` as its maker where it names `from`.
std::optional<json::Value> renamed_maker(Repo& r, const std::string& id, const std::string& from,
                                         const std::string& to) {
  std::optional<json::Value> created = doc_value(r, id, Path{"m", "created"});
  if (!created) return std::nullopt;
  const json::Value* by = created->find("by");
  if (!by || by->as_string() != from || !created->as_object()) return std::nullopt;
  created->as_object()->set("by", to);
  return created;
}

// The page's new values: written into its queued change where no server
// holds anything of the page yet (a page made before the account), else
// edited in, in their order.
Result<void> rewrite_values(Repo& r, const std::string& id, const std::vector<UnsentValue>& values) {
  const std::vector<bool> done = PW_TRY(rewrite_unsent_values(r, id, values));
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (done[i]) continue;
    const UnsentValue& v = values[i];
    PW_TRY(r.edit(id, {}, [&](Editor& e) { e.begin_edit([&] { e.push_op(v.path, v.value); }); }));
  }
  return {};
}

}  // namespace

Result<void> Repo::rebind_personal_space(const std::string& new_space, const std::string& new_user) {
  PW_TRY(ensure_page_index());

  const std::string old_user = user_id_;
  // Top pages of the old personal space: they name the new one as their
  // parent, once the account's ids are in place.
  std::set<std::string> tops;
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
      for (const auto& [id, row] : page_index_.pages())
        if (row.space_id == new_space && row.parent == store::ParentRef::space(old)) tops.insert(id);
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
  // knows who made them. Each page takes its new values at once, while its
  // state is still in the cache.
  if (old_user != user_id_ || !tops.empty()) {
    std::vector<std::string> pages;
    for (const auto& [id, row] : page_index_.pages())
      if (row.space_id == personal_space_) pages.push_back(id);
    const json::Value parent(json::Object().set("t", "space").set("id", personal_space_));
    for (const std::string& id : pages) {
      std::vector<UnsentValue> values;
      if (tops.contains(id)) values.push_back(UnsentValue{Path{"m", "parent"}, parent});
      if (old_user != user_id_)
        if (std::optional<json::Value> created = renamed_maker(*this, id, old_user, user_id_))
          values.push_back(UnsentValue{Path{"m", "created"}, std::move(*created)});
      PW_TRY(rewrite_values(*this, id, values));
    }
  }

  PW_TRY(store::insert_space(conn_, personal_space_, "personal", "owner", 0));
  const std::string udoc = user_doc_id(user_id_);
  if (!doc_meta(udoc))
    PW_TRY(store::insert_doc(conn_, udoc, personal_space_, "user"));
  notify_change(RepoChange::tree());
  return {};
}

}  // namespace plumwick::repo
