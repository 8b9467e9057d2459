#include "engine/sync/blobs/attachment_upload.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "engine/crypto/blobs.h"
#include "engine/crypto/primitives.h"
#include "engine/repo/attachments.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/store/attachments.h"
#include "engine/store/sync_rows.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/macs_ahead.h"
#include "engine/sync/base/task_window.h"
#include "engine/sync/blobs/blob_rules.h"
#include "engine/sync/blobs/chunk_buffers.h"
#include "engine/sync/blobs/file_reader.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/keys/key_cache.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync {

namespace {

using transport::SyncError;
using transport::SyncResult;

std::unexpected<SyncError> local_failure(const Error& e) { return std::unexpected(SyncError::internal(e.message)); }

bool has_code(const SyncError& e, std::string_view code) {
  return e.kind() == SyncError::Kind::server && e.code() == code;
}

// Chunks asked for and sealed while the PUTs before them are still being
// sent, so that a connection whose PUT ended has the next body ready.
inline constexpr std::size_t kSealedAhead = 2;

// The PUTs under way at once: at most kChunksInFlight, whatever the chunks
// sealed ahead. A place is taken by putting a token into a channel with
// room for that many, and given back by taking one out; the tasks waiting
// for a place are let in in the order they came.
class PutSlots {
 public:
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  explicit PutSlots(const boost::asio::any_io_executor& executor) : channel_(executor, kChunksInFlight) {}

  boost::asio::awaitable<void> enter() {
    auto entering = channel_.async_send(boost::system::error_code{}, boost::asio::use_awaitable);
    co_await std::move(entering);
  }
  void leave() { channel_.try_receive([](boost::system::error_code) {}); }

 private:
  Channel channel_;
};

// A place among the PUTs, given back when it goes.
class PutPlace {
 public:
  explicit PutPlace(PutSlots& slots) : slots_(slots) {}
  PutPlace(const PutPlace&) = delete;
  PutPlace& operator=(const PutPlace&) = delete;
  ~PutPlace() { slots_.leave(); }

 private:
  PutSlots& slots_;
};

// What every chunk of one upload shares.
struct ChunkJob {
  transport::Transport* transport;
  std::string token;  // taken once for the whole upload
  std::string space;
  crypto::Key32 key;
  std::string blob_id;
  const FileReader* file;
  std::uint64_t size;
  std::uint64_t count;
  std::shared_ptr<ChunkBuffers> buffers;
  PutSlots* slots;
};

// One chunk: asked for (HEAD), and when the server lacks it read, sealed
// and, once a place among the PUTs is free, sent (PUT); true when it was
// sent.
boost::asio::awaitable<SyncResult<bool>> upload_chunk(const ChunkJob& job, std::uint64_t i) {
  const auto index = static_cast<std::int64_t>(i);
  auto asking = transport::has_blob(*job.transport, job.token, job.space, job.blob_id, index);
  auto present = co_await std::move(asking);
  if (!present) co_return transport::fail(std::move(present).error());
  if (*present) co_return false;
  // The chunk is read into the request body itself, between the room for
  // the nonce and the room for the tag, and sealed where it lies.
  const std::uint64_t at = std::min(i * crypto::blobs::kChunkBytes, job.size);
  const auto planned = static_cast<std::size_t>(std::min(crypto::blobs::kChunkBytes, job.size - at));
  Result<std::size_t> got = 0;
  // Frame locals only in the lambda (see transport/request.cpp).
  const ChunkJob* const j = &job;
  const std::uint64_t number = i;
  Result<std::size_t>* const read = &got;
  std::string body = job.buffers->take();
  body.resize_and_overwrite(crypto::kSealedOverhead + planned, [j, number, at, planned, read](char* raw, std::size_t) {
    auto* frame = reinterpret_cast<std::uint8_t*>(raw);
    *read = j->file->fill_at(at, std::span(frame + crypto::kNonceBytes, planned));
    if (!*read) return std::size_t{0};
    const std::span<std::uint8_t> sealed(frame, crypto::kSealedOverhead + **read);
    crypto::blobs::seal_blob_in_place(j->key, j->blob_id, number, j->count, sealed);
    return sealed.size();
  });
  if (!got) {
    job.buffers->give_back(std::move(body));
    co_return local_failure(got.error());
  }
  auto entering = job.slots->enter();
  co_await std::move(entering);
  const PutPlace place(*job.slots);
  // Sealed over all it was given: it holds ciphertext alone.
  auto sending = transport::put_blob(*job.transport, job.token, job.space, job.blob_id, index,
                                     job.buffers->share(std::move(body), ChunkBuffers::Holds::ciphertext));
  auto put = co_await std::move(sending);
  if (!put && !has_code(put.error(), "blob_exists")) co_return transport::fail(std::move(put).error());
  co_return true;
}

Result<crypto::blobs::BlobMacs> read_blob_macs(const std::filesystem::path& file,
                                               const crypto::blobs::BlobSpaceKeys& keys) {
  FileReader reader = PW_TRY(FileReader::open(file));
  return crypto::blobs::blob_macs(keys, [&](std::span<std::uint8_t> out) { return reader.read_some(out); });
}

}  // namespace

