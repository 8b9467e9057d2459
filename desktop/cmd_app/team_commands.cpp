// `team_op`: one team operation of an account, run as a task of its own on
// the runtime while the command waits. An unknown account and a task that
// ends without a result answer "internal"; the operation's error leaves as
// its code and display text, unchanged.
#include <boost/asio/thread_pool.hpp>

#include "desktop/cmd_app/app_commands.h"
#include "desktop/lib/commands.h"
#include "desktop/state/account_sync.h"
#include "desktop/lib/account_command.h"
#include "desktop/state/account_task.h"
#include "desktop/state/app_state.h"
#include "engine/sync/pass/sync_runner.h"
#include "engine/sync/team_commands/team_op.h"

namespace plumwick::desktop {

void register_team_commands(CommandTable& t) {
  // An account that is not open is "internal", named in the text.
  auto find = [](AppState& st, const std::string& id) -> Result<AccountPtr> {
    auto ws = st.account(id);
    if (!ws) return err_code("internal", "unknown account " + id);
    return ws;
  };
  t.add("team_op", on_account([](Call& c) -> Result<AccountBody> {
    json::Object op = PW_TRY(c.args.object("op"));
    return AccountBody([&st = c.st, op = std::move(op)](const AccountPtr& ws) mutable -> CommandResult {
      std::shared_ptr<sync::SyncRunner> side;
      if (auto account_sync = std::dynamic_pointer_cast<AccountSync>(ws->sync())) side = account_sync->sync_account();
      json::Value value(std::move(op));
      std::string name = sync::team_ops::op_name_of(value);
      sync::team_ops::OpEnv env{std::move(side), st.runtime().io().get_executor(),
                                st.runtime().blocking().get_executor()};
      auto done = wait_for_task(st.runtime(), [name = std::move(name), value = std::move(value), env = std::move(env)]() mutable {
        return sync::team_ops::team_op_future(std::move(name), std::move(value), std::move(env));
      });
      if (!done) return err_code("internal", std::move(done).error());
      if (!*done) return err_code(done->error().code(), done->error().message());
      return std::move(**done);
    });
  }, find));
}

}  // namespace plumwick::desktop
