// Bytes as UTF-8 text, each malformed sequence replaced by U+FFFD.
#pragma once

#include <string>
#include <string_view>

#include "crdt/units/text_units.h"

namespace plumwick::desktop {

inline std::string lossy_utf8(std::string_view bytes) {
  if (utf::is_valid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) utf::append(out, utf::next_or_replacement(bytes, i));
  return out;
}

}  // namespace plumwick::desktop
