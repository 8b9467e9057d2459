/*
 * Converts pairing payloads and recovery secrets to text that people can copy, and back. Encoding
 * a pairing code builds a JSON object and wraps it in base64 behind the prefix; decoding undoes
 * these steps in reverse and checks each field before filling the payload. Server addresses pass
 * through the same normalising in both directions, but the https-or-loopback rule is applied on
 * decoding. The recovery phrase rests on the base32 pair below, with a check byte added before
 * encoding and compared after decoding.
 */
#include "engine/crypto/pairing.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>

#include "common/panic.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/text.h"

namespace plumwick::crypto::pairing {
namespace {

constexpr std::string_view kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

bool is_loopback_host(std::string_view host) {
  if (ascii_lower(host) == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 in dotted-quad form.
  int parts = 0;
  std::size_t i = 0;
  // `<=` lets the loop see an empty part after a trailing dot, which is then refused. After the
  // last part `i` is size + 1, which ends the loop.
  while (i <= host.size()) {
    std::size_t dot = host.find('.', i);
    if (dot == std::string_view::npos) dot = host.size();
    std::string_view part = host.substr(i, dot - i);
    unsigned value = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars must consume the whole part, so "1a" fails; the length limit refuses "0001".
    if (part.empty() || part.size() > 3 || ec != std::errc() || p != part.data() + part.size() ||
        value > 255)
      return false;
    if (parts == 0 && value != 127) return false;
    ++parts;
    i = dot + 1;
  }
  return parts == 4;
}

// The host of an address after its scheme: up to the first "/", "?" or "#",
// without user information and port.
std::string_view host_of(std::string_view rest) {
  // The path is cut first so that an "@" or ":" in it is not taken for part of the authority:
  // "me@localhost:8080/a@b" becomes "me@localhost:8080", then "localhost:8080", then "localhost".
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    // The brackets stay on because is_loopback_host compares with "[::1]". An unclosed bracket
    // gives an empty host, which is refused there.
    return close == std::string_view::npos ? std::string_view{} : rest.substr(0, close + 1);
  }
  return rest.substr(0, rest.find(':'));
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const PairingPayload& p) {
  os << "PairingPayload(v" << p.version;
  for (const auto& s : p.servers) os << ", " << s;
  return os << (p.key ? ", with key)" : ")");
}

bool is_acceptable_server_url(std::string_view url) {
  if (starts_with_ascii_ci(url, "https://")) return true;
  if (starts_with_ascii_ci(url, "http://")) return is_loopback_host(host_of(url.substr(7)));
  return false;
}

std::string normalise_fingerprint(std::string_view text) { return hex_digits_lower(text); }

std::optional<std::vector<std::string>> servers_from_payload(const json::Value& payload) {
  std::vector<std::string> servers;
  // Normalising comes before the duplicate test, so two spellings with the same normal form count
  // once. The first occurrence keeps its place, which leaves "s" at the front.
  auto add = [&](std::string_view s) {
    std::string server = normalize_server_url(s);
    if (std::find(servers.begin(), servers.end(), server) == servers.end())
      servers.push_back(std::move(server));
  };
  if (auto s = payload["s"].as_string()) add(*s);
  if (const json::Array* more = payload["u"].as_array())
    for (const json::Value& v : *more)
      if (auto s = v.as_string()) add(*s);
  // One unacceptable address refuses the whole list; it is not merely dropped.
  for (const auto& s : servers)
    if (!is_acceptable_server_url(s)) return std::nullopt;
  return servers;
}

std::string encode_pairing_code(std::span<const std::string> servers, std::string_view fingerprint,
                                std::string_view code, std::optional<std::string_view> user_id,
                                const Key32* key) {
  if (servers.empty()) panic("pairing code without a server");
  json::Object o;
  o.set("s", normalize_server_url(servers[0]));
  if (servers.size() > 1) {
    json::Array others;
    for (std::size_t i = 1; i < servers.size(); ++i)
      others.emplace_back(normalize_server_url(servers[i]));
    o.set("u", std::move(others));
  }
  if (std::string f = normalise_fingerprint(fingerprint); !f.empty()) o.set("f", std::move(f));
  o.set("c", code);
  if (user_id) o.set("uid", *user_id);
  if (key) o.set("k", b64_url(key->bytes()));
  o.set("p", 2);
  std::string text = json::to_text(json::Value(std::move(o)));
  std::string out = std::string(kPairPrefix) + b64_url(as_bytes(text));
  // The JSON text may contain the account key in readable base64, so it is wiped once the code is
  // built.
  secure_zero(text.data(), text.size());
  return out;
}

std::optional<PairingPayload> decode_pairing_code(std::string_view input) {
  // White space goes first, so a code broken over several lines still decodes.
  std::string text = remove_white_space(input);
  if (!starts_with_ascii_ci(text, kPairPrefix)) return std::nullopt;
  auto raw = decode_b64(std::string_view(text).substr(kPairPrefix.size()));
  if (!raw) return std::nullopt;
  auto parsed = json::parse(raw->str());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Value& v = *parsed;

  PairingPayload out;
  // A payload without an integer "p" counts as version 1.
  std::int64_t version = v["p"].as_i64().value_or(1);
  if (version != 1 && version != 2) return std::nullopt;
  out.version = static_cast<int>(version);

  auto code = v["c"].as_string();
  auto first = v["s"].as_string();
  if (!code || code->empty() || !first || first->empty()) return std::nullopt;
  out.code = std::string(*code);
  auto servers = servers_from_payload(v);
  if (!servers) return std::nullopt;
  out.servers = std::move(*servers);
  out.fingerprint = normalise_fingerprint(v["f"].as_string().value_or(""));

  auto decode_key = [&](std::string_view k) -> bool {
    auto key = decode_b64(k);
    if (!key || key->size() != 32) return false;
    out.key.emplace(key->bytes());
    return true;
  };
  // A missing field, one that is not text and an empty one all come out as none.
  auto non_empty = [&](const char* name) -> std::optional<std::string> {
    auto s = v[name].as_string();
    if (!s || s->empty()) return std::nullopt;
    return std::string(*s);
  };
  if (version == 2) {
    out.user_id = non_empty("uid");
    // A key needs a user id, but a user id may come without a key. In version 2 an empty "k" is
    // refused, since it does not decode to 32 bytes; version 1 below treats it as absent.
    if (auto k = v["k"].as_string()) {
      if (!decode_key(*k) || !out.user_id) return std::nullopt;
    }
  } else {
    out.vault_id = non_empty("v");
    if (auto k = v["k"].as_string(); k && !k->empty()) {
      if (!decode_key(*k) || !out.vault_id) return std::nullopt;
    }
  }
  return out;
}

// ---- base32 and the recovery phrase ---------------------------------------------

std::string base32_encode(ByteView bytes) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint8_t b : bytes) {
    // Old bits run off the top of `acc` harmlessly, as at most 12 low bits are still in use. The
    // byte 0xFF gives index 31 ("7") and leaves three bits; padded with two zeros they make 28
    // ("4"), so the text is "74".
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out += kBase32[(acc >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += kBase32[(acc << (5 - bits)) & 31];
  return out;
}

std::optional<Bytes> base32_decode(std::string_view text) {
  Bytes out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    auto pos = kBase32.find(c);
    if (pos == std::string_view::npos) return std::nullopt;
    acc = (acc << 5) | static_cast<std::uint32_t>(pos);
    bits += 5;
    if (bits >= 8) {
      out.push_back(static_cast<std::uint8_t>(acc >> (bits - 8)));
      bits -= 8;
    }
    // Drops the bits already written out, so that after the last character `acc` holds just the
    // unused ones. "74" leaves 00 and gives 0xFF; "75" leaves 01 and is refused.
    acc &= (1u << bits) - 1;
  }
  if (bits >= 5 || acc != 0) return std::nullopt;  // a dangling character or stray bits
  return out;
}

std::string encode_recovery_phrase(const PhraseSecret& secret) {
  SecretBytes all(secret.bytes());
  // 19 bytes and this check byte make 160 bits, exactly 32 characters with no spare bits.
  std::uint8_t check = sha256(secret.bytes())[0];
  all.append(ByteView(&check, 1));
  std::string b32 = base32_encode(all.bytes());
  std::string out;
  for (std::size_t i = 0; i < b32.size(); i += 4) {
    if (i) out += '-';
    out += b32.substr(i, 4);
  }
  secure_zero(b32.data(), b32.size());
  return out;
}

std::optional<PhraseSecret> decode_recovery_phrase(std::string_view text) {
  std::string kept;
  std::size_t i = 0;
  while (i < text.size()) {
    UChar32 c;
    int32_t pos = static_cast<int32_t>(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, static_cast<int32_t>(text.size()), c);
    i = static_cast<std::size_t>(pos);
    // U8_NEXT sets a negative value for malformed UTF-8.
    if (c < 0) return std::nullopt;
    if (!u_isalnum(c)) continue;  // separators and punctuation
    // Folding and the digit replacements must precede the alphabet test, which knows neither lower
    // case nor 0, 1 and 8.
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    if (c == '0') c = 'O';
    if (c == '1') c = 'I';
    if (c == '8') c = 'B';
    // Any other letter or digit outside the alphabet makes the phrase unreadable.
    if (c > 0x7f || kBase32.find(static_cast<char>(c)) == std::string_view::npos) return std::nullopt;
    kept += static_cast<char>(c);
  }
  if (kept.size() != 32) return std::nullopt;
  auto bytes = base32_decode(kept);
  secure_zero(kept.data(), kept.size());
  if (!bytes || bytes->size() != 20) return std::nullopt;
  SecretBytes all(*bytes);
  secure_zero(bytes->data(), bytes->size());
  PhraseSecret secret(all.bytes().first(19));
  // A mistyped phrase of the right length has about 1 chance in 256 of passing this comparison.
  if (sha256(secret.bytes())[0] != all[19]) return std::nullopt;
  return secret;
}

}  // namespace plumwick::crypto::pairing
