// This application's calls to the other suite applications. The caller
// blocks; the call itself runs on a thread of its own, so neither the
// window's thread nor a runtime worker drives it, and a call that breaks
// ends only itself.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "link/message.h"
#include "link/transport/client.h"

namespace plumwick::desktop {

// What a call gives: the peer's reply (also an error reply), a link error,
// or a failure text ("link: hilo caído" when the call broke).
using CallOutcome = std::variant<link::Reply, link::LinkError, std::string>;

// Runs `body` on a thread of its own and waits for it.
CallOutcome blocking_call(const std::function<CallOutcome()>& body);

// One request to the application `target`, through `blocking_call`.
CallOutcome call_app(std::string_view target, const link::Message& message, link::ClientOptions options = {});

// A new request id: 32 lowercase hexadecimal digits.
std::string new_message_id();

// The mail application's unread count: none when it is not installed, does
// not list "mail.unread", or does not answer with a non-negative integer
// "count".
std::optional<std::uint64_t> mail_unread(link::ClientOptions options = {});

}  // namespace plumwick::desktop
