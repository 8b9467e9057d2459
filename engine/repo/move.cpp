// Moving pages (re-homing the subtree and its comment threads when the new
// parent lies in another space) and duplicating them.
#include "engine/repo/reidentify.h"
#include "engine/repo/repo.h"
#include "engine/store/kv.h"
#include "engine/store/outbox.h"
#include "engine/store/page_rows.h"

namespace plumwick::repo {

namespace {

void put_kv(Repo& repo, const std::string& key, const std::string& value) {
  // A lost pending-move entry only delays the server-side move; it does not
  // stop the local one, so it is logged.
  if (auto put = store::kv_set(repo.db(), key, value); !put)
    repo.warn("plumwick_engine::repo", fill(fill("marca {} no guardada: {}", key), put.error().message));
}

// A copy is a new page: no id, not in the trash, attachments of its own.
void prepare_copy(PageRecord& r) {
  // Walks the record with a stack of its own instead of recursion, so deep nesting costs no call
  // depth. The pointers stay valid because no `children` vector changes size during the walk.
  std::vector<PageRecord*> stack{&r};
  while (!stack.empty()) {
    PageRecord* p = stack.back();
    stack.pop_back();
    p->id.reset();
    p->trashed.reset();
    for (PageRecord& c : p->children) stack.push_back(&c);
  }
  reidentify_attachments(r);
}

}  // namespace

// Places the page under `parent`, behind the sibling `after`. All checks come before the first
// write. The savepoint takes back the database rows on failure, but not the page index and the
// document cache, which live in memory and are put right by hand.
Result<void> Repo::move_page(const std::string& page_id, const store::ParentRef& parent,
                             const std::optional<std::string>& after) {
  PW_TRY(ensure_page_index());
  const store::PageRow* found = page_index_.row(page_id);
  if (!found) return err_code("not_found", fill(kNoPage, page_id));
  // Copied, because rehome_rows replaces index entries and the old row is needed again if the move
  // fails.
  const store::PageRow old = *found;
  std::string target;
  if (parent.kind == store::ParentRef::Kind::space) {
    target = parent.id;
  } else {
    const store::PageRow* p = page_index_.row(parent.id);
    if (!p) return err_code("not_found", fill("no existe {}", parent.id));
    // With A holding B, moving A under B would make a ring that no longer hangs from any space.
    if (page_index_.is_within(parent.id, page_id)) return err_code("cycle", "ciclo");
    target = p->space_id;
  }
  PW_TRY(require_page_write(page_id));
  const bool rehome = target != old.space_id;
  // A move inside one space needs write access to the page; crossing into another needs it for the
  // target space as well.
  if (rehome) PW_TRY(require_space_write(target));
  const std::string sort = child_sort_key(parent, after, page_id);
  const json::Value parent_value = parent_json(parent);

  // The subtree's rows, index entries and the page's new place commit
  // together: a failure leaves no half-moved subtree.
  std::vector<store::PageRow> before;
  auto moved = store::in_savepoint(conn_, [&]() -> Result<void> {
    if (rehome) PW_TRY(rehome_rows(page_id, target, before));
    return edit(page_id, EditOptions::on_page(), [&](Editor& e) {
      e.push_op(Path{"m", "parent"}, parent_value);
      e.push_op(Path{"m", "sort"}, json::Value(sort));
    });
  });
  // `before` holds the rows replaced so far, and `old` covers a move within one space, where
  // `before` is empty. The cached document goes too, as the failed edit may have changed it; its
  // id leaves the eviction queue with it so that both stay in step.
  if (!moved) {
    for (store::PageRow& row : before) page_index_.put_page(std::move(row));
    page_index_.put_page(old);
    doc_cache_.erase(page_id);
    std::erase(cache_fifo_, page_id);
    return std::unexpected(std::move(moved).error());
  }
  if (rehome) notify_change(RepoChange::team());
  return {};
}

// Changes the space of a subtree but not the page's parent or sort key. With no document edit
// involved, a failure needs just the index rows put back. A page already in the target space
// returns at once, without a permission check or a notice.
Result<void> Repo::rehome_page(const std::string& page_id, const std::string& target) {
  PW_TRY(ensure_page_index());
  const store::PageRow* found = page_index_.row(page_id);
  if (!found) return err_code("not_found", fill(kNoPage, page_id));
  if (found->space_id == target) return {};
  PW_TRY(require_page_write(page_id));
  PW_TRY(require_space_write(target));
  std::vector<store::PageRow> before;
  auto moved = store::in_savepoint(conn_, [&]() -> Result<void> { return rehome_rows(page_id, target, before); });
  if (!moved) {
    for (store::PageRow& row : before) page_index_.put_page(std::move(row));
    return std::unexpected(std::move(moved).error());
  }
  notify_change(RepoChange::tree());
  notify_change(RepoChange::team());
  return {};
}

// Must run inside the caller's savepoint: it makes several writes per page and can stop between
// them. `before` grows as the index entries are replaced, so the caller can undo exactly the part
// that ran.
Result<void> Repo::rehome_rows(const std::string& page_id, const std::string& target,
                               std::vector<store::PageRow>& before) {
  for (const std::string& id : page_index_.subtree(page_id)) {
    const store::PageRow* row = page_index_.row(id);
    // Keeps the first origin: a page moved from S1 to S2 and on to S3 before the move settles has
    // "movedfrom" S1 and "moved" S3, since the second key is overwritten each time.
    if (row && !kv_get("movedfrom:" + id)) put_kv(*this, "movedfrom:" + id, row->space_id);
    PW_TRY(store::set_doc_space(conn_, id, target, store::KeyVersion::keep));
    PW_TRY(store::move_outbox(conn_, id, target));
    PW_TRY(store::set_page_space(conn_, id, target));
    if (row) {
      before.push_back(*row);
      store::PageRow next = *row;
      next.space_id = target;
      page_index_.put_page(std::move(next));
    }
    put_kv(*this, "moved:" + id, target);
    const std::string cid = ids::comments_doc_id(id);
    // The comment thread is a document of its own, with an id derived from the page's. Its old
    // space comes from its own metadata, and a page without such a document skips this part.
    if (std::optional<DocMeta> c = doc_meta(cid)) {
      if (!kv_get("movedfrom:" + cid)) put_kv(*this, "movedfrom:" + cid, c->space_id);
      PW_TRY(store::set_doc_space(conn_, cid, target, store::KeyVersion::keep));
      PW_TRY(store::move_outbox(conn_, cid, target));
      put_kv(*this, "moved:" + cid, target);
    }
  }
  return {};
}

Result<std::string> Repo::duplicate_page(const std::string& page_id, bool with_children,
                                         const std::optional<store::ParentRef>& into) {
  std::optional<PageRecord> record = page_blocks(page_id, with_children);
  if (!record) return err_code("not_found", fill(kNoPage, page_id));
  // With `into` the copy goes where create_page_from_record puts it; without, it ends up right
  // behind the original. A space as parent has no page row, so just page parents are looked up.
  if (into) {
    if (into->kind != store::ParentRef::Kind::space && !page_index_.row(into->id))
      return err_code("not_found", fill("no existe {}", into->id));
    PW_TRY(require_space_write(space_of_parent(*into)));
    prepare_copy(*record);
    return create_page_from_record(*into, *record, false);
  }
  // A page for which the index knows no parent is copied into the personal space.
  const store::ParentRef parent =
      page_index_.parent_of(page_id).value_or(store::ParentRef::space(personal_space_));
  prepare_copy(*record);
  const std::string id = PW_TRY(create_page_from_record(parent, *record, false));
  // The copy is created under the same parent first, then moved to follow the original.
  PW_TRY(move_page(id, parent, page_id));
  return id;
}

Result<void> Repo::mark_moved(const std::string& doc_id) {
  // With the move's markers goes the time it began to wait for content
  // (sync/teams/content_wait.h).
  PW_TRY(store::kv_delete(conn_, {"moved:" + doc_id, "movedfrom:" + doc_id, "movewait:" + doc_id}));
  // An applied sequence number belongs to the space it was received in; flush_open_doc likewise
  // raises it only if the document is still in that space.
  return store::reset_applied_seq(conn_, doc_id);
}

Result<void> Repo::settle_move(const std::string& doc_id, const std::string& to_space, bool on_server) {
  const std::optional<std::string> now = kv_get("moved:" + doc_id);
  // Nothing newer is pending, so the markers can go. Otherwise "moved" names a later target and
  // has to survive.
  if (!now || *now == to_space) return mark_moved(doc_id);
  // Moved again while this move was on its way: that later move stays
  // pending, and goes from where the server holds the document now.
  if (!on_server) return {};
  // If the move from S1 to S2 reached the server while "moved" already says S3, "movedfrom"
  // becomes S2 and the pending move now runs from S2 to S3.
  PW_TRY(store::kv_set(conn_, "movedfrom:" + doc_id, to_space));
  return store::reset_applied_seq(conn_, doc_id);
}

}  // namespace plumwick::repo
