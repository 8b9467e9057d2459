// The interface's summary of a server.
#include "engine/proto/server_info.h"

namespace plumwick::proto {

ServerView server_view(const ServerInfoV2& info, bool teams) {
  return ServerView{info.public_url, info.registration, teams, info.usernames.value_or(false), info.server_version};
}


PW_PROTO_INSTANTIATE(ServerInfoV2);
PW_PROTO_INSTANTIATE(ServerView);

}  // namespace plumwick::proto
