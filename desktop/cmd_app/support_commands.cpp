// Commands of the account and team side that stand on the local account
// alone: the inbox and its marks.
#include "desktop/cmd_app/account_support.h"
#include "desktop/cmd_app/app_commands.h"
#include "desktop/state/app_state.h"

namespace plumwick::desktop {

void register_support_commands(CommandTable& t) {
  t.add("inbox", [](Call& c) -> CommandResult {
    auto account = PW_TRY(c.args.text("account"));
    return inbox_list(c.st, account);
  });

  t.add("inbox_read", [](Call& c) -> CommandResult {
    auto account = PW_TRY(c.args.text("account"));
    auto list = PW_TRY(c.args.list("ids"));
    std::vector<std::int64_t> ids;
    ids.reserve(list.size());
    for (const json::Value& v : list) {
      auto id = v.is_integer() ? v.as_i64() : std::nullopt;
      if (!id) return std::unexpected(c.args.invalid("ids", "expected an array of 64-bit integers"));
      ids.push_back(*id);
    }
    auto remove = PW_TRY(c.args.boolean("remove"));
    PW_TRY(inbox_read_body(c.st, account, ids, remove));
    return json::Value();
  });
}

}  // namespace plumwick::desktop
