// Commands of the account and team side that stand on the local account
// alone: the inbox and its marks.
#include "desktop/cmd_app/account_support.h"
#include "desktop/cmd_app/app_commands.h"
#include "desktop/lib/account_command.h"
#include "desktop/state/app_state.h"

namespace plumwick::desktop {

void register_support_commands(CommandTable& t) {
  t.add("inbox", on_account([](Call&) -> Result<AccountBody> {
    return AccountBody([](const AccountPtr& ws) -> CommandResult { return inbox_list(*ws); });
  }));

  // An empty `ids` is a valid request: without `remove` it marks every notice as read, with
  // `remove` it drops none.
  t.add("inbox_read", on_account([](Call& c) -> Result<AccountBody> {
    auto list = PW_TRY(c.args.list("ids"));
    std::vector<std::int64_t> ids;
    ids.reserve(list.size());
    for (const json::Value& v : list) {
      // A value such as 1.5 is refused here, not rounded, and one bad element ends the command
      // before any notice is touched.
      auto id = v.is_integer() ? v.as_i64() : std::nullopt;
      if (!id) return std::unexpected(c.args.invalid("ids", "expected an array of 64-bit integers"));
      ids.push_back(*id);
    }
    auto remove = PW_TRY(c.args.boolean("remove"));
    return AccountBody([ids = std::move(ids), remove](const AccountPtr& ws) -> CommandResult {
      // An error returns from the body at this point, so a list that could not be stored is never
      // answered with null.
      PW_TRY(inbox_read_body(*ws, ids, remove));
      return json::Value();
    });
  }));
}

}  // namespace plumwick::desktop
