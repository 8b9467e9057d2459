#include "engine/crypto/compress.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/panic.h"

namespace plumwick::crypto {
namespace {

constexpr int kRawWindowBits = -15;
constexpr std::size_t kInputWindow = 32 * 1024;
// The window of raw deflate: a stream refers back at most this far, so only
// this much of a dictionary's end is of use.
constexpr std::size_t kWindow = 32 * 1024;

// Handles kept between calls, by compression level, for as many threads as
// compress at once. Setting one up (its tables allocated and first touched)
// and freeing it again costs as much as deflating a text of a few KiB, the
// size of most texts deflated here. A kept handle starts each call exactly
// as a new one of its level, so the output is the same bytes.
// `Ops` makes a handle of a level (none when it cannot), readies a used one
// for the next call (false when it cannot be) and frees one.
template <class Handle, class Ops>
class Kept {
 public:
  Handle* take(int level) {
    {
      const std::lock_guard lock(mutex_);
      for (auto it = kept_.begin(); it != kept_.end(); ++it)
        if (it->level == level) {
          Handle* h = it->handle;
          kept_.erase(it);
          return h;
        }
    }
    return Ops::make(level);
  }
  void give_back(Handle* h, int level) {
    if (Ops::reset(h)) {
      const std::lock_guard lock(mutex_);
      if (kept_.size() < kMaxKept) {
        kept_.push_back({h, level});
        return;
      }
    }
    Ops::end(h);
  }

 private:
  // About as many as threads deflate at once.
  static constexpr std::size_t kMaxKept = 16;
  struct Entry {
    Handle* handle;
    int level;
  };
  std::mutex mutex_;
  std::vector<Entry> kept_;
};

// zlib's raw deflate streams, for deflating against a dictionary: about
// 256 KiB each. `deflateReset` starts a stream exactly as a new one with
// the same parameters.
struct ZlibOps {
  static z_stream* make(int level) {
    auto* zs = new z_stream{};
    if (deflateInit2(zs, level, Z_DEFLATED, kRawWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      delete zs;
      return nullptr;
    }
    return zs;
  }
  static bool reset(z_stream* zs) { return deflateReset(zs) == Z_OK; }
  static void end(z_stream* zs) {
    deflateEnd(zs);
    delete zs;
  }
};

// libdeflate's compressors, for deflating without a dictionary: one call
// over the whole input, about a quarter faster than zlib at the same level
// on texts of a few KiB and a little smaller, into a raw deflate stream that
// every inflater reads. A compressor keeps nothing of one call for the next.
struct LibdeflateOps {
  static libdeflate_compressor* make(int level) { return libdeflate_alloc_compressor(level); }
  static bool reset(libdeflate_compressor*) { return true; }
  static void end(libdeflate_compressor* c) { libdeflate_free_compressor(c); }
};

// Never destroyed: threads may still deflate while the process ends.
Kept<z_stream, ZlibOps>& kept_streams() {
  static auto* kept = new Kept<z_stream, ZlibOps>;
  return *kept;
}
Kept<libdeflate_compressor, LibdeflateOps>& kept_compressors() {
  static auto* kept = new Kept<libdeflate_compressor, LibdeflateOps>;
  return *kept;
}

Bytes deflate_whole(ByteView data, int level) {
  libdeflate_compressor* const c = kept_compressors().take(level);
  if (!c) panic("deflate");
  Bytes out(libdeflate_deflate_compress_bound(c, data.size()));
  const std::size_t n = libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size());
  kept_compressors().give_back(c, level);
  if (n == 0) panic("deflate");
  out.resize(n);
  // The room for the worst case is not kept for the caller.
  if (out.capacity() / 2 > n) out.shrink_to_fit();
  return out;
}

}  // namespace

Bytes deflate(ByteView data, int level, ByteView dictionary) {
  if (dictionary.empty()) return deflate_whole(data, level);
  auto& streams = kept_streams();
  z_stream* const stream = streams.take(level);
  if (!stream) panic("deflate");
  z_stream& zs = *stream;
  {
    const ByteView tail = dictionary.last(std::min(dictionary.size(), kWindow));
    if (deflateSetDictionary(&zs, tail.data(), static_cast<uInt>(tail.size())) != Z_OK) {
      ZlibOps::end(stream);
      panic("deflate");
    }
  }
  Bytes out(data.size() / 2 + 64);
  std::size_t in_done = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (zs.avail_in == 0) {
      std::size_t n = std::min<std::size_t>(data.size() - in_done, 1u << 30);
      zs.next_in = const_cast<Bytef*>(data.data() + in_done);
      zs.avail_in = static_cast<uInt>(n);
      in_done += n;
    }
    if (zs.total_out == out.size()) out.resize(out.size() * 2);
    zs.next_out = out.data() + zs.total_out;
    zs.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - zs.total_out, 1u << 30));
    rc = ::deflate(&zs, in_done == data.size() ? Z_FINISH : Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      ZlibOps::end(stream);
      panic("deflate");
    }
  }
  out.resize(zs.total_out);
  streams.give_back(stream, level);
  return out;
}

