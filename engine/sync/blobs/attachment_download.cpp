#include "engine/sync/blobs/attachment_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "common/flush_behind.h"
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
#include "engine/sync/blobs/chunk_buffers.h"
#include "engine/sync/base/context.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync {

namespace fs = std::filesystem;

namespace {

using transport::SyncError;
using transport::SyncResult;

std::unexpected<SyncError> tampered(std::string message) {
  return std::unexpected(SyncError::server("tampered", std::move(message)));
}
std::unexpected<SyncError> internal(std::string message) {
  return std::unexpected(SyncError::internal(std::move(message)));
}

// One chunk as it came and opened. A chunk of the current layout is opened
// out of the buffer it arrived in, which then goes back to the pool holding
// ciphertext alone, into a buffer of the pool at a page boundary (so the
// part file can take it without the page cache); one of the earlier layout
// is opened into `earlier`. The plaintext is zeroed when the chunk goes.
struct OpenedChunk {
  std::string room;
  std::span<const std::uint8_t> text;  // inside `room`
  crypto::SecretBytes earlier;
  bool in_room = true;
  std::shared_ptr<ChunkBuffers> pool;

  OpenedChunk() = default;
  OpenedChunk(OpenedChunk&&) = default;
  OpenedChunk& operator=(OpenedChunk&&) = default;
  ~OpenedChunk() {
    if (pool) pool->give_back(std::move(room));
    else crypto::secure_zero(room.data(), room.size());
  }

  crypto::ByteView plain() const { return in_room ? text : earlier.bytes(); }
};

// How the chunks of one blob open: the content key of the current layout,
// or the chunk key of the earlier one.
struct Opener {
  bool legacy = false;
  crypto::Key32 key;

  crypto::CryptoResult<OpenedChunk> open(std::string_view blob_id, std::uint64_t i, std::uint64_t n,
                                         std::string sealed, std::shared_ptr<ChunkBuffers> pool) const {
    OpenedChunk out;
    out.pool = std::move(pool);
    if (legacy) {
      auto plain = crypto::blobs::open_blob_chunk(key, blob_id, i, n, crypto::as_bytes(sealed));
      out.pool->give_back(std::move(sealed), ChunkBuffers::Holds::ciphertext);
      if (!plain) return std::unexpected(plain.error());
      out.earlier = std::move(*plain);
      out.in_room = false;
      return out;
    }
    // A short answer is refused by the opening, before any of its room is used.
    const std::size_t size = sealed.size() - std::min(sealed.size(), crypto::kSealedOverhead);
    out.room = out.pool->take();
    const std::span<std::uint8_t> text = ChunkBuffers::aligned(out.room, size);
    auto opened = crypto::blobs::open_sealed_blob_to(key, blob_id, i, n, crypto::as_bytes(sealed), text);
    out.pool->give_back(std::move(sealed), ChunkBuffers::Holds::ciphertext);
    if (!opened) return std::unexpected(opened.error());
    out.text = text;
    return out;
  }
};

// The part file of one download: removed unless it was placed. Whole pages
// at page boundaries go to the disk directly, past the page cache (filling
// fresh cache pages costs more than the disk's own write); the rest, and
// everything on a file system without direct writes, through the cache,
// flushed behind the writes.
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
    constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    fd_ = ::open(path_.c_str(), kFlags | O_DIRECT, 0600);
    direct_ = fd_ >= 0;
    if (fd_ < 0 && errno == EINVAL) fd_ = ::open(path_.c_str(), kFlags, 0600);
    if (fd_ < 0) return err_code("io", std::strerror(errno));
    flusher_.emplace(fd_);
    return {};
  }
  Result<void> write_all(crypto::ByteView bytes) {
    constexpr std::size_t kPage = ChunkBuffers::kPage;
    while (!bytes.empty()) {
      std::size_t size = bytes.size();
      if (direct_) {
        size -= size % kPage;
        if (size == 0 || offset_ % kPage != 0 || reinterpret_cast<std::uintptr_t>(bytes.data()) % kPage != 0) {
          PW_TRY(stop_direct());
          continue;
        }
      }
      const ssize_t n = ::write(fd_, bytes.data(), size);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EINVAL && direct_) {
          PW_TRY(stop_direct());
          continue;
        }
        return err_code("io", std::strerror(errno));
      }
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      offset_ += static_cast<std::uint64_t>(n);
      // Flushed while the next chunks arrive, so that the flush before the
      // file is placed has little left.
      if (!direct_) flusher_->wrote(static_cast<std::uint64_t>(n));
    }
    return {};
  }
  Result<void> finish() {
    flusher_.reset();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return err_code("io", std::strerror(errno));
    return {};
  }
  const fs::path& path() const { return path_; }
  std::uint64_t size() const { return offset_; }

 private:
  Result<void> stop_direct() {
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_DIRECT) != 0) return err_code("io", std::strerror(errno));
    direct_ = false;
    return {};
  }
  void close() {
    flusher_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  fs::path path_;
  int fd_ = -1;
  bool direct_ = false;
  std::uint64_t offset_ = 0;
  std::optional<FlushBehind> flusher_;  // stopped before the file closes
};

