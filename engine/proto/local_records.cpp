// The stored list of inbox notices.
#include "engine/proto/local_records.h"

#include <algorithm>

namespace plumwick::proto {

std::vector<Notice> stored_notices_or_empty(std::string_view text) {
  // The read error is dropped, so a caller cannot tell unreadable text from a stored empty list.
  auto r = read<std::vector<Notice>>(text);
  return r ? std::move(*r) : std::vector<Notice>{};
}

std::string stored_notices_text(const std::vector<Notice>& notices) {
  // Notices past the limit are cut from the end: of 301, index 300 is lost. An empty list gives
  // "[]".
  const std::size_t n = std::min(notices.size(), kMaxStoredNotices);
  std::string out;
  out.reserve(128);
  out += '[';
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    write(notices[i], out);
  }
  out += ']';
  return out;
}


PW_PROTO_INSTANTIATE(Notice);
PW_PROTO_INSTANTIATE(MemberProfile);

}  // namespace plumwick::proto
