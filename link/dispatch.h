// The table of this application's link actions: the server hands every
// verified request to it, and it calls the handler registered for the
// request's action. An action without a handler is answered
// "unknown_action". Handlers are registered at start-up and may be called
// from several threads at once.
#pragma once

#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "link/transport/exchange.h"

namespace plumwick::link {

class Dispatch {
 public:
  // Registers (or replaces) the handler of `action`.
  void add(std::string action, Handler handler);
  void remove(std::string_view action);
  bool has(std::string_view action) const;
  // The handler's reply; "unknown_action" for an action without one.
  Reply operator()(const Message& message, const CallerInfo& caller) const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, Handler, std::less<>> handlers_;
};

// The process's table.
Dispatch& dispatch();
// `dispatch()` as a server's request handler.
Handler dispatch_handler();

}  // namespace plumwick::link