// What every chunk of one download shares.
struct ChunkSource {
  account::SyncAccount* account;
  transport::Transport* transport;
  const std::string* space;
  const std::string* blob_id;
  const Opener* opener;
  std::uint64_t count;
  std::shared_ptr<ChunkBuffers> buffers;
};

// Opens, hashes and writes the chunks of one download, in order, on three
// threads of their own: the first opens a chunk and goes on with the next,
// while the second hashes it and the third writes it once it opened, so
// that the hashing, the slowest of the three, never waits for an opening.
// Opening here rather than where the answer landed keeps the threads that
// run the requests free to read the answers still coming in. A chunk goes
// once it is hashed and written; one that does not open stops the download
// before it or anything after it is written. At most `kQueuedChunks` wait;
// `add` waits when that many do, which happens only when opening, hashing
// or the disk is slower than the network.
class ChunkWriter {
 public:
  static constexpr std::size_t kQueuedChunks = 4;

  ChunkWriter(PartFile& part, const ChunkSource& from)
      : part_(part),
        from_(from),
        opener_([this] { run(Stage::open); }),
        hasher_([this] { run(Stage::hash); }),
        writer_([this] { run(Stage::write); }) {}
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;
  ~ChunkWriter() { (void)finish(); }

  // Chunk `number` as it came, the answer to its request. False once a
  // chunk did not open or a write failed (the rest would be lost anyway).
  bool add(std::uint64_t number, std::string sealed) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return failed_ || queue_.size() < kQueuedChunks; });
    if (failed_) return false;
    queue_.push_back(Queued{number, std::move(sealed), {}});
    changed_.notify_all();
    return true;
  }
  // Waits until everything added was written; the first failure, else the
  // SHA-256 of every byte written.
  transport::SyncResult<crypto::Digest32> finish() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    changed_.notify_all();
    if (opener_.joinable()) opener_.join();
    if (hasher_.joinable()) hasher_.join();
    if (writer_.joinable()) writer_.join();
    if (failed_) return std::unexpected(*failed_);
    if (!digest_) digest_ = md_.finish();
    return *digest_;
  }

 private:
  enum class Stage { open, hash, write };

  struct Queued {
    std::uint64_t number;
    std::string sealed;  // handed back to the pool once opened
    OpenedChunk opened;
  };

  std::uint64_t& done_by(Stage stage) {
    return stage == Stage::open ? opened_ : stage == Stage::hash ? hashed_ : written_;
  }

  // Chunks stay where they are in the queue while a stage works on them
  // (a deque keeps its elements in place as it grows at the back); the
  // hashing and the writing read a chunk only once it counts in `opened_`.
  void run(Stage stage) {
    for (;;) {
      Queued* chunk = nullptr;
      {
        std::unique_lock lock(mu_);
        const std::uint64_t& done = done_by(stage);
        // How far this stage may go: the chunks added, or those opened. It
        // ends once no more come and it did all of them.
        const auto ready = [&] { return stage == Stage::open ? first_ + queue_.size() : opened_; };
        const auto all_done = [&] { return closed_ && done >= first_ + queue_.size(); };
        changed_.wait(lock, [&] { return failed_ || done < ready() || all_done(); });
        if (failed_ || done >= ready()) return;
        chunk = &queue_[done - first_];
      }
      if (stage == Stage::open) {
        auto opened = from_.opener->open(*from_.blob_id, chunk->number, from_.count, std::move(chunk->sealed),
                                         from_.buffers);
        if (!opened) {
          fail(account::from_crypto(opened.error()).error());
          return;
        }
        chunk->opened = std::move(*opened);
      } else if (stage == Stage::hash) {
        md_.update(chunk->opened.plain());
      } else if (auto written = part_.write_all(chunk->opened.plain()); !written) {
        fail(SyncError::internal(written.error().message));
        return;
      }
      std::vector<Queued> finished;  // zeroed and given back outside the lock
      {
        std::lock_guard lock(mu_);
        ++done_by(stage);
        for (; !queue_.empty() && hashed_ > first_ && written_ > first_; ++first_) {
          finished.push_back(std::move(queue_.front()));
          queue_.pop_front();
        }
      }
      changed_.notify_all();
    }
  }

  void fail(SyncError error) {
    {
      std::lock_guard lock(mu_);
      if (!failed_) failed_ = std::move(error);
    }
    changed_.notify_all();
  }

  PartFile& part_;
  const ChunkSource& from_;
  crypto::Sha256 md_;
  std::optional<crypto::Digest32> digest_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Queued> queue_;
  std::uint64_t first_ = 0;  // the number of the queue's first chunk
  std::uint64_t opened_ = 0, hashed_ = 0, written_ = 0;
  bool closed_ = false;
  std::optional<SyncError> failed_;
  std::thread opener_;
  std::thread hasher_;
  std::thread writer_;
};

