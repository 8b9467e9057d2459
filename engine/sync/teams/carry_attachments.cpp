/*
 * Copies the content of a page's uploaded attachments into the space the page is moving to. For
 * each row that has a blob id and key, carry_page_attachments gets a file through
 * attachment_source_file and then takes one of two paths. A "legacy" row goes through
 * rekey_legacy_attachment, which uploads it under new keys and then rewrites the attachment's
 * properties on the page; any other row is uploaded with the id and key it already has. Both paths
 * send the file through upload_attachment_to. Attachments are handled one after another and the
 * first error ends the run, so a repeated run starts again from the first row.
 */
#include "engine/sync/teams/carry_attachments.h"

#include "engine/crypto/blobs.h"
#include "engine/crypto/primitives.h"
#include "engine/repo/attachments.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/sync/account/errors.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/blobs/attachment_download.h"
#include "engine/sync/blobs/attachment_upload.h"
#include "engine/sync/blobs/file_reader.h"
#include "engine/sync/base/context.h"
#include "engine/sync/keys/account_keys.h"

namespace plumwick::sync::team {

namespace {

std::unexpected<SyncError> carry_failure(const Error& e) { return std::unexpected(SyncError::internal(e.message)); }

}  // namespace

std::vector<store::AttachmentSyncRow> attachments_of_page(SyncContext& ctx, const std::string& page) {
  using Rows = std::vector<store::AttachmentSyncRow>;
  // A failed index or store call gives an empty list, which carry_page_attachments cannot tell
  // from a page without attachments.
  return ctx.account->store()
      .with_repo([&](repo::Repo& repo) -> Result<Rows> {
        PW_TRY(repo.ensure_page_index());
        Rows out;
        for (store::AttachmentSyncRow& r : repo::rows::attachments_to_sync(repo, store::AttachmentFilter::all))
          if (r.page_id == page) out.push_back(std::move(r));
        return out;
      })
      .value_or(Rows{});
}

Step<void> rekey_legacy_attachment(SyncContext& ctx, std::string space, store::AttachmentSyncRow record,
                                   std::filesystem::path file) {
  const std::optional<crypto::SpaceKeys> target = account_keys(ctx).cache().newest_space(space);
  if (!target) co_return transport::fail(SyncError::key_unavailable("no key for space " + space));
  auto reader = FileReader::open(file);
  if (!reader) co_return carry_failure(reader.error());
  const crypto::blobs::BlobSpaceKeys blob_keys{target->blob_key(), target->blob_id_key()};
  // The id and key come from the file's content and the space's blob keys, so they must be
  // computed before the upload starts. The upload is given the path and not this reader, which has
  // been read from by then.
  auto macs = crypto::blobs::blob_macs(blob_keys, [&](std::span<std::uint8_t> out) { return reader->read_some(out); });
  if (!macs) co_return carry_failure(macs.error());
  auto upload = upload_attachment_to(ctx, space, macs->key, macs->id, file);
  auto chunks = co_await std::move(upload);
  if (!chunks) co_return transport::fail(std::move(chunks).error());
  // The page is changed only after the upload has returned its chunk count. A failed upload
  // therefore leaves the row as "legacy", and the page does not name a blob that was not sent.
  auto recorded = ctx.account->store().with_repo([&](repo::Repo& repo) {
    return repo::update_attachment_props(repo, record.page_id, record.id, macs->id,
                                         crypto::blobs::encode_blob_key(macs->key), *chunks);
  });
  if (!recorded) co_return carry_failure(recorded.error());
  co_return SyncResult<void>{};
}

Step<std::optional<std::filesystem::path>> attachment_source_file(SyncContext& ctx, std::string space,
                                                                  store::AttachmentSyncRow record) {
  // A store error counts as having no local file and falls through to the download.
  std::optional<std::filesystem::path> local =
      ctx.account->store()
          .with_repo([&](repo::Repo& repo) { return repo::attachment_path(repo, record.sha256); })
          .value_or(std::nullopt);
  if (local) co_return local;
  auto fetch = fetch_attachment_blob(*ctx.account, account_keys(ctx).cache(), std::move(record), std::move(space));
  co_return co_await std::move(fetch);
}

Step<std::int64_t> upload_attachment_to(SyncContext& ctx, std::string space, crypto::Key32 key, std::string blob_id,
                                        std::filesystem::path file) {
  return upload_attachment_blob(*ctx.account, std::move(space), std::move(key), std::move(blob_id), std::move(file));
}

Step<void> carry_page_attachments(SyncContext& ctx, PendingMove move) {
  for (const store::AttachmentSyncRow& record : attachments_of_page(ctx, move.doc_id)) {
    if (!record.blob_id || !record.blob_key) continue;
    auto source = attachment_source_file(ctx, move.from_space, record);
    auto file = co_await std::move(source);
    if (!file) co_return transport::fail(std::move(file).error());
    // An error has already ended the run above; an empty result only skips this attachment, so one
    // file that cannot be had does not hold up the page.
    if (!*file) continue;

    if (*record.blob_key == "legacy") {
      auto rekey = rekey_legacy_attachment(ctx, move.to_space, record, **file);
      if (auto done = co_await std::move(rekey); !done) co_return transport::fail(std::move(done).error());
      continue;
    }

    auto decoded = crypto::decode_b64_std(*record.blob_key);
    if (!decoded) co_return account::from_crypto(decoded.error());
    // A key of another length would seal with a padded key nobody can open.
    if (decoded->size() != crypto::Key32::size_bytes)
      co_return account::from_crypto(crypto::auth_err("bad blob key").error());
    // With id and key unchanged, what the page records about the blob stays true in the target
    // space, so nothing is written to the repository and the chunk count serves only to detect
    // failure.
    auto upload = upload_attachment_to(ctx, move.to_space, crypto::Key32(*decoded), *record.blob_id, **file);
    auto chunks = co_await std::move(upload);
    if (!chunks) co_return transport::fail(std::move(chunks).error());
  }
  co_return SyncResult<void>{};
}

}  // namespace plumwick::sync::team
