/*
 * Converts an avatar reference to its text form and back. The writer joins the fields as given and
 * checks nothing, so limits are applied on reading only. The parser first collects all parts as
 * views into the text, then validates hash, small picture and blob part in that order, copying
 * what it keeps.
 */
#include "engine/sync/transport/avatar_ref.h"

#include <charconv>
#include <map>

#include "common/base64.h"

namespace plumwick::transport {
namespace {

constexpr std::size_t kSmallMin = 13, kSmallMax = 6144, kBlobIdMax = 99;
constexpr std::uint64_t kLargeMax = 262144;

bool hex64(std::string_view h) {
  if (h.size() != 64) return false;
  for (char c : h)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Looks at size and container tags only; the picture is not decoded. The size check must come
// first, since substr(8, 4) needs at least 8 bytes to be in range.
bool webp(const std::vector<std::uint8_t>& b) {
  if (b.size() < kSmallMin || b.size() > kSmallMax) return false;
  const std::string_view s(reinterpret_cast<const char*>(b.data()), b.size());
  return s.starts_with("RIFF") && s.substr(8, 4) == "WEBP";
}

}  // namespace

std::string write_avatar_ref(const AvatarRef& ref) {
  std::string out = "av1;h=" + ref.hash + ";s=" + base64::encode_std(ref.small);
  if (ref.large) out += ";b=" + ref.large->blob_id + ";k=" + ref.large->key + ";n=" + std::to_string(ref.large->size);
  return out;
}

std::optional<AvatarRef> parse_avatar_ref(std::string_view text) {
  std::map<std::string_view, std::string_view> parts;
  std::size_t pos = text.find(';');
  if (text.substr(0, pos) != "av1") return std::nullopt;
  while (pos != std::string_view::npos) {
    const std::size_t start = pos + 1;
    pos = text.find(';', start);
    const std::string_view part = text.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start);
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    // Cutting at the first '=' keeps base64 padding in the value: "s=QUI=" gives "s" and "QUI=". A
    // repeated key keeps its last value, and unknown keys are ignored.
    parts[part.substr(0, eq)] = part.substr(eq + 1);
  }
  auto get = [&](std::string_view key) -> std::optional<std::string_view> {
    auto it = parts.find(key);
    if (it == parts.end()) return std::nullopt;
    return it->second;
  };
  AvatarRef ref;
  const auto h = get("h");
  if (!h || !hex64(*h)) return std::nullopt;
  ref.hash = std::string(*h);
  const auto s = get("s");
  if (!s) return std::nullopt;
  auto small = base64::decode_std(*s);
  if (!small || !webp(*small)) return std::nullopt;
  ref.small = std::move(*small);
  const auto b = get("b"), k = get("k"), n = get("n");
  if (b && k && n) {
    std::uint64_t size = 0;
    const auto [end, ec] = std::from_chars(n->data(), n->data() + n->size(), size);
    // A size that is not wholly a number, such as "12x", refuses the text; 0 or 262145 parses and
    // merely leaves `large` unset.
    if (n->empty() || ec != std::errc() || end != n->data() + n->size()) return std::nullopt;
    if (size >= 1 && size <= kLargeMax && !b->empty() && b->size() <= kBlobIdMax)
      ref.large = AvatarBlob{std::string(*b), std::string(*k), size};
  }
  return ref;
}

}  // namespace plumwick::transport
