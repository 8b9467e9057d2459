// The sync side's rows of the workspace database (spaces, members, shares,
// invitations, the outbox, document rows, attachment rows, "sync2." entries
// and the key table), reached through the repository rather than through its
// connection: every read and write the sync code makes on the store goes
// through here or through syncstore.h, which also knows the open pages.
// Each function is one statement (or the store's own savepoint) on the
// workspace database; see engine/store/ for what each one reads or writes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "engine/store/attachments.h"
#include "engine/store/docs.h"
#include "engine/store/invites.h"
#include "engine/store/key_store.h"
#include "engine/store/kv.h"
#include "engine/store/outbox.h"
#include "engine/store/shares.h"
#include "engine/store/spaces.h"
#include "engine/store/sync_rows.h"

namespace plumwick::repo {

class Repo;

namespace rows {

// Spaces and their members.
std::vector<store::SpaceSyncRow> space_sync_rows(Repo& repo);
std::optional<store::SpaceSyncRow> space_by_id(Repo& repo, std::string_view id);
store::SpaceInfo space_info(Repo& repo, std::string_view id);
Result<void> convert_space(Repo& repo, std::string_view id, std::string_view kind, std::string_view role,
                           const std::optional<std::string>& name, const std::optional<store::Icon>& icon);
std::vector<store::MemberRow> list_members(Repo& repo, std::string_view space_id);
std::vector<store::MemberRow> member_rows_of_user(Repo& repo, std::string_view user_id);
Result<void> replace_members(Repo& repo, std::string_view space_id, const std::vector<store::MemberRow>& rows);
std::vector<store::MovedDoc> moved_docs(Repo& repo);
Result<void> move_doc_to_space(Repo& repo, std::string_view doc_id, std::string_view space_id);

// Shares and invitations.
std::vector<store::DocShareRow> query_doc_shares(Repo& repo, store::ShareScope scope, std::string_view id);
Result<std::map<std::string, std::vector<store::DocShareRow>, std::less<>>> doc_shares_of(
    Repo& repo, const std::vector<std::string>& docs);
Result<void> replace_doc_shares(Repo& repo, std::string_view doc_id, const std::vector<store::DocShareRow>& shares);
std::vector<store::SharedDocRow> list_shared_docs(Repo& repo);
Result<void> replace_shared_docs(Repo& repo, const std::vector<store::SharedDocRow>& docs);
std::optional<std::string> shared_doc_role(Repo& repo, std::string_view doc_id);
Result<bool> ensure_comments_doc(Repo& repo, std::string_view page_id);
std::vector<store::InviteRow> list_invites(Repo& repo, std::string_view space_id);
Result<void> replace_invites(Repo& repo, std::string_view space_id, const std::vector<store::InviteRow>& rows);
Result<void> store_invite(Repo& repo, const store::InviteRow& row, const std::optional<store::Bytes>& sealed_secret);

// Document rows. `stored_sync_doc` is the row as stored, without the
// applied sequence an open page holds unsaved (`repo::sync_doc` adds it).
std::optional<store::SyncDoc> stored_sync_doc(Repo& repo, std::string_view id);
Result<void> insert_doc(Repo& repo, std::string_view id, std::string_view space_id, std::string_view kind);
Result<void> insert_doc_at(Repo& repo, std::string_view id, std::string_view space_id, std::string_view kind,
                           std::int64_t key_ver);
Result<void> insert_docs_at(Repo& repo, const std::vector<store::NewDocRow>& rows);
Result<std::map<std::string, store::DocMeta, std::less<>>> doc_metas_of(Repo& repo, const std::vector<std::string>& ids);
Result<void> delete_doc(Repo& repo, std::string_view id);
Result<void> raise_key_ver(Repo& repo, std::string_view id, std::int64_t key_ver);
Result<void> record_snapshot(Repo& repo, std::string_view doc_id, std::string_view kind, std::int64_t seq);

// The outbox.
store::PendingBatch pending_outbox(Repo& repo, std::int64_t limit, std::int64_t after = 0);
std::set<std::pair<std::string, std::string>> pushable_docs(Repo& repo);
std::int64_t outbox_count(Repo& repo);
bool outbox_holds_any(Repo& repo, std::string_view doc_id);
std::set<std::string> rejected_docs(Repo& repo);
std::vector<store::RefusedDoc> refused_docs(Repo& repo);
Result<void> keep_sealed(Repo& repo, const std::vector<store::SealedOutbox>& rows);
Result<void> forget_sealed(Repo& repo, std::int64_t outbox_id);
Result<void> reject_outbox(Repo& repo, std::int64_t outbox_id, std::string_view reason,
                           std::optional<std::string_view> detail);
Result<void> ack_outbox(Repo& repo, const std::vector<store::OutboxAck>& acks);
Result<void> move_outbox(Repo& repo, std::string_view doc_id, std::string_view space_id);
Result<std::int64_t> retry_refused_rights(Repo& repo, std::string_view space_id);
Result<std::int64_t> keep_outbox_of_space(Repo& repo, std::string_view space_id);

// Attachment rows (the page index is loaded by the caller).
std::vector<store::AttachmentSyncRow> attachments_to_sync(Repo& repo, store::AttachmentFilter filter);
std::vector<store::AttachmentSyncRow> attachments_to_upload(Repo& repo);
std::vector<store::AttachmentSyncRow> attachments_to_download(Repo& repo);
std::optional<store::AttachmentSyncRow> attachment_sync_row(Repo& repo, std::string_view page_id, std::string_view id);

// Key-value entries: any key by prefix, the user's name, and the "sync2."
// family (`repo::kv::put` is the writer that logs instead of failing).
std::vector<store::KvEntry> kv_range(Repo& repo, std::string_view prefix);
Result<std::vector<store::KvEntry>> kv_of_ids(Repo& repo, std::string_view prefix, const std::vector<std::string>& ids);
Result<void> kv_put_many(Repo& repo, const std::vector<store::KvEntry>& entries);
std::optional<std::string> kv_user_name(Repo& repo);
std::optional<std::string> sync_kv_get(Repo& repo, std::string_view name);
Result<void> sync_kv_put(Repo& repo, std::string_view name, const std::optional<std::string>& value);
std::vector<store::KvEntry> sync_kv_prefix(Repo& repo, std::string_view prefix);

// The key table, opened with the repository's local key (none: rows are
// stored and read sealed only where a key is given).
store::WorkspaceKeyStore key_table(Repo& repo);

// Runs `body` in one savepoint on the workspace database: released when it
// succeeds, rolled back when it fails.
Result<void> in_savepoint(Repo& repo, const std::function<Result<void>()>& body);

}  // namespace rows
}  // namespace plumwick::repo
