/*
 * Converts ids to and from text and makes new or derived ones. The parsers return nullopt for
 * malformed text instead of repairing it. Derived ids hash a namespace and a name, so equal inputs
 * give the same id with nothing stored, and the page and user document ids are thin layers over
 * that one function. Fresh ids take their bits from the RandomSource passed in.
 */
#include "crdt/units/ids.h"

#include <array>
#include <charconv>
#include <unordered_set>

#include <openssl/sha.h>

namespace plumwick {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Returns -1 for anything else, and takes upper case too, unlike ActorId::parse.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One byte of a namespace UUID: two hex digits in either case; a "+" followed
// by one digit also reads as that digit. Every device reads namespaces this
// way, so the ids derived from such a text agree everywhere.
std::optional<std::uint8_t> parse_byte_pair(char a, char b) {
  if (a == '+') {
    int v = hex_value(b);
    if (v < 0) return std::nullopt;
    return static_cast<std::uint8_t>(v);
  }
  int hi = hex_value(a), lo = hex_value(b);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<std::uint8_t>(hi * 16 + lo);
}

// Hyphens are skipped wherever they stand, so only the 32 remaining characters matter, not the
// grouping.
std::optional<std::array<std::uint8_t, 16>> parse_uuid_bytes(std::string_view text) {
  std::string digits;
  digits.reserve(32);
  for (char c : text) {
    if (c == '-') continue;
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    digits.push_back(c);
    if (digits.size() > 32) return std::nullopt;
  }
  if (digits.size() != 32) return std::nullopt;
  std::array<std::uint8_t, 16> out{};
  for (std::size_t i = 0; i < 16; ++i) {
    auto b = parse_byte_pair(digits[2 * i], digits[2 * i + 1]);
    if (!b) return std::nullopt;
    out[i] = *b;
  }
  return out;
}

std::string uuid_text(const std::array<std::uint8_t, 16>& bytes) {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // A hyphen before these bytes gives the 8-4-4-4-12 grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0f]);
  }
  return out;
}

}  // namespace

ActorId ActorId::generate(RandomSource& random) { return ActorId(random.next_u64()); }

// Upper case is refused, so each actor has exactly one accepted text, the one to_string writes.
bool ActorId::is_valid_text(std::string_view text) {
  if (text.size() != 16) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<ActorId> ActorId::parse(std::string_view text) {
  // Validated and read in one pass: every change names its actor this way.
  if (text.size() != 16) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    std::uint64_t d;
    if (c >= '0' && c <= '9')
      d = static_cast<std::uint64_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<std::uint64_t>(c - 'a' + 10);
    else
      return std::nullopt;
    // Sixteen digits of four bits fill the 64-bit value exactly, so no bit is shifted out.
    v = (v << 4) | d;
  }
  return ActorId(v);
}

std::string ActorId::to_string() const {
  std::string out(16, '0');
  std::uint64_t v = value;
  // Fills from the right with the lowest four bits first, so 255 ends in "ff" behind fourteen
  // zeros.
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kHex[v & 0xf];
    v >>= 4;
  }
  return out;
}

std::string OpId::to_string() const { return actor.to_string() + ":" + std::to_string(ctr); }

namespace ids {

std::optional<OpId> parse_op_id(std::string_view text) {
  // Splits at the first colon; a second one lands in the counter and fails there as a non-digit.
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  auto actor = ActorId::parse(text.substr(0, colon));
  if (!actor) return std::nullopt;
  std::string_view num = text.substr(colon + 1);
  // An optional "+", then decimal digits naming a counter of 1 or more
  // within the signed 64-bit range; zero and negative ones never name one.
  if (!num.empty() && num[0] == '+')
    num.remove_prefix(1);
  else if (!num.empty() && num[0] == '-')
    return std::nullopt;
  if (num.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (char c : num) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the sum cannot pass kMax: after 922337203685477580 a 7 is
    // still accepted and an 8 is refused.
    if (magnitude > (kMax - d) / 10) return std::nullopt;
    magnitude = magnitude * 10 + d;
  }
  if (magnitude < 1) return std::nullopt;
  const auto ctr = static_cast<std::int64_t>(magnitude);
  return OpId{*actor, ctr};
}

std::string derived_uuid(std::string_view namespace_text, std::string_view name) {
  auto ns = parse_uuid_bytes(namespace_text);
  // The result is used unchecked below, so kBuiltinNamespace must itself stay parsable.
  if (!ns) ns = parse_uuid_bytes(kBuiltinNamespace);
  // The 16 raw bytes are hashed, not the text, so the letter case and hyphens of a namespace do
  // not change the id.
  std::string input(reinterpret_cast<const char*>(ns->data()), ns->size());
  input.append(name);
  std::array<std::uint8_t, SHA_DIGEST_LENGTH> digest{};
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
  std::array<std::uint8_t, 16> bytes{};
  // SHA-1 yields 20 bytes; the last four are dropped.
  std::copy_n(digest.begin(), 16, bytes.begin());
  // The high half of byte 6 carries the version and the top two bits of byte 8 the variant: 0xff
  // becomes 0x5f and 0xbf.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x50);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  return uuid_text(bytes);
}

// Six bits are fixed by version and variant, which leaves 122 from the random source.
std::string new_uuid(RandomSource& random) {
  std::array<std::uint8_t, 16> bytes{};
  random.fill(bytes);
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  return uuid_text(bytes);
}

// The literal is part of the hashed input, so changing it would give every page a different
// comments document id.
std::string comments_doc_id(std::string_view page_id) { return derived_uuid(page_id, "comments"); }

std::vector<std::string> comments_doc_ids(const std::vector<std::string>& page_ids,
                                          std::unordered_set<std::string>& taken) {
  std::vector<std::string> out;
  for (const auto& page : page_ids) {
    auto id = comments_doc_id(page);
    // insert receives an lvalue and copies it, so id is still whole when it is moved into out.
    // Since taken outlives the call, ids are also skipped when an earlier call added them.
    if (taken.insert(id).second) out.push_back(std::move(id));
  }
  return out;
}

void append_comments_doc_ids(const std::vector<std::string>& page_ids, std::vector<std::string>& out) {
  for (const auto& page : page_ids) out.push_back(comments_doc_id(page));
}

// The name "user" keeps this id apart from the comments id derived from the same text.
std::string user_doc_id(std::string_view user_id) { return derived_uuid(user_id, "user"); }

}  // namespace ids
}  // namespace plumwick
