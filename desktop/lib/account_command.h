// The frame of a command on one account: the "account" argument is read
// first, then the command's own arguments in their declared order, and only
// then is the account looked up, so a call with several faults reports the
// first argument that does not read.
//
//   t.add("db_row", account_command([](Call& c) -> Result<RepoBody> {
//     auto row = PW_TRY(c.args.text("row"));
//     return RepoBody([row](repo::Repo& r) { return cmd_db::db_row(r, row); });
//   }));
#pragma once

#include <functional>

#include "desktop/lib/command_table.h"
#include "desktop/state/app_state.h"

namespace plumwick::desktop {

// The account the call's "account" argument names.
inline Result<AccountPtr> named_account(Call& c) { return c.st.account(PW_TRY(c.args.text("account"))); }

using RepoBody = std::function<CommandResult(repo::Repo&)>;

// `read` reads the command's own arguments and gives the work to do with the
// account's repository, which runs under the repository's lock. With
// `open_pages`, a successful call then tells the account's sync side, the lock
// released, that the set of open pages changed.
template <class Read>
Handler account_command(Read read, bool open_pages = false) {
  return [read, open_pages](Call& c) -> CommandResult {
    auto account = PW_TRY(c.args.text("account"));
    auto body = PW_TRY(read(c));
    auto ws = PW_TRY(c.st.account(account));
    CommandResult out;
    {
      auto repo = PW_TRY(ws->repo());
      out = body(*repo);
    }
    if (open_pages && out)
      if (auto side = ws->sync()) side->open_pages_changed();
    return out;
  };
}

}  // namespace plumwick::desktop
