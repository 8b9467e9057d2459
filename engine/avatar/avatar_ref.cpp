/*
 * Converts photo references between text and AvatarRef, and holds the format checks for hashes,
 * blob ids and WebP bytes. Parsing first splits the text into named pieces, then validates hash
 * and small photo, which are required, and last the optional blob part.
 */
#include "engine/avatar/avatar_ref.h"

#include <charconv>
#include <map>

#include "common/base64.h"
#include "engine/store/attachments.h"

namespace plumwick::avatar {

bool is_avatar_hash(std::string_view h) { return store::is_sha256_hex(h); }

// The allowed set has no slash or dot, so an id cannot add a path separator or form "..".
bool is_avatar_blob_id(std::string_view b) {
  if (b.empty() || b.size() > 99) return false;
  for (char c : b)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

bool is_webp_photo(std::span<const std::uint8_t> b) {
  if (b.size() < kSmallMin) return false;
  const std::string_view s(reinterpret_cast<const char*>(b.data()), b.size());
  // The minimum length checked above makes offset 8 valid for substr.
  return s.starts_with("RIFF") && s.substr(8, 4) == "WEBP";
}

// Values are written without escaping, so none may contain a semicolon, where the parser would
// split it.
std::string avatar_ref_to_text(const AvatarRef& ref) {
  std::string out = "av1;h=" + ref.h + ";s=" + base64::encode_std(ref.s);
  if (ref.blob) out += ";b=" + ref.blob->b + ";k=" + ref.blob->k + ";n=" + std::to_string(ref.blob->n);
  return out;
}

std::optional<AvatarRef> avatar_ref_parse(std::string_view text) {
  std::map<std::string_view, std::string_view> parts;
  std::size_t pos = text.find(';');
  if (text.substr(0, pos) != "av1") return std::nullopt;
  while (pos != std::string_view::npos) {
    const std::size_t start = pos + 1;
    // In "av1;h=ab;s=cd" the first pass starts at 4 and finds the next semicolon at 8, giving
    // "h=ab".
    pos = text.find(';', start);
    const std::string_view part = text.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start);
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    // Splitting at the first "=" keeps base64 padding in the value. A repeated name keeps its last
    // value, and unknown names are ignored.
    parts[part.substr(0, eq)] = part.substr(eq + 1);
  }
  auto get = [&](std::string_view key) -> std::optional<std::string_view> {
    auto it = parts.find(key);
    if (it == parts.end()) return std::nullopt;
    return it->second;
  };
  AvatarRef ref;
  const auto h = get("h");
  if (!h) return std::nullopt;
  ref.h = std::string(*h);
  for (char& c : ref.h)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (!is_avatar_hash(ref.h)) return std::nullopt;
  const auto s = get("s");
  if (!s) return std::nullopt;
  auto small = base64::decode_std(*s);
  if (!small || small->size() > kSmallMax || !is_webp_photo(*small)) return std::nullopt;
  ref.s = std::move(*small);
  const auto b = get("b"), k = get("k"), n = get("n");
  // The size is read only with the blob and its key beside it.
  if (b && k && n) {
    std::string_view digits = *n;
    // from_chars accepts no leading plus, so one is removed here.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint64_t size = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // Unlike a malformed number, which refuses the whole text, a bad range or id drops only the
    // blob: "12x" fails, 262145 yields a reference without one.
    if (size >= 1 && size <= kLargeMax && is_avatar_blob_id(*b))
      ref.blob = AvatarBlob{std::string(*b), std::string(*k), size};
  }
  return ref;
}

}  // namespace plumwick::avatar
