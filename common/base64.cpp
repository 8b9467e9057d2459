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

std::string encode_url(std::span<const std::uint8_t> bytes) {
  return encode(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::optional<std::vector<std::uint8_t>> decode_url(std::string_view text) {
  return decode(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

}  // namespace plumwick::base64
