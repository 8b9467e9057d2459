// Reading the own photo's state, falling back to the default state.
#include "engine/proto/avatar.h"

namespace plumwick::proto {

MyAvatar my_avatar_or_default(std::string_view text) {
  auto r = read<MyAvatar>(text);
  return r ? std::move(*r) : MyAvatar{};
}


PW_PROTO_INSTANTIATE(MyAvatar);

}  // namespace plumwick::proto
