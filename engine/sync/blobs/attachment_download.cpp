#include "engine/sync/blobs/attachment_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <variant>

#include "crdt/units/ids.h"
#include "engine/crypto/blobs.h"
#include "engine/crypto/primitives.h"
#include "engine/repo/attachments.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/sync/account/errors.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/task_window.h"
#include "engine/sync/blobs/blob_rules.h"
#include "engine/sync/base/context.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync {

namespace fs = std::filesystem;

namespace attachment_download_local {
namespace {

using transport::SyncError;
using transport::SyncResult;

std::unexpected<SyncError> tampered(std::string message) {
  return std::unexpected(SyncError::server("tampered", std::move(message)));
}
std::unexpected<SyncError> internal(std::string message) {
  return std::unexpected(SyncError::internal(std::move(message)));
}

// How the chunks of one blob open: the content key of the current layout,
// or the chunk key of the earlier one.
struct Opener {
  bool legacy = false;
  crypto::Key32 key;

  crypto::CryptoResult<crypto::SecretBytes> open(std::string_view blob_id, std::uint64_t i, std::uint64_t n,
                                                 crypto::ByteView sealed) const {
    return legacy ? crypto::blobs::open_blob_chunk(key, blob_id, i, n, sealed)
                  : crypto::blobs::open_sealed_blob(key, blob_id, i, n, sealed);
  }
};

// The part file of one download: removed unless it was placed.
class PartFile {
 public:
  explicit PartFile(fs::path path) : path_(std::move(path)) {}
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() {
    close();
    std::error_code ec;
    fs::remove(path_, ec);
  }

  Result<void> create() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) return err_code("io", std::strerror(errno));
    return {};
  }
  Result<void> write_all(crypto::ByteView bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return err_code("io", std::strerror(errno));
      }
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }
  Result<void> finish() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return err_code("io", std::strerror(errno));
    return {};
  }
  const fs::path& path() const { return path_; }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  fs::path path_;
  int fd_ = -1;
};

// What every chunk of one download shares.
struct ChunkSource {
  account::SyncAccount* account;
  transport::Transport* transport;
  const std::string* space;
  const std::string* blob_id;
  const Opener* opener;
  std::uint64_t count;
};

// One chunk fetched and opened: its plain bytes.
boost::asio::awaitable<SyncResult<crypto::SecretBytes>> fetch_chunk(const ChunkSource& from, std::uint64_t i) {
  const std::string token = from.account->token();
  auto fetching = transport::get_blob(*from.transport, token, *from.space, *from.blob_id,
                                      static_cast<std::int64_t>(i), kMaxSealedChunk);
  auto sealed = co_await std::move(fetching);
  if (!sealed) co_return transport::fail(std::move(sealed).error());
  auto plain = from.opener->open(*from.blob_id, i, from.count, crypto::as_bytes(*sealed));
  if (!plain) co_return account::from_crypto(plain.error());
  co_return std::move(*plain);
}

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace
}  // namespace attachment_download_local
using namespace attachment_download_local;

