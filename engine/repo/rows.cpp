/*
 * Passes calls from the sync code on to the store: each function takes the connection from the
 * repository, makes one store call with it and returns the answer unchanged. No state is kept
 * here, and nothing is retried, logged or checked, so a failed Result reaches the caller as it
 * came. Where the store also needs the page index, the attachments folder or the local key, these
 * are taken from the same repository. All calls on one repository use its one connection, which is
 * what lets in_savepoint group several of them.
 */
#include "engine/repo/rows.h"

#include "engine/repo/repo.h"
#include "engine/store/docs.h"
#include "engine/store/kept_changes.h"

namespace plumwick::repo::rows {

// The rows come in the store's order; order_sync_spaces is a separate step for a caller that needs
// the order of a sync pass.
std::vector<store::SpaceSyncRow> space_sync_rows(Repo& repo) { return store::space_sync_rows(repo.db()); }

std::optional<store::SpaceSyncRow> space_by_id(Repo& repo, std::string_view id) {
  // The store:: qualifier matters: most wrappers bear the name of the function they call, and name
  // lookup inside this namespace finds the wrappers first.
  return store::space_by_id(repo.db(), id);
}

// The return type cannot say that a space is absent; space_by_id is the call to use when that has
// to be told apart.
store::SpaceInfo space_info(Repo& repo, std::string_view id) { return store::space_info(repo.db(), id); }

Result<void> convert_space(Repo& repo, std::string_view id, std::string_view kind, std::string_view role,
                           const std::optional<std::string>& name, const std::optional<store::Icon>& icon) {
  return store::convert_space(repo.db(), id, kind, role, name, icon);
}

std::vector<store::MemberRow> list_members(Repo& repo, std::string_view space_id) {
  return store::list_members(repo.db(), space_id);
}

std::vector<store::MemberRow> member_rows_of_user(Repo& repo, std::string_view user_id) {
  return store::member_rows_of_user(repo.db(), user_id);
}

Result<void> replace_members(Repo& repo, std::string_view space_id, const std::vector<store::MemberRow>& rows) {
  return store::replace_members(repo.db(), space_id, rows);
}

std::vector<store::MovedDoc> moved_docs(Repo& repo) { return store::moved_docs(repo.db()); }

// Both ids are string views, so swapped arguments still compile: the document comes first, then
// the space. move_outbox is a call of its own; a caller that makes both can put them in one
// in_savepoint body, so that a failure of the second undoes the first.
Result<void> move_doc_to_space(Repo& repo, std::string_view doc_id, std::string_view space_id) {
  return store::move_doc_to_space(repo.db(), repo.page_index(), doc_id, space_id);
}

std::vector<store::DocShareRow> query_doc_shares(Repo& repo, store::ShareScope scope, std::string_view id) {
  return store::query_doc_shares(repo.db(), scope, id);
}

// The map compares with std::less<>, so it can be searched by a string view without building a
// string. The sets of pushable_docs and rejected_docs lack this and need std::string keys.
Result<std::map<std::string, std::vector<store::DocShareRow>, std::less<>>> doc_shares_of(
    Repo& repo, const std::vector<std::string>& docs) {
  return store::doc_shares_of(repo.db(), docs);
}

Result<void> replace_doc_shares(Repo& repo, std::string_view doc_id, const std::vector<store::DocShareRow>& shares) {
  return store::replace_doc_shares(repo.db(), doc_id, shares);
}

std::vector<store::SharedDocRow> list_shared_docs(Repo& repo) { return store::list_shared_docs(repo.db()); }

Result<void> replace_shared_docs(Repo& repo, const std::vector<store::SharedDocRow>& docs) {
  return store::replace_shared_docs(repo.db(), docs);
}

std::optional<std::string> shared_doc_role(Repo& repo, std::string_view doc_id) {
  return store::shared_doc_role(repo.db(), doc_id);
}

// Two answers come back: whether the call failed, and the bool inside. A false inside is still a
// success, so testing the Result alone does not read it.
Result<bool> ensure_comments_doc(Repo& repo, std::string_view page_id) {
  return store::ensure_comments_doc(repo.db(), repo.page_index(), page_id);
}

std::vector<store::InviteRow> list_invites(Repo& repo, std::string_view space_id) {
  return store::list_invites(repo.db(), space_id);
}

Result<void> replace_invites(Repo& repo, std::string_view space_id, const std::vector<store::InviteRow>& rows) {
  return store::replace_invites(repo.db(), space_id, rows);
}

Result<void> store_invite(Repo& repo, const store::InviteRow& row, const std::optional<store::Bytes>& sealed_secret) {
  return store::store_invite(repo.db(), row, sealed_secret);
}

std::optional<store::SyncDoc> stored_sync_doc(Repo& repo, std::string_view id) {
  return store::sync_doc(repo.db(), id);
}

Result<void> insert_doc(Repo& repo, std::string_view id, std::string_view space_id, std::string_view kind) {
  return store::insert_doc(repo.db(), id, space_id, kind);
}

Result<void> insert_doc_at(Repo& repo, std::string_view id, std::string_view space_id, std::string_view kind,
                           std::int64_t key_ver) {
  return store::insert_doc_at(repo.db(), id, space_id, kind, key_ver);
}

// The whole list goes down in one call instead of a loop over insert_doc_at, so this layer has no
// point at which it could stop halfway through the rows.
Result<void> insert_docs_at(Repo& repo, const std::vector<store::NewDocRow>& rows) {
  return store::insert_docs_at(repo.db(), rows);
}

Result<std::map<std::string, store::DocMeta, std::less<>>> doc_metas_of(Repo& repo, const std::vector<std::string>& ids) {
  return store::doc_metas_of(repo.db(), ids);
}

Result<void> delete_doc(Repo& repo, std::string_view id) { return store::delete_doc(repo.db(), id); }

Result<void> raise_key_ver(Repo& repo, std::string_view id, std::int64_t key_ver) {
  return store::raise_key_ver(repo.db(), id, key_ver);
}

Result<void> record_snapshot(Repo& repo, std::string_view doc_id, std::string_view kind, std::int64_t seq) {
  return store::record_snapshot(repo.db(), doc_id, kind, seq);
}

store::PendingBatch pending_outbox(Repo& repo, std::int64_t limit, std::int64_t after) {
  return store::pending_outbox(repo.db(), limit, after);
}

std::set<std::pair<std::string, std::string>> pushable_docs(Repo& repo) { return store::pushable_docs(repo.db()); }

std::int64_t outbox_count(Repo& repo) { return store::outbox_count(repo.db()); }

bool outbox_holds_any(Repo& repo, std::string_view doc_id) { return store::outbox_holds_any(repo.db(), doc_id); }

std::set<std::string> rejected_docs(Repo& repo) { return store::rejected_docs(repo.db()); }

std::vector<store::RefusedDoc> refused_docs(Repo& repo) { return store::refused_docs(repo.db()); }

Result<void> keep_sealed(Repo& repo, const std::vector<store::SealedOutbox>& rows) {
  return store::keep_sealed(repo.db(), rows);
}

Result<void> forget_sealed(Repo& repo, std::int64_t outbox_id) { return store::forget_sealed(repo.db(), outbox_id); }

Result<void> reject_outbox(Repo& repo, std::int64_t outbox_id, std::string_view reason,
                           std::optional<std::string_view> detail) {
  return store::reject_outbox(repo.db(), outbox_id, reason, detail);
}

Result<void> ack_outbox(Repo& repo, const std::vector<store::OutboxAck>& acks) {
  return store::ack_outbox(repo.db(), acks);
}

Result<void> move_outbox(Repo& repo, std::string_view doc_id, std::string_view space_id) {
  return store::move_outbox(repo.db(), doc_id, space_id);
}

// A zero inside the Result is a successful answer, not a failure.
Result<std::int64_t> retry_refused_rights(Repo& repo, std::string_view space_id) {
  return store::retry_refused_rights(repo.db(), space_id);
}

Result<std::int64_t> keep_outbox_of_space(Repo& repo, std::string_view space_id) {
  return store::keep_outbox_of_space(repo.db(), space_id);
}

// The index is used as it stands. ensure_page_index can fail, and a plain vector has no place to
// report that, so the caller runs it first, as search does.
std::vector<store::AttachmentSyncRow> attachments_to_sync(Repo& repo, store::AttachmentFilter filter) {
  return store::attachments_to_sync(repo.db(), repo.page_index(), filter);
}

// Unlike attachments_to_sync, this and the download list also hand over the attachments folder and
// take no filter.
std::vector<store::AttachmentSyncRow> attachments_to_upload(Repo& repo) {
  return store::attachments_to_upload(repo.db(), repo.page_index(), repo.attachments_dir());
}

std::vector<store::AttachmentSyncRow> attachments_to_download(Repo& repo) {
  return store::attachments_to_download(repo.db(), repo.page_index(), repo.attachments_dir());
}

std::optional<store::AttachmentSyncRow> attachment_sync_row(Repo& repo, std::string_view page_id, std::string_view id) {
  return store::attachment_sync_row(repo.db(), repo.page_index(), page_id, id);
}

std::vector<store::KvEntry> kv_range(Repo& repo, std::string_view prefix) { return store::kv_range(repo.db(), prefix); }

Result<std::vector<store::KvEntry>> kv_of_ids(Repo& repo, std::string_view prefix, const std::vector<std::string>& ids) {
  return store::kv_of_ids(repo.db(), prefix, ids);
}

Result<void> kv_put_many(Repo& repo, const std::vector<store::KvEntry>& entries) {
  return store::kv_put_many(repo.db(), entries);
}

std::optional<std::string> kv_user_name(Repo& repo) { return store::kv_user_name(repo.db()); }

std::optional<std::string> sync_kv_get(Repo& repo, std::string_view name) {
  return store::sync_kv_get(repo.db(), name);
}

// An absent value and an empty text are different arguments, and both reach the store as given.
// The name is passed on as it is too; no prefix is added at this level.
Result<void> sync_kv_put(Repo& repo, std::string_view name, const std::optional<std::string>& value) {
  return store::sync_kv_put(repo.db(), name, value);
}

std::vector<store::KvEntry> sync_kv_prefix(Repo& repo, std::string_view prefix) {
  return store::sync_kv_prefix(repo.db(), prefix);
}

store::WorkspaceKeyStore key_table(Repo& repo) {
  // The test comes before the dereference because an empty local key must not be dereferenced;
  // nullptr stands for "no key". What is passed is the address of the key the repository gives
  // out, not a copy made here.
  return store::WorkspaceKeyStore(repo.db(), repo.local_key() ? &*repo.local_key() : nullptr);
}

// The body gets no arguments, so it captures the repository and calls the functions above, which
// then run on the same connection. Only the Result it returns decides the outcome: if insert_doc
// succeeds and replace_doc_shares fails, returning that failure undoes the insert, while dropping
// it and returning success keeps the insert.
Result<void> in_savepoint(Repo& repo, const std::function<Result<void>()>& body) {
  return store::in_savepoint(repo.db(), body);
}

}  // namespace plumwick::repo::rows
