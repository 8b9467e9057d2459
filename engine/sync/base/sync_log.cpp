/*
 * Logs the text as an argument, so braces in it stay literal.
 */
#include "engine/sync/base/sync_log.h"

#include "common/log.h"

namespace plumwick::sync {

void sync_log(std::string_view text) { PW_LOG_INFO(kSyncTarget, "{}", text); }

}  // namespace plumwick::sync