boost::asio::awaitable<SyncResult<FetchedFile>> fetch_attachment_blob(account::SyncAccount& account,
                                                                      const KeyCache& keys,
                                                                      store::AttachmentSyncRow record,
                                                                      std::optional<std::string> space_override) {
  if (!record.blob_id || !record.blob_key || record.store) co_return FetchedFile();
  const std::string space = space_override.value_or(record.space_id);
  const std::string& blob_id = *record.blob_id;
  // Outside input, checked before it names a file or a request.
  if (!store::is_sha256_hex(record.sha256)) co_return tampered("attachment " + record.id + " has an invalid digest");
  if (!is_blob_id(blob_id)) co_return tampered("attachment " + record.id + " has an invalid blob id");
  const std::optional<std::uint64_t> count = checked_chunk_count(record.size, record.chunks);
  if (!count) co_return tampered("attachment " + record.id + " has a chunk count its size cannot have");

  Opener opener;
  if (*record.blob_key == "legacy") {
    std::optional<crypto::SpaceKeys> epoch0 = keys.space_key(space, 0);
    if (!epoch0) co_return std::unexpected(SyncError::key_unavailable("no epoch 0 key for " + space));
    auto v1 = crypto::blobs::derive_v1_blob_keys(epoch0->sk().bytes());
    if (!v1) co_return account::from_crypto(v1.error());
    opener = Opener{true, v1->chunk_key};
  } else {
    auto decoded = crypto::blobs::decode_blob_key(*record.blob_key);
    if (!decoded) co_return account::from_crypto(decoded.error());
    const auto* key = std::get_if<crypto::Key32>(&*decoded);
    if (!key) co_return tampered("attachment " + record.id + " has no blob key");
    opener = Opener{false, *key};
  }

  fs::path tmp_dir = account.store().with_repo([&](repo::Repo& repo) { return repo.tmp_dir(); }).value_or(fs::path{});
  std::error_code ec;
  fs::create_directories(tmp_dir, ec);
  PartFile part(tmp_dir / ("blob-" + ids::new_uuid() + ".part"));
  if (auto made = part.create(); !made) co_return internal(made.error().message);

  crypto::Sha256 md;
  const ChunkSource source{&account, account.transport().get(), &space, &blob_id, &opener, *count};
  const ChunkSource* const from = &source;
  crypto::Sha256* const digest = &md;
  PartFile* const out = &part;
  auto fetching = run_in_window<crypto::SecretBytes>(
      *count, kChunksInFlight, [from](std::uint64_t i) { return fetch_chunk(*from, i); },
      [digest, out](std::uint64_t, crypto::SecretBytes& plain) -> SyncResult<void> {
        digest->update(plain.bytes());
        if (auto written = out->write_all(plain.bytes()); !written) return internal(written.error().message);
        return {};
      });
  SyncResult<void> fetched = co_await std::move(fetching);
  if (!fetched) co_return transport::fail(std::move(fetched).error());
  if (crypto::to_hex(md.finish()) != lower(record.sha256)) co_return tampered("attachment " + record.id + " hash mismatch");
  if (auto closed = part.finish(); !closed) co_return internal(closed.error().message);

  auto placed = account.store().with_repo([&](repo::Repo& repo) -> Result<FetchedFile> {
    FetchedFile out = PW_TRY(repo::write_attachment_file(repo, part.path(), record.sha256));
    repo.notify_change(repo::RepoChange::attachments(record.page_id));
    return out;
  });
  if (!placed) co_return internal(placed.error().message);
  co_return std::move(*placed);
}

boost::asio::awaitable<SyncResult<FetchedFile>> download_attachment_blob(account::SyncAccount& account,
                                                                         const KeyCache& keys,
                                                                         std::string page_id, std::string att_id) {
  auto record = account.store().with_repo([&](repo::Repo& repo) -> Result<std::optional<store::AttachmentSyncRow>> {
    PW_TRY(repo.ensure_page_index());
    return repo::rows::attachment_sync_row(repo, page_id, att_id);
  });
  if (!record) co_return internal(record.error().message);
  if (!*record) co_return FetchedFile();
  const FetchedFile present =
      account.store()
          .with_repo([&](repo::Repo& repo) { return repo::attachment_path(repo, (*record)->sha256); })
          .value_or(FetchedFile());
  if (present) co_return present;
  auto fetching = fetch_attachment_blob(account, keys, std::move(**record));
  co_return co_await std::move(fetching);
}

boost::asio::awaitable<SyncResult<FetchedFile>> download_attachment_file(std::shared_ptr<SyncContext> ctx,
                                                                         std::string page_id, std::string att_id) {
  const KeyCache& keys = account_keys(*ctx).cache();
  auto fetching = download_attachment_blob(*ctx->account, keys, std::move(page_id), std::move(att_id));
  co_return co_await std::move(fetching);
}

boost::asio::awaitable<void> download_missing_attachments(account::SyncAccount& account, const KeyCache& keys,
                                                          std::int64_t limit, DownloadCounts* counts) {
  std::vector<store::AttachmentSyncRow> rows =
      account.store()
          .with_repo([&](repo::Repo& repo) -> Result<std::vector<store::AttachmentSyncRow>> {
            PW_TRY(repo.ensure_page_index());
            return repo::rows::attachments_to_download(repo);
          })
          .value_or(std::vector<store::AttachmentSyncRow>{});
  for (store::AttachmentSyncRow& row : rows) {
    if (row.store) continue;
    if (row.size > limit) {
      if (counts) ++counts->too_large;
      continue;
    }
    const std::string page = row.page_id, id = row.id;
    auto fetching = fetch_attachment_blob(account, keys, std::move(row));
    auto got = co_await std::move(fetching);
    if (got) {
      if (counts && *got) ++counts->files;
      continue;
    }
    if (counts) ++counts->failed;
    blob_log("attachment " + page + "/" + id + " not downloadable yet: " + got.error().message());
  }
}

}  // namespace plumwick::sync
