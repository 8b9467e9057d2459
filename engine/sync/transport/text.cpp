/*
 * Checks and cleans text at the transport's edges: answer bodies, base URLs and header values.
 */
#include "engine/sync/transport/text.h"

#include "crdt/units/text_units.h"
#include "engine/crypto/text.h"

namespace plumwick::transport {

std::string lossy_utf8(std::string_view bytes) {
  if (utf::is_valid(bytes)) return std::string(bytes);
  std::string out;
  // A single malformed byte grows to the three bytes of U+FFFD, so the result can be longer than
  // the input.
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) utf::append(out, utf::next_or_replacement(bytes, i));
  return out;
}

std::string lossy_utf8(std::string&& bytes) {
  if (utf::is_valid(bytes)) return std::move(bytes);
  return lossy_utf8(std::string_view(bytes));
}

std::string clean_base_url(std::string_view url) { return crypto::normalize_server_url(url); }

bool header_value_ok(std::string_view value) {
  // Read as unsigned, since UTF-8 bytes from 0x80 up could otherwise be negative and count as
  // control characters.
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

}  // namespace plumwick::transport
