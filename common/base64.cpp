#include "common/base64.h"

#include <sodium.h>

namespace plumwick::base64 {
namespace {

std::string encode(std::span<const std::uint8_t> bytes, int variant) {
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.pop_back();  // the terminating NUL written by libsodium
  return out;
}

std::optional<std::size_t> decode_into(std::string_view text, std::span<std::uint8_t> out,
                                       int variant) {
  if (out.size() < max_decoded_size(text)) return std::nullopt;
  std::size_t len = 0;
  const char* end = nullptr;
  // libsodium refuses non-zero trailing bits and, for the padded variant,
  // missing or extra padding; it stops at the first character it does not
  // take, so the end pointer must reach the end of the text.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        variant) != 0)
    return std::nullopt;
  if (end != text.data() + text.size()) return std::nullopt;
  return len;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text, int variant) {
  std::vector<std::uint8_t> out(max_decoded_size(text));
  auto len = decode_into(text, out, variant);
  if (!len) return std::nullopt;
  out.resize(*len);
  return out;
}

// The value of each character of the standard alphabet; 64 for any other.
struct StdValues {
  std::uint8_t v[256];
  constexpr StdValues() : v() {
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::uint8_t& x : v) x = 64;
    for (std::size_t i = 0; i < alphabet.size(); ++i) v[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
};
constexpr StdValues kStdValues;

}  // namespace

std::size_t max_decoded_size(std::string_view text) { return text.size() / 4 * 3 + 3; }

std::optional<std::size_t> decode_std_into(std::string_view text, std::span<std::uint8_t> out) {
  return decode_into(text, out, sodium_base64_VARIANT_ORIGINAL);
}

std::optional<std::size_t> decode_url_into(std::string_view text, std::span<std::uint8_t> out) {
  return decode_into(text, out, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::string encode_std(std::span<const std::uint8_t> bytes) {
  return encode(bytes, sodium_base64_VARIANT_ORIGINAL);
}

std::optional<std::vector<std::uint8_t>> decode_std(std::string_view text) {
  return decode(text, sodium_base64_VARIANT_ORIGINAL);
}

std::optional<std::vector<std::uint8_t>> decode_std_public(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // The last group is read apart: it alone may end in padding.
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<std::uint8_t> out(text.size() / 4 * 3 - pad);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::uint8_t* v = kStdValues.v;
  const std::size_t whole = text.empty() ? 0 : text.size() / 4 - 1;
  std::uint8_t* o = out.data();
  unsigned bad = 0;
  for (std::size_t g = 0; g < whole; ++g, in += 4, o += 3) {
    const unsigned a = v[in[0]], b = v[in[1]], c = v[in[2]], d = v[in[3]];
    bad |= a | b | c | d;
    const unsigned n = a << 18 | b << 12 | c << 6 | d;
    o[0] = static_cast<std::uint8_t>(n >> 16);
    o[1] = static_cast<std::uint8_t>(n >> 8);
    o[2] = static_cast<std::uint8_t>(n);
  }
  if (bad & 64) return std::nullopt;
  if (text.empty()) return out;
  const unsigned a = v[in[0]], b = v[in[1]];
  const unsigned c = pad == 2 ? 0 : v[in[2]], d = pad >= 1 ? 0 : v[in[3]];
  if ((a | b | c | d) & 64) return std::nullopt;
  const unsigned n = a << 18 | b << 12 | c << 6 | d;
  // The bits past the last byte are zero, as the encoder leaves them.
  if ((pad == 2 && (n & 0xffff) != 0) || (pad == 1 && (n & 0xff) != 0)) return std::nullopt;
  o[0] = static_cast<std::uint8_t>(n >> 16);
  if (pad < 2) o[1] = static_cast<std::uint8_t>(n >> 8);
  if (pad < 1) o[2] = static_cast<std::uint8_t>(n);
  return out;
}

std::string encode_url(std::span<const std::uint8_t> bytes) {
  return encode(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::optional<std::vector<std::uint8_t>> decode_url(std::string_view text) {
  return decode(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

}  // namespace plumwick::base64
