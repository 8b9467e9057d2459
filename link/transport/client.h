// Calling another suite application of this user: one request line, one
// reply line, within one time limit. A busy socket is tried again; a target
// that is not running is started with the request in a hand-over file,
// unless the request only reads.
#pragma once

#include <chrono>
#include <string_view>

#include "link/message.h"

namespace plumwick::link {

struct ClientOptions {
  // The whole exchange: connecting, writing and reading the answer.
  std::chrono::milliseconds limit{8'000};
  // Between attempts on a socket whose queue is full.
  std::chrono::milliseconds busy_retry{30};
  // How long a started program must stay up to count as launched.
  std::chrono::milliseconds launch_settle{300};
};

// Blocks for up to the limit (plus the start of a target). The peer's reply,
// also an error reply; or {"launched": true} for a target started with the
// request. A reply answering another request is refused.
LinkResult<Reply> client_request(std::string_view target, const Message& message, ClientOptions options = {});

}  // namespace plumwick::link
