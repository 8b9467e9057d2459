/*
 * Takes one request line through parsing, the addressee check and the sender check, in that order;
 * the first refusal returns before the handler is reached.
 */
#include "link/transport/exchange.h"

namespace plumwick::link {

Reply serve_one(const SuiteApp& app, std::string_view line, const CallerInfo& caller, const Handler& handler) {
  auto message = Message::from_json(line);
  if (!message) return Reply::failure(answerable_id(line), message.error());
  if (auto ok = message->check_for(app.id); !ok) return Reply::failure(message->id, ok.error());
  if (caller.app && *caller.app != message->from)
    return Reply::failure(message->id,
                          LinkError::denied("dice venir de " + message->from + " pero es " + *caller.app));
  Reply reply = handler(*message, caller);
  // Replaces whatever the handler put there, so a handler need not set it.
  reply.re = message->id;
  return reply;
}

}  // namespace plumwick::link
