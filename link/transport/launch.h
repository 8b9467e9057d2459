// Starting a suite application that is not running: detached in a session
// of its own, its standard streams on /dev/null, no other descriptor of
// this process inherited. A thread of its own waits for it, so it never
// lingers as a zombie and no signal disposition is changed.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "link/message.h"

namespace plumwick::link {

enum class LaunchState { running, exited };

// Starts `program` with `args`; then watches it for `settle`: `exited`
// when it has already ended by then (it did not take the hand-over).
LinkResult<LaunchState> launch_detached(const std::string& program, const std::vector<std::string>& args,
                                        std::chrono::milliseconds settle);

}  // namespace plumwick::link
