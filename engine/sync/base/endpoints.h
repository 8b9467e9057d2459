// Server endpoints of an account's sync credentials, and which of them are
// reached with the system's root certificates rather than the pinned one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/proto/credentials.h"

namespace plumwick::sync {

// One server endpoint: its base address and, optionally, the SHA-256 pin of
// its certificate ("url" and "certSha256"), as the credentials store it.
using ServerEndpoint = proto::ServerEndpoint;

// The "url" of every endpoint whose pin is absent or empty, in list order,
// unchanged and repeated as often as it occurs.
std::vector<std::string> unpinned_urls(const std::vector<ServerEndpoint>& endpoints);

}  // namespace plumwick::sync
