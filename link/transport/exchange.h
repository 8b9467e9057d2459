// One request and its answer on the receiving side, whatever carried them:
// the line is read and checked, the claimed sender is weighed against the
// identified caller, and the handler answers.
#pragma once

#include <functional>
#include <string_view>

#include "link/caller.h"
#include "link/message.h"
#include "link/suite_apps.h"

namespace plumwick::link {

// Answers one validated request. Called on several threads at once.
using Handler = std::function<Reply(const Message&, const CallerInfo&)>;

// The answer to one received line (line end removed) for the receiving
// application `app`. Never fails: every refusal is an error reply, and the
// reply always answers the request's id.
Reply serve_one(const SuiteApp& app, std::string_view line, const CallerInfo& caller, const Handler& handler);

}  // namespace plumwick::link
