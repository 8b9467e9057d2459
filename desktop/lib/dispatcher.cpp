#include <exception>

#include "common/log.h"
#include "common/panic.h"
#include "desktop/base/runtime.h"
#include "desktop/lib/commands.h"
#include "desktop/state/app_state.h"

namespace plumwick::desktop {

namespace {

constexpr const char* kTarget = "plumwick_desktop_lib";

// Runs one command's body and answers its call; a body that throws is
// recorded and its call rejected, so the interface never waits forever.
void run_command(AppState& st, const CommandTable::Entry& entry, const json::Value& args, Responder responder) {
  try {
    Call call{st, entry.name, Args(entry.name, args)};
    if (entry.deferred) {
      entry.deferred(call, std::move(responder));
      return;
    }
    if (entry.text_handler) {
      Result<JsonText> result = entry.text_handler(call);
      if (result)
        responder.resolve_text(std::move(result->text));
      else
        responder.reject(result.error());
      return;
    }
    if (!entry.handler) {
      responder.reject(not_available(entry.name));
      return;
    }
    CommandResult result = entry.handler(call);
    if (result)
      responder.resolve(std::move(*result));
    else
      responder.reject(result.error());
  } catch (...) {
    record_panic(std::current_exception());
    PW_LOG_ERROR(kTarget, "el comando {} falló", entry.name);
    responder.reject(json::Value("el comando " + entry.name + " falló"));
  }
}

}  // namespace

InvokeHandler make_dispatcher(AppState& st, std::shared_ptr<const CommandTable> table) {
  return [&st, table = std::move(table)](Invocation& call) -> bool {
    const CommandTable::Entry* entry = table->find(call.command);
    if (!entry) return false;
    if (entry->run == Run::at_once) {
      run_command(st, *entry, call.args, std::move(call.responder));
      return true;
    }
    // The task owns the call; the table (and so the entry) lives as long.
    struct Pending {
      json::Value args;
      Responder responder;
    };
    auto pending = std::make_shared<Pending>(Pending{std::move(call.args), std::move(call.responder)});
    st.runtime().spawn_blocking([&st, table, entry, pending] {
      run_command(st, *entry, pending->args, std::move(pending->responder));
    });
    return true;
  };
}

}  // namespace plumwick::desktop