namespace {

// The first output buffer of a one-call inflate, in times the input: texts
// and JSON deflate to a third or a quarter of their size. A larger output
// is inflated again into a buffer this many times larger, up to the cap.
constexpr std::size_t kFirstGuess = 4;
constexpr std::size_t kGrowth = 4;
constexpr std::size_t kLeastGuess = 4096;
// The streams a thread inflates one after another are mostly alike (the
// changes of one pull): the first guess follows the ratio of the last one,
// so that one a little above the fixed guess is not inflated twice. Past
// this many times the input the fixed growth takes over.
constexpr std::size_t kMostGuess = 16;
thread_local std::size_t last_ratio = kFirstGuess;

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// This thread's decompressor (its tables, about 32 KiB, set up once); none
// when it cannot be had.
libdeflate_decompressor* thread_decompressor() {
  thread_local const std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(libdeflate_alloc_decompressor());
  return d.get();
}

CryptoResult<Bytes> inflate_streamed(ByteView data, std::size_t cap, ByteView dictionary);

// A stream that needs no dictionary, inflated in one call into a buffer of
// the output's size, or larger ones below the cap. libdeflate's verdict on a
// stream it cannot finish is not zlib's: it reads on past the end of a cut
// stream, and finds some faults later in the output than zlib or not before
// the buffer is full. So a corrupt stream, and one whose output may pass the
// cap, are left to zlib, whose verdict (the same bytes, "bad compressed
// data" or "inflated object too large") is the one stored streams were
// always read with; streams that inflate within the cap, all of them but
// the hostile ones, take libdeflate's one call. One difference is left:
// libdeflate reads a few forms that zlib refuses and no writer makes (the
// fixed code's two reserved length codes, as copies of 258 bytes; some
// repeats of code lengths; some distance codes), so a stream that uses one
// and stays within the cap inflates here where zlib refuses it.
CryptoResult<Bytes> inflate_whole(libdeflate_decompressor* d, ByteView data, std::size_t cap) {
  std::size_t room = std::max(kLeastGuess, data.size() * last_ratio);
  Bytes out;
  for (;;) {
    if (room >= cap) return inflate_streamed(data, cap, {});
    out.resize(room);
    std::size_t in_used = 0, produced = 0;
    const libdeflate_result rc =
        libdeflate_deflate_decompress_ex(d, data.data(), data.size(), out.data(), out.size(), &in_used, &produced);
    if (rc == LIBDEFLATE_SUCCESS) {
      // The next guess: this ratio rounded up, with room to spare.
      if (!data.empty()) last_ratio = std::clamp(produced / data.size() + 1, kFirstGuess, kMostGuess);
      out.resize(produced);
      // A guess far above the output is not kept for the caller.
      if (out.capacity() / 2 > produced) out.shrink_to_fit();
      return out;
    }
    if (rc != LIBDEFLATE_INSUFFICIENT_SPACE) return inflate_streamed(data, cap, {});
    room = room > cap / kGrowth ? cap : room * kGrowth;
  }
}

// Through zlib: the form for a stream made against a dictionary, and the
// verdict on a stream that libdeflate does not finish below the cap.
CryptoResult<Bytes> inflate_streamed(ByteView data, std::size_t cap, ByteView dictionary) {
  z_stream zs{};
  if (inflateInit2(&zs, kRawWindowBits) != Z_OK) panic("inflate");
  struct End {
    z_stream* zs;
    ~End() { inflateEnd(zs); }
  } end{&zs};
  if (!dictionary.empty()) {
    const ByteView tail = dictionary.last(std::min(dictionary.size(), kWindow));
    if (inflateSetDictionary(&zs, tail.data(), static_cast<uInt>(tail.size())) != Z_OK) panic("inflate");
  }

  // Straight into the output, grown as it fills: room for three times the
  // input first, and never more than one byte past the cap, which is the
  // verdict when it is reached.
  const std::size_t most = cap < SIZE_MAX ? cap + 1 : cap;
  Bytes out(std::min(std::max(data.size() * 3, std::size_t{1024}), most));
  std::size_t fed = 0;
  for (;;) {
    if (zs.avail_in == 0 && fed < data.size()) {
      std::size_t n = std::min(kInputWindow, data.size() - fed);
      zs.next_in = const_cast<Bytef*>(data.data() + fed);
      zs.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    const std::size_t done = zs.total_out;
    if (done == out.size()) out.resize(std::min(out.size() * 2, most));
    zs.next_out = out.data() + done;
    zs.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - done, 1u << 30));
    int rc = ::inflate(&zs, Z_NO_FLUSH);
    // Output past the cap comes first: a fault further on is never reached.
    if (zs.total_out > cap) return auth_err("inflated object too large");
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
      return auth_err("bad compressed data");
    if (rc == Z_STREAM_END) {
      out.resize(zs.total_out);
      if (out.capacity() / 2 > out.size()) out.shrink_to_fit();
      return out;
    }
    // All input handed over, room left for output, and still not at the end
    // of the stream: the input stops before the final block.
    if (zs.avail_in == 0 && fed == data.size() && zs.avail_out != 0)
      return auth_err("bad compressed data");
  }
}

}  // namespace

CryptoResult<Bytes> inflate_limited(ByteView data, std::size_t cap, ByteView dictionary) {
  if (dictionary.empty())
    if (libdeflate_decompressor* d = thread_decompressor()) return inflate_whole(d, data, cap);
  return inflate_streamed(data, cap, dictionary);
}

}  // namespace plumwick::crypto