boost::asio::awaitable<SyncResult<std::int64_t>> upload_attachment_blob(account::SyncAccount& account,
                                                                       std::string space, crypto::Key32 key,
                                                                       std::string blob_id,
                                                                       std::filesystem::path file,
                                                                       UploadCounts* counts) {
  auto reader = FileReader::open(file);
  if (!reader) co_return local_failure(reader.error());
  auto size = reader->size();
  if (!size) co_return local_failure(size.error());
  // A buffer for each chunk under way (sent or sealed ahead), and one for
  // the next while the last sent is let go.
  PutSlots slots(co_await boost::asio::this_coro::executor);
  const ChunkJob job{account.transport().get(),
                     account.token(),
                     std::move(space),
                     std::move(key),
                     std::move(blob_id),
                     &*reader,
                     *size,
                     crypto::blobs::chunk_count(*size),
                     ChunkBuffers::make(kChunksInFlight + kSealedAhead + 1),
                     &slots};
  const ChunkJob* const j = &job;
  UploadCounts* const tally = counts;
  auto sending = run_in_window<bool>(
      job.count, kChunksInFlight + kSealedAhead, [j](std::uint64_t i) { return upload_chunk(*j, i); },
      [tally](std::uint64_t, bool& sent) -> SyncResult<void> {
        if (sent && tally) ++tally->chunks_sent;
        return {};
      });
  SyncResult<void> sent = co_await std::move(sending);
  if (!sent) co_return transport::fail(std::move(sent).error());
  co_return static_cast<std::int64_t>(job.count);
}

boost::asio::awaitable<SyncResult<void>> upload_pending_attachments(account::SyncAccount& account,
                                                                    const KeyCache& keys,
                                                                    UploadCounts* counts, MacsAhead* ahead) {
  auto listed = account.store().with_repo([&](repo::Repo& repo) -> Result<std::vector<store::AttachmentSyncRow>> {
    PW_TRY(repo.ensure_page_index());
    return repo::rows::attachments_to_upload(repo);
  });
  if (!listed) co_return local_failure(listed.error());
  for (const store::AttachmentSyncRow& row : *listed) {
    if (row.blob_key && *row.blob_key == "legacy") continue;
    const std::optional<store::SpaceSyncRow> space =
        account.store()
            .with_repo([&](repo::Repo& repo) { return repo::rows::space_by_id(repo, row.space_id); })
            .value_or(std::nullopt);
    if (!space || !may_edit_blobs(space->role)) continue;
    const std::optional<std::filesystem::path> file =
        account.store()
            .with_repo([&](repo::Repo& repo) { return repo::attachment_path(repo, row.sha256); })
            .value_or(std::nullopt);
    if (!file) continue;
    std::optional<crypto::SpaceKeys> space_keys = keys.newest_space(row.space_id);
    if (!space_keys) continue;

    const crypto::blobs::BlobSpaceKeys blob_keys{space_keys->blob_key(), space_keys->blob_id_key()};
    std::optional<crypto::blobs::BlobMacs> known;
    if (ahead) known = ahead->take(row.sha256, row.space_id, space_keys->epoch(), blob_keys);
    Result<crypto::blobs::BlobMacs> macs = known ? Result<crypto::blobs::BlobMacs>(std::move(*known))
                                                 : read_blob_macs(*file, blob_keys);
    if (!macs) co_return local_failure(macs.error());

    // Built apart from the co_await: its by-value arguments are not
    // temporaries of the co_await expression.
    auto uploading = upload_attachment_blob(account, row.space_id, macs->key, macs->id, *file, counts);
    auto sent = co_await std::move(uploading);
    if (!sent) {
      if (!has_code(sent.error(), "quota_exceeded")) co_return transport::fail(std::move(sent).error());
      blob_log("attachment " + row.page_id + "/" + row.id + ": server quota exceeded");
      if (counts) ++counts->over_quota;
      continue;
    }
    const std::string key_text = crypto::blobs::encode_blob_key(macs->key);
    auto recorded = account.store().with_repo([&](repo::Repo& repo) {
      return repo::update_attachment_props(repo, row.page_id, row.id, macs->id, key_text, *sent);
    });
    if (!recorded) co_return local_failure(recorded.error());
    if (counts) ++counts->blobs;
  }
  co_return SyncResult<void>();
}

std::optional<MacsWhileStored> macs_while_stored(SyncContext& ctx, const std::string& page_id) {
  account::SyncAccount& account = *ctx.account;
  const std::optional<std::string> space =
      account.store()
          .with_repo([&](repo::Repo& repo) -> std::optional<std::string> {
            std::optional<store::DocMeta> meta = repo.doc_meta(page_id);
            if (!meta) return std::nullopt;
            std::optional<store::SpaceSyncRow> row = repo::rows::space_by_id(repo, meta->space_id);
            if (!row || !may_edit_blobs(row->role)) return std::nullopt;
            return meta->space_id;
          })
          .value_or(std::nullopt);
  if (!space) return std::nullopt;
  std::optional<crypto::SpaceKeys> space_keys = account_keys(ctx).cache().newest_space(*space);
  if (!space_keys) return std::nullopt;
  struct Run {
    crypto::blobs::BlobSpaceKeys keys;
    crypto::blobs::BlobMacsStream macs;
    Run(crypto::blobs::BlobSpaceKeys k) : keys(std::move(k)), macs(keys) {}
  };
  auto run = std::make_shared<Run>(crypto::blobs::BlobSpaceKeys{space_keys->blob_key(), space_keys->blob_id_key()});
  MacsWhileStored out;
  out.sinks.push_back([run](std::span<const std::uint8_t> piece) { run->macs.update(piece); });
  out.stored = [run, ahead = ctx.macs_ahead, space = *space, epoch = space_keys->epoch()](const std::string& sha256) {
    ahead->keep(sha256, space, epoch, run->keys, run->macs.finish());
  };
  return out;
}

}  // namespace plumwick::sync
