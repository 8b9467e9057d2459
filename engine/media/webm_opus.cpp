/*
 * Turns the bytes of a WebM recording into Opus packets with their head data and channel count.
 * read_webm_opus moves one offset through the elements, entering a container by stepping past its
 * header and taking any other element as one payload. WebmWalk keeps the state between elements:
 * track details gather in entry, check_entry promotes them to track and out, and block uses track
 * to choose blocks and split them into packets. Track details therefore filter only the blocks
 * that follow them. A broken lacing table fails the whole read.
 */
#include "engine/media/webm_opus.h"

#include <bit>
#include <string>

namespace plumwick::media {

namespace {

// IDs keep their length marker bits here, as the walk assembles them, whereas webm_vint strips the
// marker from sizes.
constexpr std::uint32_t kEbmlHeader = 0x1A45DFA3, kSegment = 0x18538067, kTracks = 0x1654AE6B, kTrackEntry = 0xAE,
                        kAudio = 0xE1, kCluster = 0x1F43B675, kBlockGroup = 0xA0, kCodecId = 0x86, kChannels = 0x9F,
                        kTrackNumber = 0xD7, kCodecPrivate = 0x63A2, kSimpleBlock = 0xA3, kBlock = 0xA1;

struct EbmlVint {
  std::uint64_t value = 0;
  std::size_t length = 0;
  bool unknown = false;  // every value bit set
};

// A variable-length integer at `at`; none when its first byte is 0 or it
// runs past the end.
std::optional<EbmlVint> webm_vint(std::span<const std::uint8_t> d, std::size_t at) {
  if (at >= d.size() || d[at] == 0) return std::nullopt;
  // Leading zero bits give the length: 0x40 0x02 has one, so it takes 2 bytes, and the mask 0x3F
  // leaves the value 2.
  const std::size_t len = static_cast<std::size_t>(std::countl_zero(d[at])) + 1;
  if (len > d.size() - at) return std::nullopt;
  EbmlVint v;
  v.length = len;
  const std::uint8_t first_mask = static_cast<std::uint8_t>(0xFF >> len);
  v.value = d[at] & first_mask;
  bool all_ones = (d[at] & first_mask) == first_mask;
  for (std::size_t i = 1; i < len; ++i) {
    v.value = (v.value << 8) | d[at + i];
    all_ones = all_ones && d[at + i] == 0xFF;
  }
  v.unknown = all_ones;
  return v;
}

struct WebmEntry {
  std::optional<std::string> codec;
  std::optional<std::vector<std::uint8_t>> codec_private;
  std::optional<unsigned> channels;
  std::optional<std::uint64_t> number;
};

struct WebmWalk {
  WebmEntry entry;
  std::optional<std::uint64_t> track;
  bool any_track = true;
  WebmOpus out;

  // Runs after each track detail because they may come in any order. Nothing is adopted until
  // codec and number are both known; a detail that comes later is picked up by its own call.
  void check_entry() {
    if (entry.codec != "A_OPUS" || !entry.number) return;
    track = entry.number;
    any_track = false;
    if (entry.codec_private) out.opus_head = entry.codec_private;
    if (entry.channels) out.channels = *entry.channels <= 1 ? 1 : *entry.channels;
  }

  // Needs `at` within the block. A negative size gives an empty packet and one too large takes
  // what is left, so no lacing table can read past the end.
  void add_frame(std::span<const std::uint8_t> block, std::size_t& at, std::int64_t size) {
    const std::size_t want = size > 0 ? static_cast<std::size_t>(size) : 0;
    const std::size_t take = std::min(want, block.size() - at);
    out.packets.emplace_back(block.begin() + static_cast<std::ptrdiff_t>(at),
                             block.begin() + static_cast<std::ptrdiff_t>(at + take));
    at += take;
  }

