// The capped inflater against zlib's own inflate. The first byte picks the
// cap, the second the length of a dictionary (160 bytes a step, none for 0)
// taken from the bytes that follow; the rest is the stream. On any bytes the
// verdict (the output, "inflated object too large" or "bad compressed data")
// is the one zlib gives when it inflates the stream into room for one byte
// more than the cap, and the output is the same bytes; but for the forms
// only libdeflate reads (below).
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/crypto/compress.h"
#include "fuzz/fuzz_target.h"

using namespace plumwick;

namespace {

constexpr std::size_t kCaps[] = {0, 1, 2, 3, 7, 64, 255, 1000, 4095, 4096, 4097, 16383, 16384, 16385, 65536, 1 << 20};
constexpr std::size_t kDictionaryStep = 160;
constexpr std::size_t kWindow = 32 * 1024;

// The output, or the error text of the verdict.
struct Outcome {
  std::optional<crypto::Bytes> out;
  std::string error;
};

Outcome zlib_inflate(crypto::ByteView data, std::size_t cap, crypto::ByteView dictionary) {
  z_stream zs{};
  PW_FUZZ_CHECK(inflateInit2(&zs, -15) == Z_OK, "zlib starts");
  if (!dictionary.empty()) {
    const crypto::ByteView tail = dictionary.last(std::min(dictionary.size(), kWindow));
    PW_FUZZ_CHECK(inflateSetDictionary(&zs, tail.data(), static_cast<uInt>(tail.size())) == Z_OK,
                  "zlib takes the dictionary");
  }
  crypto::Bytes out(cap + 1);
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = Z_OK;
  while (rc == Z_OK && zs.avail_in > 0 && zs.avail_out > 0) rc = inflate(&zs, Z_NO_FLUSH);
  const std::size_t produced = zs.total_out;
  const bool room_left = zs.avail_out > 0;
  inflateEnd(&zs);
  if (rc == Z_STREAM_END && produced <= cap) {
    out.resize(produced);
    return {std::move(out), {}};
  }
  if (!room_left) return {std::nullopt, "inflated object too large"};
  return {std::nullopt, "bad compressed data"};
}

}  // namespace

PLUMWICK_FUZZ_TARGET(inflate_limited) {
  if (data.size() < 2) return;
  const std::size_t cap = kCaps[static_cast<std::uint8_t>(data[0]) % std::size(kCaps)];
  const std::size_t wanted = static_cast<std::uint8_t>(data[1]) * kDictionaryStep;
  data.remove_prefix(2);
  const std::size_t dictionary_size = std::min(wanted, data.size());
  const crypto::ByteView dictionary = crypto::as_bytes(data.substr(0, dictionary_size));
  const crypto::ByteView stream = crypto::as_bytes(data.substr(dictionary_size));

  const Outcome expected = zlib_inflate(stream, cap, dictionary);
  const auto got = crypto::inflate_limited(stream, cap, dictionary);
  // libdeflate reads a few forms no writer makes and zlib refuses (the fixed
  // code's reserved lengths 286 and 287, some repeats of code lengths and
  // distance codes): a stream without a dictionary may inflate where zlib
  // finds it corrupt. Its output still keeps to the cap.
  if (got && !expected.out && dictionary.empty() && expected.error == "bad compressed data") {
    PW_FUZZ_CHECK(got->size() <= cap, "the output keeps to the cap");
    return;
  }
  PW_FUZZ_CHECK(got.has_value() == expected.out.has_value(), "the verdict is zlib's");
  if (got) {
    PW_FUZZ_CHECK(*got == *expected.out, "the output is zlib's");
  } else {
    PW_FUZZ_CHECK(got.error().message.find(expected.error) != std::string::npos, "the fault is zlib's");
  }

  // The stream this module writes for the same bytes inflates back to them.
  const crypto::ByteView text = crypto::as_bytes(data);
  const auto back = crypto::inflate_limited(crypto::deflate(text, 6, dictionary), text.size(), dictionary);
  PW_FUZZ_CHECK(back && std::equal(back->begin(), back->end(), text.begin(), text.end()),
                "a written stream inflates back");
}
