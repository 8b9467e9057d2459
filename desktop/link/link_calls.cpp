/*
 * Turns each outgoing request into a value the caller can inspect, even when the call throws.
 * `mail_unread` builds a message and passes it to `call_app`, which wraps the client request in a
 * closure for `blocking_call`.
 */
#include "desktop/link/link_calls.h"

#include <algorithm>
#include <array>
#include <exception>
#include <thread>

#include "common/panic.h"
#include "crdt/units/random.h"
#include "link/manifest.h"

namespace plumwick::desktop {

CallOutcome blocking_call(const std::function<CallOutcome()>& body) {
  CallOutcome outcome = std::string("link: hilo caído");
  std::thread worker([&] {
    // An exception that leaves a std::thread's function terminates the process, so everything is
    // caught here and becomes the failure text.
    try {
      outcome = body();
    } catch (...) {
      record_panic(std::current_exception());
      outcome = std::string("link: hilo caído");
    }
  });
  // The closure holds references to `outcome` and `body`; joining before the return keeps them
  // alive and makes the worker's write visible here.
  worker.join();
  return outcome;
}

CallOutcome call_app(std::string_view target, const link::Message& message, link::ClientOptions options) {
  return blocking_call([&]() -> CallOutcome {
    auto reply = link::client_request(target, message, options);
    if (!reply) return std::move(reply).error();
    return std::move(*reply);
  });
}

std::string new_message_id() {
  std::array<std::uint8_t, 16> bytes{};
  random_fill(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (std::uint8_t b : bytes) {
    // High half first: byte 0x3f adds "3f", and 0x05 keeps its zero as "05".
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

std::optional<std::uint64_t> mail_unread(link::ClientOptions options) {
  // The manifest is checked first, so no thread or request is spent on an application that cannot
  // answer.
  auto manifest = link::installed_for("mail");
  if (!manifest || std::find(manifest->actions.begin(), manifest->actions.end(), "mail.unread") == manifest->actions.end())
    return std::nullopt;
  const link::Message message{1, new_message_id(), "note", "mail.unread", json::Object{}};
  CallOutcome outcome = call_app("mail", message, options);
  const auto* reply = std::get_if<link::Reply>(&outcome);
  if (!reply || !reply->ok || !reply->result) return std::nullopt;
  const json::Value* count = reply->result->find("count");
  return count ? count->as_u64() : std::nullopt;
}

}  // namespace plumwick::desktop
