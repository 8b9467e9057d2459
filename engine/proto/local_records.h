// Records the account side keeps in its own key-value table: the stored
// inbox notices ("inbox.items", at most 300 kept) and a member's display
// profile, which only travels sealed. The own user-name state is `Mine`
// (usernames.h) and the own photo state `MyAvatar` (avatar.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/proto/codec.h"
#include "engine/proto/inbox.h"

namespace plumwick::proto {

struct Notice {
  std::int64_t id = 0;
  std::string from;
  std::int64_t at = 0;
  InboxPayload payload;
  bool read = false;
  bool operator==(const Notice&) const = default;
};

struct MemberProfile {
  std::string name;
  std::optional<std::string> color;
  std::optional<std::string> avatar_att;
  bool operator==(const MemberProfile&) const = default;
};

inline constexpr std::size_t kMaxStoredNotices = 300;

// The stored list, or an empty one when the text does not read.
std::vector<Notice> stored_notices_or_empty(std::string_view text);
// The compact array of the first 300 notices.
std::string stored_notices_text(const std::vector<Notice>& notices);

template <>
struct Members<Notice> {
  static constexpr std::string_view name = "Notice";
  static auto members() {
    return std::tuple{req("id", &Notice::id), req("from", &Notice::from), req("at", &Notice::at),
                      req("payload", &Notice::payload), def("read", &Notice::read)};
  }
};

template <>
struct Members<MemberProfile> {
  static constexpr std::string_view name = "MemberProfile";
  static auto members() {
    return std::tuple{req("name", &MemberProfile::name), opt("color", &MemberProfile::color),
                      opt("avatarAtt", &MemberProfile::avatar_att)};
  }
};

PW_PROTO_EXTERN(Notice);
PW_PROTO_EXTERN(MemberProfile);

}  // namespace plumwick::proto
