#include "engine/sync/base/server_ids.h"

#include <array>

namespace plumwick::sync {

namespace {

// The bytes an id may hold, by value: a table, as every id of every list
// entry and change passes here.
constexpr std::array<bool, 256> kIdBytes = [] {
  std::array<bool, 256> out{};
  for (int c = 0; c < 256; ++c)
    out[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  return out;
}();

}  // namespace

bool valid_server_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  bool ok = true;
  for (char c : id) ok &= kIdBytes[static_cast<unsigned char>(c)];
  return ok;
}

}  // namespace plumwick::sync
