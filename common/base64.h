// Base64 in the two forms the system writes.
//
// Standard: alphabet A-Z a-z 0-9 + /, padded with "=". Decoding is strict:
// the padding must be exactly what the encoder writes and the unused bits of
// the last character must be zero, so every byte string has one text.
//
// URL-safe: alphabet A-Z a-z 0-9 - _, never padded. Decoding refuses "=" and
// non-zero trailing bits.
//
// Neither decoder skips white space; callers that accept it trim first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plumwick::base64 {

std::string encode_std(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> decode_std(std::string_view text);
// The same result as decode_std, several times faster, but its time depends
// on the text: for bytes that are no secret (ciphertexts, signatures, public
// keys).
std::optional<std::vector<std::uint8_t>> decode_std_public(std::string_view text);

std::string encode_url(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> decode_url(std::string_view text);

// Decoding into a buffer the caller owns (for secrets that must not pass
// through an unzeroed temporary). `out` needs max_decoded_size(text) bytes;
// the result is the number of bytes written.
std::size_t max_decoded_size(std::string_view text);
std::optional<std::size_t> decode_std_into(std::string_view text, std::span<std::uint8_t> out);
std::optional<std::size_t> decode_url_into(std::string_view text, std::span<std::uint8_t> out);

// Overloads for byte strings held as text.
inline std::string encode_std(std::string_view bytes) {
  return encode_std(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}
inline std::string encode_url(std::string_view bytes) {
  return encode_url(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace plumwick::base64