// One chunk fetched, as it came: the writer opens it.
boost::asio::awaitable<SyncResult<std::string>> fetch_chunk(const ChunkSource& from, std::uint64_t i) {
  const std::string token = from.account->token();
  auto fetching = transport::get_blob(*from.transport, token, *from.space, *from.blob_id,
                                      static_cast<std::int64_t>(i), kMaxSealedChunk, from.buffers->take());
  auto sealed = co_await std::move(fetching);
  if (!sealed) co_return transport::fail(std::move(sealed).error());
  co_return std::move(*sealed);
}

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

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

  // Enough buffers for every chunk that can be under way, held for its
  // turn or queued for the file at once, and the answer it is opened from.
  const ChunkSource source{&account, account.transport().get(), &space,   &blob_id,
                           &opener,  *count,                    ChunkBuffers::make(3 * kChunksInFlight + 1)};
  const ChunkSource* const from = &source;
  ChunkWriter writer(part, source);
  ChunkWriter* const out = &writer;
  auto fetching = run_in_window<std::string>(
      *count, kChunksInFlight, [from](std::uint64_t i) { return fetch_chunk(*from, i); },
      [out](std::uint64_t i, std::string& sealed) -> SyncResult<void> {
        if (!out->add(i, std::move(sealed))) return internal("the download stopped");
        return {};
      });
  SyncResult<void> fetched = co_await std::move(fetching);
  SyncResult<crypto::Digest32> digest = writer.finish();
  // A chunk that did not open, or a failed write, says more than the
  // refusal it made of the chunks after it.
  if (!digest) co_return transport::fail(std::move(digest).error());
  if (!fetched) co_return transport::fail(std::move(fetched).error());
  if (crypto::to_hex(*digest) != lower(record.sha256)) co_return tampered("attachment " + record.id + " hash mismatch");
  // The digest covers what was hashed; the file must hold all of it too.
  if (part.size() != static_cast<std::uint64_t>(record.size)) co_return internal("the downloaded file is incomplete");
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