  Result<void> block(std::span<const std::uint8_t> b) {
    const auto number = webm_vint(b, 0);
    if (!number) return {};
    if (!(any_track || (track && number->value == *track))) return {};
    // Two bytes of timecode stand between the track number and the flags.
    const std::size_t flags_at = number->length + 2;
    const std::uint8_t flags = flags_at < b.size() ? b[flags_at] : 0;
    // Kept within the block so that the later `b.size() - at` cannot wrap.
    std::size_t at = std::min(flags_at + 1, b.size());
    const unsigned lacing = (flags >> 1) & 3;
    if (lacing == 0) {
      add_frame(b, at, static_cast<std::int64_t>(b.size() - at));
      return {};
    }
    if (at >= b.size()) return err("lacing vacío");
    const std::size_t after_flags = b.size() - at;
    // The byte holds the frame count less one, so 2 means 3 frames. Sizes are gathered for all but
    // the last frame, which takes the rest.
    const std::size_t count = std::size_t{b[at]} + 1;
    ++at;
    std::vector<std::int64_t> sizes;
    sizes.reserve(count);
    if (lacing == 1) {
      for (std::size_t i = 0; i + 1 < count; ++i) {
        std::int64_t s = 0;
        // Bytes add up until one is below 255: 255, 255, 10 gives 520.
        while (true) {
          if (at >= b.size()) return err("lacing corto");
          const std::uint8_t v = b[at++];
          s += v;
          if (v < 255) break;
        }
        sizes.push_back(s);
      }
    } else if (lacing == 3) {
      if (count > 1) {
        const auto first = webm_vint(b, at);
        if (!first) return err("lacing EBML");
        at += first->length;
        std::int64_t s = static_cast<std::int64_t>(first->value);
        sizes.push_back(s);
        for (std::size_t i = 2; i < count; ++i) {
          const auto diff = webm_vint(b, at);
          if (!diff) return err("lacing EBML");
          at += diff->length;
          // Differences are stored with a bias to allow negatives. In one byte it is 63, so 0xBF
          // (value 63) means no change and 0xC0 means one byte more.
          const std::int64_t bias = (std::int64_t{1} << (7 * diff->length - 1)) - 1;
          s += static_cast<std::int64_t>(diff->value) - bias;
          sizes.push_back(s);
        }
      }
    } else {
      // Less one for the count byte: 301 bytes after the flags with 3 frames give 100 each.
      const auto each = static_cast<std::int64_t>((after_flags - 1) / count);
      sizes.assign(count - 1, each);
    }
    for (std::int64_t s : sizes) add_frame(b, at, s);
    add_frame(b, at, static_cast<std::int64_t>(b.size() - at));
    return {};
  }
};

}  // namespace

Result<WebmOpus> read_webm_opus(std::span<const std::uint8_t> d) {
  WebmWalk w;
  bool webm = false;
  std::size_t at = 0;
  while (at < d.size()) {
    const std::uint8_t first = d[at];
    // A smaller first byte would mean an ID of over 4 bytes, too long for `id`.
    if (first < 0x10) break;
    const std::size_t id_len = static_cast<std::size_t>(std::countl_zero(first)) + 1;
    if (id_len > d.size() - at) break;
    std::uint32_t id = 0;
    for (std::size_t i = 0; i < id_len; ++i) id = (id << 8) | d[at + i];
    const auto size = webm_vint(d, at + id_len);
    if (!size) break;
    const std::size_t start = at + id_len + size->length;
    // The size of a container is not used, so an unknown one is accepted here.
    if (id == kSegment || id == kTracks || id == kTrackEntry || id == kAudio || id == kCluster || id == kBlockGroup) {
      if (id == kTrackEntry) w.entry = {};
      at = start;
      continue;
    }
    // Without a size there is no telling where the next element starts.
    if (size->unknown) return err("tamaño desconocido en un elemento simple");
    const std::size_t len = size->value < d.size() - start ? static_cast<std::size_t>(size->value) : d.size() - start;
    const auto payload = d.subspan(start, len);
    switch (id) {
      case kEbmlHeader: webm = true; break;
      case kCodecId:
        w.entry.codec = std::string(reinterpret_cast<const char*>(payload.data()), payload.size());
        w.check_entry();
        break;
      case kChannels:
        if (!payload.empty()) w.entry.channels = payload.back();
        w.check_entry();
        break;
      case kTrackNumber: {
        std::uint64_t n = 0;
        for (std::uint8_t b : payload) n = (n << 8) | b;
        w.entry.number = n;
        w.check_entry();
        break;
      }
      case kCodecPrivate:
        w.entry.codec_private.emplace(payload.begin(), payload.end());
        w.check_entry();
        break;
      case kSimpleBlock:
      case kBlock: PW_TRY(w.block(payload)); break;
      default: break;
    }
    at = start + len;
  }
  if (!webm) return err("no es un fichero WebM");
  if (w.out.packets.empty()) return err("el WebM no tiene audio Opus");
  return std::move(w.out);
}

}  // namespace plumwick::media
