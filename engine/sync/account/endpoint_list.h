// The server endpoints of an account made from an invitation: the
// invitation's servers with its pin, then what the server's information
// announces, and what the list says about pinning.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/proto/credentials.h"

namespace plumwick::account {

using proto::ServerEndpoint;

// One endpoint per entry of `urls` (trimmed, trailing "/" removed; empty
// ones, duplicates and the public address skipped), pinned with
// `cert_sha256` unless that is blank; then the public address, unpinned.
std::vector<ServerEndpoint> endpoints_from_info(const std::optional<std::string>& public_url,
                                                const std::vector<std::string>& urls,
                                                const std::optional<std::string>& cert_sha256);

// `extra` appended to `list`, except endpoints whose url the list holds.
void append_new_endpoints(std::vector<ServerEndpoint>& list, const std::vector<ServerEndpoint>& extra);

// The first present, non-empty pin; empty text when none.
std::string pin_of(const std::vector<ServerEndpoint>& list);
// A pin exists and some endpoint has none (reached with the system roots).
bool is_mixed(const std::vector<ServerEndpoint>& list);

}  // namespace plumwick::account
