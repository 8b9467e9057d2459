// Trust states and the user's own key record of a key response.
#include "engine/proto/users.h"

namespace plumwick::proto {

std::string_view trust_text(TrustState s) {
  switch (s) {
    case TrustState::trusted: return "trusted";
    case TrustState::verified: return "verified";
    case TrustState::changed: return "changed";
  }
  return "trusted";
}

UserKeysDto user_keys_of(std::string_view user_id, const UserKeysResponse& response) {
  return UserKeysDto{std::string(user_id), response.sign_pub, response.box_pub, response.self_sig};
}


PW_PROTO_INSTANTIATE(UserKeysDto);
PW_PROTO_INSTANTIATE(UserKeysResponse);
PW_PROTO_INSTANTIATE(UserLookupResponse);
PW_PROTO_INSTANTIATE_WRITER(PersonView);

}  // namespace plumwick::proto
