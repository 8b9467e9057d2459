// `sync_now` and `sync_status`: an account's synchronisation as the
// interface drives and shows it. Neither touches the network nor waits:
// `sync_now` leaves one wake-up for the scheduler, `sync_status` reads the
// status the scheduler last published and counts the unsent outbox rows.
#include "desktop/cmd_app/app_commands.h"
#include "desktop/lib/account_command.h"
#include "desktop/lib/commands.h"
#include "desktop/state/app_state.h"
#include "engine/repo/repo.h"
#include "engine/store/outbox.h"

namespace plumwick::desktop {

void register_sync_commands(CommandTable& t) {
  t.add("sync_now", [](Call& c) -> CommandResult {
    auto ws = PW_TRY(named_account(c));
    if (auto side = ws->sync()) side->sync_now();
    return json::Value();
  });

  t.add("sync_status", [](Call& c) -> CommandResult {
    auto ws = PW_TRY(named_account(c));
    auto side = ws->sync();
    json::Object out;
    out.insert("configured", side != nullptr);
    if (side) out.insert("status", side->status());
    std::int64_t pending = 0;
    if (auto repo = ws->repo()) pending = store::outbox_count((*repo)->db());
    out.insert("pending", pending);
    return json::Value(std::move(out));
  });
}

}  // namespace plumwick::desktop
