/*
 * Turns entries into hashes, and pins into text and back; pin_text and parse_pin must agree on the
 * first colon as the separator.
 */
#include "engine/sync/keys/roster_entry.h"

#include <charconv>

#include "engine/crypto/primitives.h"
#include "engine/crypto/trusted_keys.h"

namespace plumwick::sync::team {

std::string roster_entry_hash(const crypto::RosterEntryDto& entry) {
  return crypto::sha256_hex(crypto::as_bytes(crypto::roster_entry_signing_bytes(entry, true)));
}

std::string pin_text(std::int64_t n, std::string_view hash) {
  std::string out = std::to_string(n);
  out += ':';
  out += hash;
  return out;
}

namespace {

// Failure is reported as -1, so a text of "-1" cannot be told from one that does not read.
std::int64_t parse_signed(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // from_chars takes a leading "-" itself; a second sign is a non-digit.
  if (text.empty() || text == "-" || text.starts_with("-+") || text.starts_with("--")) return -1;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The number must fill the text to its end: "7 " stops early and 99999999999999999999 overflows,
  // and both give -1.
  if (ec != std::errc{} || end != text.data() + text.size()) return -1;
  return v;
}

}  // namespace

RosterPin parse_pin(std::string_view text) {
  const std::size_t colon = text.find(':');
  RosterPin pin;
  pin.n = parse_signed(text.substr(0, colon));
  if (colon != std::string_view::npos) pin.hash = std::string(text.substr(colon + 1));
  return pin;
}

std::string roster_pin_key(std::string_view space) {
  std::string key(crypto::kSyncKvPrefix);
  key += "rosterpin.";
  key += space;
  return key;
}

}  // namespace plumwick::sync::team
