// Pairing codes, recovery phrases and RFC 4648 base32.
//
// A pairing code moves an account to a new device, or (without user id and
// key) lets a new user create an account on a server: "plumwick:pair:"
// followed by URL-safe base64 of a compact JSON payload. A recovery phrase
// is 19 random bytes and one check byte in base32, shown as 8 groups of 4.
// Both carry secrets: nothing here logs them, and readers never say why a
// text was refused.
#pragma once

#include <array>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/json/json.h"
#include "engine/crypto/secret.h"

namespace plumwick::crypto::pairing {

inline constexpr std::string_view kPairPrefix = "plumwick:pair:";

struct PairingPayload {
  std::vector<std::string> servers;  // never empty
  std::string code;                  // one-time enrolment code
  std::string fingerprint;           // lower-case hex, possibly empty
  std::optional<std::string> user_id;
  std::optional<Key32> key;  // the account root secret (version 1: the vault key)
  std::optional<std::string> vault_id;
  int version = 2;

  // Servers and version only: the code and the key are secrets.
  friend std::ostream& operator<<(std::ostream& os, const PairingPayload& p);
};

// Always version 2. `servers` must not be empty (a programming error).
std::string encode_pairing_code(std::span<const std::string> servers, std::string_view fingerprint,
                                std::string_view code, std::optional<std::string_view> user_id,
                                const Key32* key);
std::optional<PairingPayload> decode_pairing_code(std::string_view text);

// "s" then the text elements of "u", trailing "/" removed, later duplicates
// dropped. Nothing when a server is not https, or http on a loopback host.
std::optional<std::vector<std::string>> servers_from_payload(const json::Value& payload);
std::string normalise_fingerprint(std::string_view text);

// Plain http is taken only for loopback hosts (localhost, 127.0.0.0/8, [::1]).
bool is_acceptable_server_url(std::string_view url);

// ---- recovery phrase -----------------------------------------------------------

using PhraseSecret = SecretArray<19>;

// "ABCD-EFGH-..." (39 characters).
std::string encode_recovery_phrase(const PhraseSecret& secret);
// Case-insensitive, separators ignored, 0/1/8 read as O/I/B; nothing unless
// 32 base32 characters whose check byte matches.
std::optional<PhraseSecret> decode_recovery_phrase(std::string_view text);

// ---- base32 --------------------------------------------------------------------

// RFC 4648 alphabet, no padding.
std::string base32_encode(ByteView bytes);
// Upper-case alphabet characters only, no padding; the unused bits of the
// last character must be zero.
std::optional<Bytes> base32_decode(std::string_view text);

}  // namespace plumwick::crypto::pairing
