// The sync log: one informational line with the target "sync" per call.
// Every line of the pass's steps goes through it; no secret is ever put in
// one.
#pragma once

#include <string_view>

namespace plumwick::sync {

inline constexpr std::string_view kSyncTarget = "plumwick_engine::sync";
inline constexpr std::string_view kSchedulerTarget = "plumwick_engine::sync::engine";

void sync_log(std::string_view text);

}  // namespace plumwick::sync
