/*
 * Maps action names to handlers behind a reader-writer lock: lookups share it, changes take it
 * alone. A request copies its handler out under the lock and runs it after release, so a slow
 * handler holds up no registration and may itself change the table. dispatch_handler() forwards to
 * the one table that dispatch() creates on first use.
 */
#include "link/dispatch.h"

#include <mutex>

namespace plumwick::link {

void Dispatch::add(std::string action, Handler handler) {
  std::unique_lock lock(mu_);
  handlers_.insert_or_assign(std::move(action), std::move(handler));
}

void Dispatch::remove(std::string_view action) {
  std::unique_lock lock(mu_);
  if (auto it = handlers_.find(action); it != handlers_.end()) handlers_.erase(it);
}

bool Dispatch::has(std::string_view action) const {
  std::shared_lock lock(mu_);
  return handlers_.find(action) != handlers_.end();
}

Reply Dispatch::operator()(const Message& message, const CallerInfo& caller) const {
  Handler handler;
  {
    std::shared_lock lock(mu_);
    auto it = handlers_.find(message.action);
    if (it != handlers_.end()) handler = it->second;
  }
  // An empty handler stored by add() is answered like a missing one.
  if (!handler) return Reply::failure(message.id, LinkError::unknown_action(message.action));
  return handler(message, caller);
}

Dispatch& dispatch() {
  static Dispatch table;
  return table;
}

Handler dispatch_handler() {
  return [](const Message& message, const CallerInfo& caller) { return dispatch()(message, caller); };
}

}  // namespace plumwick::link
